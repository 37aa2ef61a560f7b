// The runtime's three points in the compile pipeline: the labels of the
// on-demand routines after the checker, the labels of the routines every
// program gets after the entry routine, and the routines themselves after
// all functions, each placed under its label in one fixed order.
#include "runtime/runtime.h"

#include "check/check.h"
#include "base/base.h"
#include "os/os.h"

inline constexpr int64_t OS_MASK_READ_DIR = 1;
inline constexpr int64_t OS_MASK_NET = 2;
inline constexpr int64_t OS_MASK_READ_FILE_IN_DIR = 4;
inline constexpr int64_t OS_MASK_CLOCK = 8;

inline constexpr const char* MSG_READ_DIR_NOT_AVAILABLE = "veskc: internal: read_dir is not available yet";
inline constexpr const char* MSG_NET_NOT_AVAILABLE = "veskc: internal: the network builtins are not available yet";
inline constexpr const char* MSG_READ_BENEATH_NOT_AVAILABLE =
    "veskc: internal: try_read_file_beneath is not available yet";
inline constexpr const char* MSG_CLOCK_NOT_AVAILABLE = "veskc: internal: clock_monotonic_ms is not available yet";

void create_on_demand_labels(std::vector<int64_t>& labels, const std::vector<FnRecord>& functions,
                             const NodeList& nodes) {
    (void)labels;
    int64_t mask = 0;
    for (const FnRecord& fn : functions)
        if (fn.body >= 0) mask |= uses_os_service_builtin(fn.body, nodes);
    // The directory, network, sandboxed-read and clock routines are not
    // written yet: a program that needs one is refused here rather than
    // given a call to a label that nothing places.
    if (mask & OS_MASK_READ_DIR) die(MSG_READ_DIR_NOT_AVAILABLE);
    if (mask & OS_MASK_NET) die(MSG_NET_NOT_AVAILABLE);
    if (mask & OS_MASK_READ_FILE_IN_DIR) die(MSG_READ_BENEATH_NOT_AVAILABLE);
    if (mask & OS_MASK_CLOCK) die(MSG_CLOCK_NOT_AVAILABLE);
}

void create_runtime_labels(std::vector<int64_t>& labels) {
    RuntimeLabels& rt = runtime_state.labels;
    for (Label* l : {&rt.print_int, &rt.alloc, &rt.map_find, &rt.int_to_string, &rt.retain, &rt.release,
                     &rt.retain_backing, &rt.rune_to_string, &rt.utf8_decode, &rt.mem_account, &rt.object_size,
                     &rt.account_object, &rt.free_by_kind, &rt.file_open, &rt.file_open_or_die,
                     &rt.file_write_all, &rt.file_close, &rt.file_close_or_die, &rt.list_push_slot,
                     &rt.list_grow, &rt.list_copy, &rt.write_file, &rt.read_file, &rt.read_file_result,
                     &rt.c_string, &rt.die, &rt.arena_rewind_locked, &rt.arena_rewind, &rt.arena_pin,
                     &rt.buf_append_bytes})
        *l = new_label(labels);
}

void emit_runtime_routines(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    const RuntimeLabels& rt = runtime_state.labels;
    auto at = [&](Label l) { place_label(code, labels, l); };
    at(rt.print_int);
    emit_rt_print_int(code);
    at(rt.alloc);
    emit_rt_alloc(code, labels, fixups);
    at(rt.map_find);
    emit_rt_map_find(code, labels, fixups);
    at(rt.int_to_string);
    emit_rt_int_to_string(code, labels, fixups);
    at(rt.retain);
    emit_rt_retain(code, labels, fixups);
    at(rt.release);
    emit_rt_release(code, labels, fixups);
    at(rt.retain_backing);
    emit_rt_retain_backing(code, labels, fixups);
    at(rt.rune_to_string);
    emit_rt_rune_to_string(code, labels, fixups);
    at(rt.utf8_decode);
    emit_rt_utf8_decode(code, labels, fixups);
    at(rt.mem_account);
    emit_rt_mem_account(code, labels, fixups);
    at(rt.object_size);
    emit_rt_object_size(code, labels, fixups);
    at(rt.account_object);
    emit_rt_account_object(code, fixups);
    at(rt.free_by_kind);
    emit_rt_free_by_kind(code, labels, fixups);
    if (target_has_files()) {
        at(rt.file_open);
        emit_rt_file_open(code, labels, fixups);
        at(rt.file_open_or_die);
        emit_rt_file_open_or_die(code, labels, fixups);
        at(rt.file_write_all);
        emit_rt_file_write_all(code, labels, fixups);
    }
    at(rt.file_close);
    emit_rt_file_close(code, labels, fixups);
    at(rt.file_close_or_die);
    emit_rt_file_close_or_die(code, labels, fixups);
    at(rt.list_push_slot);
    emit_rt_list_push_slot(code, labels, fixups);
    at(rt.list_grow);
    emit_rt_list_grow(code, labels, fixups);
    at(rt.list_copy);
    emit_rt_list_copy(code, labels, fixups);
    if (target_has_files()) {
        at(rt.write_file);
        emit_rt_write_file(code, labels, fixups);
        at(rt.read_file);
        emit_rt_read_file(code, labels, fixups);
        at(rt.read_file_result);
        emit_rt_read_file_result(code, labels, fixups);
    }
    // The rows of read_file_in_dir, list_dir, the network routines and the
    // clock follow here once they exist; create_on_demand_labels refuses
    // every program that would need them.
    at(rt.c_string);
    emit_rt_c_string(code, fixups);
    at(rt.die);
    emit_rt_die(code);
    at(rt.arena_rewind_locked);
    emit_rt_arena_rewind(code, labels, fixups, 0);
    at(rt.arena_rewind);
    emit_rt_arena_rewind(code, labels, fixups, 1);
    at(rt.arena_pin);
    emit_rt_arena_pin(code, labels, fixups);
    at(rt.buf_append_bytes);
    emit_rt_buf_append_bytes(code, labels, fixups);
}
