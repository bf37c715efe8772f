// The trust anchors of TLS certificate checks: on Windows the system's root
// store, natively the system's CA bundle.
#pragma once

struct x509_store_st;  // OpenSSL's X509_STORE
// Adds the system's trust anchors to store; false when none could be added.
bool addSystemTrustAnchors(x509_store_st* store);
