#include "check/check.h"

// The checker is not built yet: every parsed program passes.
void check_program() {}
