#include "base/base.h"
#include "check/check.h"
#include "driver/compile_phases.h"
#include "driver/driver.h"
#include "front/front.h"
#include "types/types.h"

static bool program_has_parallel_loop(const NodeList& nodes) {
    for (const NodeRec& r : nodes.recs) {
        if (r.kind != NODE_FOR) continue;
        int64_t form = node_value(nodes, r);
        if (form == FOR_PARALLEL || form == FOR_PARALLEL_REDUCE) return true;
    }
    return false;
}

// The phases run once each, in this order; later phases rely on the tables
// that earlier ones leave behind.  Nothing reaches the output path before the
// write at the end, so a failed compile leaves an existing file as it was.
int compile_program(const std::string& source, const std::string& output_path) {
    const ModeFlags& m = mode_flags;
    ProgramTables& pt = program_tables;
    ByteBuf& data = data_image.bytes;

    lay_out_data_image_head(data_image);
    parse_program(source);
    if (m.TARGET_WINDOWS) scan_windows_need_flags(pt.nodes);
    // Extern functions need a dynamic loader, which a bare image has not.
    if (m.TARGET_BARE && !import_registry.symbols.empty())
        die("veskc: extern functions are unavailable in the bare target");
    if (m.TARGET_BARE) lay_out_bare_messages(data_image);
    // Every List variable registered so far is a global of the parser's.
    name_tables.LIST_VAR_GLOBALS = int64_t(name_tables.LIST_VAR_NAMES.size());
    if (pt.functions.empty()) die("veskc: empty program");
    register_thread_imports(program_has_parallel_loop(pt.nodes));
    // The Windows import table is built here once the OS layer lands.
    if (m.TARGET_MACOS_X64) {
        // The word that holds the pthread key of the per-thread state.
        program_shape.MACOS_STATE_KEY_SLOT = int64_t(data.size());
        put_u64le(data, 0);
    }
    if (!m.TARGET_WINDOWS) {
        // Import slots are 8-aligned words; Windows slots come from its import table instead.
        pad_to_alignment(data, 8);
        assign_import_slots(data);
    }
    scan_items(pt.functions);
    decide_program_shape(pt.functions, output_path);
    check_program();
    if (m.CHECK_ONLY) return 0;
    gate_mmio_builtins(pt.nodes);
    // Code generation, the runtime routines and the image.
    return generate_image(output_path);
}
