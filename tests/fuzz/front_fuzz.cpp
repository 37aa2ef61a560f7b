// Feeds arbitrary bytes to the front end as a main source file, then asks the
// typing queries about every node.  Every fatal error unwinds as VeskFatal;
// anything else (a crash, a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../support/compiler_state.h"

static void reset_state() {
    reset_compiler_state();
    // Imports resolve below a folder that does not exist, so no input reads real files.
    mode_flags.SOURCE_DIR = "/nonexistent-vesk-fuzz/";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_state();
    std::string src(reinterpret_cast<const char*>(data), size);
    try {
        lay_out_data_image_head(data_image);
        parse_program(src);
        for (const FnRecord& f : program_tables.functions) {
            map_set(program_shape.FN_RETURN_CODE, f.name, type_code(f.return_type));
            map_set(program_shape.FN_RETURN_INDEX, f.name, int64_t(program_shape.FN_RETURN_TYPES.size()));
            program_shape.FN_RETURN_TYPES.push_back(f.return_type);
        }
    } catch (const VeskFatal&) {
        return 0;
    }
    LocalsMap locals;
    const NodeList& nodes = program_tables.nodes;
    for (size_t i = 0; i < nodes.size(); i++) {
        try {
            expr_type(int64_t(i), nodes, locals);
            list_type_of_expr(int64_t(i), nodes, locals);
            list_elem_words(int64_t(i), nodes, locals);
            place_type_text(int64_t(i), nodes, locals);
        } catch (const VeskFatal&) {
        }
        expr_may_allocate(int64_t(i), nodes);
        expr_may_allocate_push(int64_t(i), nodes);
    }
    return 0;
}
