#include "front/front.h"

// The parser is not built yet: every source text parses to an empty program.
void parse_program(const std::string& source) {}
