// The base layer under every phase of veskc: how the compiler ends a run and
// touches files (host.h), its name tables (name_map.h), the string and path
// helpers, the little-endian byte writers, the settings the command line
// fixes (mode_flags.h) and the program shape that the pipeline learns before
// checking (program_shape.h).  It includes nothing outside this folder.
#pragma once

#include "base/byte_writers.h"
#include "base/host.h"
#include "base/mode_flags.h"
#include "base/name_map.h"
#include "base/path_helpers.h"
#include "base/program_shape.h"
#include "base/target_predicates.h"
