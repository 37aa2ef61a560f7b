#include "check/check.h"
#include "driver/compile_phases.h"
#include "driver/data_image.h"
#include "driver/driver.h"
#include "driver/program_shape.h"
#include "front/front.h"
#include "image/import_registry.h"
#include "types/types.h"

static bool program_has_parallel_loop(const NodeList& nodes) {
    for (const Node& n : nodes)
        if (n.kind == NODE_FOR && (n.value == FOR_PARALLEL || n.value == FOR_PARALLEL_REDUCE)) return true;
    return false;
}

// The phases run once each, in this order; later phases rely on the tables
// that earlier ones leave behind.  Nothing reaches the output path before the
// write at the end, so a failed compile leaves an existing file as it was.
int compile_program(const std::string& source, const std::string& output_path) {
    const ModeFlags& m = mode_flags;
    ProgramTables& pt = program_tables;
    ByteBuf& data = data_image.bytes;

    // 1. Data image head.
    lay_out_data_image_head(data_image);
    // 2. The main file and its imports.
    parse_program(source);
    // 3. Windows need-flags.
    if (m.TARGET_WINDOWS) scan_windows_need_flags(pt.nodes);
    // 4. Externs need a dynamic loader.
    if (m.TARGET_BARE && !import_registry.symbols.empty())
        die("veskc: extern functions are unavailable in the bare target");
    // 5. The parser's List globals.
    name_tables.LIST_VAR_GLOBALS = int64_t(name_tables.LIST_VAR_NAMES.size());
    // 6.
    if (pt.functions.empty()) die("veskc: empty program");
    // 7. Thread and clock imports.
    register_thread_imports(program_has_parallel_loop(pt.nodes));
    // 8. The Windows import table is built here once the OS layer lands.
    // 9. macOS x86-64: the pthread-key word.
    if (m.TARGET_MACOS_X64) {
        program_shape.MACOS_STATE_KEY_SLOT = int64_t(data.size());
        put_u64le(data, 0);
    }
    // 10.
    if (!m.TARGET_WINDOWS) pad_to_alignment(data, 8);
    // 11. Import slots (Windows slots come from its import table).
    if (!m.TARGET_WINDOWS) assign_import_slots(data);
    // 12. Labels and return tables.
    scan_items(pt.functions);
    // 13. Entry main, or a shared library.
    decide_program_shape(pt.functions, output_path);
    // 14.
    check_program();
    if (m.CHECK_ONLY) return 0;
    // 15.
    gate_mmio_builtins(pt.nodes);
    // 16 to 27.
    return generate_image(output_path);
}
