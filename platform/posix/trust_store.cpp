// The system's CA bundle, where OpenSSL finds it by default.
#include "platform/trust_store.h"
#include <openssl/x509.h>

bool addSystemTrustAnchors(x509_store_st* store) { return X509_STORE_set_default_paths(store) == 1; }
