// vesk0 PROG.vk [-- args...]: runs a program of the bootstrap subset.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "interp/interp.h"

// Runs one program: argv[1] names the source file, and only the arguments after the first later
// `--` reach the program, so arguments before that `--` are ignored. The source is parsed into a
// Program and its buffer freed before vesk0_run, whose result becomes the exit status.
int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: vesk0 PROG.vk [-- args...]\n", stderr);
        return 2;
    }
    try {
        const char* path = argv[1];
        int32_t nargs = 0;
        char** args = nullptr;
        for (int i = 2; i < argc; i++) {
            if (strcmp(argv[i], "--") == 0) {
                args = argv + i + 1;
                nargs = argc - i - 1;
                break;
            }
        }
        int64_t length = 0;
        char* source = load_file(path, &length);
        Program program;
        parse_program(source, length, path, &program);
        free(source);
        return vesk0_run(&program, path, nargs, args);
    } catch (std::bad_alloc&) {
        out_of_memory();
    }
}
