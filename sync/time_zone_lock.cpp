// The time-zone lock. The lock and the title come with the Time Zone dialog;
// until then a refresh changes nothing.
#include "sync/time_zone_lock.h"

void refreshTimeZone(Window) {}
