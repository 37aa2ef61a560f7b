// The compile phases after the checker for a Linux static executable: the
// entry routine, the runtime routine labels, every function's code, the
// runtime routines, and the image, written only once everything succeeded.
#include "driver/compile_phases.h"

#include "codegen/codegen.h"
#include "front/front.h"
#include "driver/driver.h"
#include "base/base.h"
#include "image/boot/boot.h"
#include "image/elf/elf.h"
#include "runtime/runtime.h"

// The globals' initial words: raw values and the run-time addresses of data
// offsets.
static void collect_global_words(std::vector<DataWord>& init_words, std::vector<DataWord>& address_words) {
    const ProgramTables& pt = program_tables;
    for (size_t i = 0; i < pt.DATA_INIT_AT.size(); i++) init_words.push_back({pt.DATA_INIT_AT[i], pt.DATA_INIT_VALUE[i]});
    for (size_t i = 0; i < pt.BUFFER_GLOBAL_CELLS.size(); i++) {
        init_words.push_back({pt.BUFFER_GLOBAL_CELLS[i], pt.BUFFER_GLOBAL_SIZES[i]});
        address_words.push_back({pt.BUFFER_GLOBAL_CELLS[i] - 8, pt.BUFFER_GLOBAL_STORAGE[i]});
    }
    for (size_t i = 0; i < pt.STRING_GLOBAL_OBJECTS.size(); i++) {
        address_words.push_back({pt.STRING_GLOBAL_OBJECTS[i], pt.STRING_GLOBAL_BYTES[i]});
        init_words.push_back({pt.STRING_GLOBAL_OBJECTS[i] + 8, pt.STRING_GLOBAL_LENGTHS[i]});
        address_words.push_back({pt.STRING_GLOBAL_CELLS[i], pt.STRING_GLOBAL_OBJECTS[i]});
    }
}

ByteBuf build_program_image() {
    const ModeFlags& m = mode_flags;
    if (m.TARGET_WINDOWS || m.TARGET_MACOS_X64 || m.TARGET_MACOS_ARM64)
        die("veskc: code generation for this target is not available yet");
    CodeBuffer& cb = code_buffer;
    ProgramShape& ps = program_shape;

    create_on_demand_labels(cb.labels, program_tables.functions, program_tables.nodes);
    emit_entry_and_os_shims(cb.code, cb.fixups, ps.ENTRY_LABEL, cb.labels);
    create_runtime_labels(cb.labels);
    create_task_stub_labels(cb.labels);
    for (const FnRecord& fn : program_tables.functions)
        if (!map_has(program_tables.EXTERN_LIBS, fn.name)) analyse_inline_candidate(fn);
    // The lir listing holds the program's functions only: the lines the
    // entry routine and the runtime routines list are dropped.
    cb.listing.pending.clear();
    std::vector<ElfFunctionSymbol> symbols;
    for (const FnRecord& fn : program_tables.functions) {
        if (map_has(program_tables.EXTERN_LIBS, fn.name)) continue;
        Label label = map_get(ps.FN_LABEL, fn.name, Label(-1));
        gen_function(cb.code, fn, label, ps.FN_LABEL, cb.labels, cb.fixups, program_tables.nodes,
                     runtime_state.labels.print_int);
        symbols.push_back(ElfFunctionSymbol{fn.name, label});
    }
    if (m.MODE_LIR) lir_flush_function();
    emit_container_routines(cb.code, cb.labels, cb.fixups);
    emit_task_stubs(cb.code, cb.labels, cb.fixups);
    emit_runtime_routines(cb.code, cb.labels, cb.fixups);
    cb.listing.pending.clear();

    std::vector<DataWord> init_words;
    std::vector<DataWord> address_words;
    collect_global_words(init_words, address_words);
    // A bare image is loaded whole behind its boot sector: no section tables.
    if (m.TARGET_BARE) return build_static_elf_image(cb, data_image.bytes, init_words, address_words);
    if (m.OUTPUT_SHARED) {
        // Each export's symbol names the entry that foreign callers go
        // through, not the function's own code.
        std::vector<ElfFunctionSymbol> exports = shared_object_exports(program_tables.functions, ps.FN_LABEL);
        for (ElfFunctionSymbol& e : exports) e.label = emit_library_entry(cb.code, cb.labels, cb.fixups, e.label);
        return assemble_shared_elf(cb, data_image.bytes, symbols, exports, init_words, address_words);
    }
    if (!import_registry.symbols.empty())
        return assemble_dynamic_elf(cb, data_image.bytes, symbols, init_words, address_words);
    return assemble_static_elf(cb, data_image.bytes, symbols, init_words, address_words);
}

int generate_image(const std::string& output_path) {
    ByteBuf image = build_program_image();
    if (mode_flags.TARGET_BARE) {
        // The disk image ends the compile; a bare build writes no listing.
        write_bare_disk_image(output_path, image);
        return 0;
    }
    write_file(output_path, image.data(), image.size(), true);
    if (mode_flags.MODE_LIR) lir_write_listing();
    return 0;
}
