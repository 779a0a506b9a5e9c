/* The table of emulated nodes, built from devices.def: a new device adds its
 * dev_<name>.c and a line there. */
#include "panelsim_core.h"

#define DEVICE(x) extern const struct device_model x##_model;
#define NODE(x) static const struct device_model x##_model = {#x, 0, 0};
#include "devices.def"
#undef DEVICE
#undef NODE

#define DEVICE(x) &x##_model,
#define NODE(x) &x##_model,
const struct device_model* const device_table[] = {
#include "devices.def"
};
#undef DEVICE
#undef NODE

const int device_count = sizeof device_table / sizeof device_table[0];
_Static_assert(sizeof device_table / sizeof device_table[0] <= DEV_MAX, "raise DEV_MAX");
