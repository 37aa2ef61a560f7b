/*
 * Runs one command line. The four tool forms (--boot, --check, --lib-info, --lib-check) are
 * matched first, by their leading word and argument count, and each returns 0. Anything else must
 * be the compile form: an input, an output and up to six mode words, which are applied and checked
 * before the source is read and compiled.
 */
#include "driver/driver.h"
#include "image/boot/boot.h"
#include "libtools/libtools.h"

int veskc_main(const std::vector<std::string>& args) {
    size_t n = args.size();
    if (n == 2 && args[0] == "--boot") {
        write_boot_test_image(args[1]);
        return 0;
    }
    if (n == 2 && args[0] == "--check") {
        mode_flags.CHECK_ONLY = 1;
        mode_flags.SOURCE_DIR = dir_of(args[1]);
        std::string source = read_file(args[1]);
        compile_program(source, "");
        return 0;
    }
    if ((n == 2 || n == 3) && args[0] == "--lib-info") {
        lib_info(args[1], n == 3 ? args[2] : "");
        return 0;
    }
    if (n >= 2 && args[0] == "--lib-check") {
        std::vector<std::string> libraries;
        // With exactly one library argument that starts with '@', the rest of that argument names
        // a list file; otherwise every argument after the image is a library.
        if (n == 3 && starts_with(args[2], "@")) {
            libraries = read_library_list(substring_from(args[2], 1));
        } else {
            libraries.assign(args.begin() + 2, args.end());
        }
        lib_check(args[1], libraries);
        return 0;
    }
    if (n < 2 || n > 8) die(USAGE_TEXT);

    const std::string& input = args[0];
    const std::string& output = args[1];
    for (size_t i = 2; i < n; i++) apply_mode_word(args[i]);
    check_target_words();
    if (mode_flags.OUTPUT_SHARED) {
        mode_flags.SHARED_OUTPUT_NAME = output;
        library_output_names();
    }
    std::string source = read_file(input);
    mode_flags.SOURCE_DIR = dir_of(input);
    compile_program(source, output);
    return 0;
}
