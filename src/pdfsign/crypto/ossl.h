// RAII owners for OpenSSL handles, and the one place where OpenSSL's error
// queue becomes a readable message.
#pragma once

#include "pdfsign/error.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
using X509StorePtr = std::unique_ptr<X509_STORE, OsslDeleter<X509_STORE, X509_STORE_free>>;

/// Bytes that OpenSSL allocated for us (i2d_* output and the like).
struct OpensslFree {
    void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};
using OsslBytes = std::unique_ptr<unsigned char, OpensslFree>;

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

/// OpenSSL's error queue of this thread, drained once and then classified.
class OpensslErrors {
  public:
    /// Empties the queue into the returned object, oldest (innermost) first.
    static OpensslErrors drain();

    bool empty() const { return codes_.empty(); }
    const std::vector<unsigned long>& codes() const { return codes_; }
    bool has(int lib, int reason) const;

    /// The providers cannot do an algorithm the input names (an unknown
    /// cipher, digest or PBE scheme), as opposed to bad input or a wrong
    /// password. The decoder framework's own entries never count: it says
    /// "unsupported" for anything it could not decode, a key decrypted with a
    /// wrong password included.
    bool unsupported() const;

    /// A decryption whose result did not come out right.
    bool bad_decrypt() const;

    /// The reason text of the innermost entry that has a specific one ("bad
    /// decrypt", "unknown digest algorithm"); OpenSSL's common reasons
    /// ("unsupported", "nested asn1 error", "malloc failure") are skipped, as
    /// they only say that some step gave up. `fallback` when none is left.
    std::string first_reason(std::string_view fallback) const;

  private:
    std::vector<unsigned long> codes_;
};

/// Drains the error queue of this thread and returns its first_reason(), or
/// `fallback` when there is none. Never returns an empty string when
/// `fallback` is not empty.
std::string openssl_error_text(const std::string& fallback);

/// Throws Error("<what>: <openssl_error_text>"), for failures of OpenSSL
/// calls that only go wrong when something is broken (out of memory).
[[noreturn]] void throw_openssl_error(const std::string& what);

/// Seconds since the epoch of an ASN1_TIME (UTCTime or GeneralizedTime,
/// fractions dropped); nullopt when it does not parse.
std::optional<std::time_t> asn1_time_to_time_t(const ASN1_TIME* time);

/// "2026-03-01 12:00:00 UTC", or just "2026-03-01" without `with_time`.
std::string utc_text(std::time_t time, bool with_time = true);

/// The OBJECT IDENTIFIERs (dotted) inside the certificate's QC statements
/// extension, depth first: the statement ids and the QcType values alike.
/// Empty when the certificate has none.
std::vector<std::string> qc_statement_oids(X509* certificate);

/// Overwrites a string's whole buffer (its capacity, not just its size) and
/// leaves it empty, for passwords and other secrets before they go.
void secure_wipe(std::string& s) noexcept;

/// A secret string wiped with secure_wipe on every way out of its scope,
/// the exceptional ones included.
struct WipedString {
    std::string value;
    WipedString() = default;
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { secure_wipe(value); }
};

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
