// The internal time server: answers RFC-868 queries on TCP port 37 for other
// machines while it is enabled.
#pragma once

void startTimeServer();
void stopTimeServer();
