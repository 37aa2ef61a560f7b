// Puts every table of the compiler back to its start values, so each unit
// test begins like a fresh veskc process.
#pragma once

#include "base/base.h"
#include "check/check.h"
#include "codegen/codegen.h"
#include "codegen/lir/lir.h"
#include "driver/driver.h"
#include "front/front.h"
#include "libtools/libtools.h"
#include "types/types.h"

inline void reset_compiler_state() {
    program_tables = ProgramTables{};
    record_tables = RecordTables{};
    name_tables = NameTables{};
    program_shape = ProgramShape{};
    import_registry = ImportRegistry{};
    data_image = DataImage{};
    mode_flags = ModeFlags{};
    library_names = LibraryNames{};
    code_buffer = CodeBuffer{};
    checker_state = CheckerState{};
    codegen_state = CodegenState{};
    os_state = OsState{};
    opt_state = OptState{};
}
