#include "runtime/runtime.h"

#include "os/os.h"

void emit_rt_fatal(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                   RuntimeMessageKey key) {
    RuntimeMessage msg = runtime_message(key);
    emit_fatal_exit(code, labels, fixups, msg.offset, msg.length);
}
