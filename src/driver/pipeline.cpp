#include "check/check.h"
#include "driver/driver.h"
#include "front/front.h"

// The phases run once each, in this order; later phases rely on the tables
// that earlier ones leave behind.  Nothing reaches the output path before the
// write at the end, so a failed compile leaves an existing file as it was.
int compile_program(const std::string& source, const std::string& output_path) {
    // Data image head, then the parse of the main file and its imports.
    parse_program(source);
    // Windows need-flags, the bare extern check, the empty-program check,
    // thread imports, Windows setup, the macOS key word, alignment, import
    // slots, the item scan and the program shape come here.
    check_program();
    if (mode_flags.CHECK_ONLY) return 0;
    // Code generation, runtime routines and image assembly are not built yet.
    die("veskc: code generation is not available yet");
}
