// Temporary stand-in for the server-list check until the server list module
// exists; the real definition wins over this weak one.
#include "storage/server_list.h"

__attribute__((weak)) void createServerListIfMissing() {}
