// The Windows root store ("ROOT" of the system stores) copied into OpenSSL's.
#include "platform/trust_store.h"
#include <windows.h>
#include <wincrypt.h>
#include <openssl/x509.h>

bool addSystemTrustAnchors(x509_store_st* store) {
    HCERTSTORE root = CertOpenSystemStoreA(0, "ROOT");
    if (!root) return false;
    int added = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(root, nullptr); c;
         c = CertEnumCertificatesInStore(root, c)) {
        const unsigned char* der = c->pbCertEncoded;
        X509* x = d2i_X509(nullptr, &der, long(c->cbCertEncoded));
        if (!x) continue;
        if (X509_STORE_add_cert(store, x) == 1) ++added;
        X509_free(x);
    }
    CertCloseStore(root, 0);
    return added > 0;
}
