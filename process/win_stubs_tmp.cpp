// Temporary stand-ins so that the program links before the internal time
// server exists; they drop out as soon as its source file is there.
#include "sync/time_server.h"

#if !__has_include("sync/time_server.cpp")
void startTimeServer() {}
void stopTimeServer() {}
#endif
