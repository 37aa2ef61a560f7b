// The compile phases after the checker: code generation, the runtime
// routines and the image, run by compile_program once the program checked.
#pragma once
#include <string>

#include "base/base.h"

// Generates the program's code and assembles the whole executable image in
// memory.
ByteBuf build_program_image();
// Generates the program's code and writes its image to output_path;
// returns 0.  Every failure ends the run before anything is written.
int generate_image(const std::string& output_path);
