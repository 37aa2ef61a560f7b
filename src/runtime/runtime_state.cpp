/*
 * Defines the one global RuntimeState object, in static storage.
 */
#include "runtime/runtime.h"

RuntimeState runtime_state;
