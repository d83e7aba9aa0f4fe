// RAII owners for OpenSSL handles, and the one place where OpenSSL's error
// queue becomes a readable message.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdfsign {

template <typename T, void (*Free)(T*)> struct OsslDeleter {
    void operator()(T* p) const noexcept {
        if (p)
            Free(p);
    }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OsslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

/// Takes an extra reference and returns an owner of it.
inline X509Ptr x509_ref(X509* cert) {
    if (cert)
        X509_up_ref(cert);
    return X509Ptr(cert);
}
inline EvpPkeyPtr pkey_ref(EVP_PKEY* key) {
    if (key)
        EVP_PKEY_up_ref(key);
    return EvpPkeyPtr(key);
}

/// The error type of this library: a message meant for a user.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Drains OpenSSL's error queue of this thread and returns the reason text of
/// the most specific entry (for example "bad decrypt"), or `fallback` when the
/// queue is empty. Never returns an empty string.
std::string openssl_error_text(const std::string& fallback);

/// Clears the error queue of this thread.
void openssl_clear_errors() noexcept;

/// Loads OpenSSL's "default" and "legacy" providers once per process, so that
/// PKCS#12 files exported with RC2-40 or 3DES still open. Safe to call from
/// any thread, any number of times.
void ensure_openssl_providers();

/// Key material for one signature: the private key, its certificate and
/// further certificates (the chain, in the order they came in).
struct Credential {
    EvpPkeyPtr key;
    X509Ptr certificate;
    std::vector<X509Ptr> chain;
};

} // namespace pdfsign
