/*
 * Forwards time queries to an installable function; reads 0 without one.
 */
#include "clock.h"

namespace {

float (*clock_source)() = nullptr;

} // namespace

float clock_time() { return clock_source ? clock_source() : 0.0F; }

void clock_set(float (*now)()) { clock_source = now; }
