// The run operations of a sync run: for now the abort of a running query.
#include "sync/controller.h"
#include "platform/clock.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "sync/query.h"
#include "sync/sync_context.h"

// Holds no lock while it waits: the query thread's ending takes none of ours.
void abortQuery() {
    store(settings.abortRequested, 1);
    closeQuerySocket();  // a blocked connect or recv fails at once
    stopWinsock();
    do {
        sleepMs(100);
    } while (syncContext.queryThreadHandle.load() != 0);
}
