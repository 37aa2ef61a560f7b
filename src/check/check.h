// The checker: program, statement and expression rules.
#pragma once

// Walks every function of the parsed program; ends the run at the first
// rule broken.
void check_program();
