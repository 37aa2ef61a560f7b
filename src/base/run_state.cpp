/*
 * Defines the single ModeFlags and ProgramShape objects declared extern.
 */
#include "base/base.h"

ModeFlags mode_flags;
ProgramShape program_shape;
