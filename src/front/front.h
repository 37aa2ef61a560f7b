// The front end: lexer, parser, program tables and imports.
#pragma once
#include <string>

// Parses the main file's source text and every file it imports into the
// program tables, laying literals and globals into the data image.
void parse_program(const std::string& source);
