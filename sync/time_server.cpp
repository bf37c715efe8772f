// The internal time server. Until the server itself is written, starting and
// stopping it change nothing.
#include "sync/time_server.h"

void startTimeServer() {}
void stopTimeServer() {}
