// Temporary stand-ins for the data folders and the server-list check until
// their own modules exist; the real definitions win over these weak ones.
#include "storage/locations.h"
#include "storage/server_list.h"

__attribute__((weak)) char programDir[600];
__attribute__((weak)) char dataDir[600];
__attribute__((weak)) void createServerListIfMissing() {}
