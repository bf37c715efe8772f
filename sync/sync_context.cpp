// The process-wide run state.
#include "sync/sync_context.h"

SyncContext syncContext;
