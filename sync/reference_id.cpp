// Reference IDs of upstream servers (see reference_id.h).
#include "sync/reference_id.h"
#include <cstring>
#include "sync/md5.h"

void upstreamReferenceId(const NetAddress& upstream, uint8_t out[4]) {
    NetAddress a = plainAddress(upstream);
    memset(out, 0, 4);
    if (a.family == NetFamily::V4) {
        memcpy(out, a.bytes, 4);
    } else if (a.family == NetFamily::V6) {
        uint8_t digest[16];
        md5(a.bytes, 16, digest);
        memcpy(out, digest, 4);
    }
}
