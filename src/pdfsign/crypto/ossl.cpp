#include "pdfsign/crypto/ossl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evperr.h>
#include <openssl/pemerr.h>
#include <openssl/pkcs12err.h>
#include <openssl/proverr.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <mutex>

namespace pdfsign {

namespace {

// OpenSSL's shared reasons (ERR_R_*): "unsupported", "nested asn1 error",
// "malloc failure". They appear under whatever library gave up and carry no
// detail of their own.
bool is_common_reason(unsigned long code) {
    return (ERR_GET_RFLAGS(code) & ERR_RFLAG_COMMON) != 0;
}

} // namespace

OpensslErrors OpensslErrors::drain() {
    OpensslErrors errors;
    unsigned long code = 0;
    while ((code = ERR_get_error()) != 0)
        errors.codes_.push_back(code);
    return errors;
}

bool OpensslErrors::has(int lib, int reason) const {
    return std::any_of(codes_.begin(), codes_.end(), [&](unsigned long c) {
        return ERR_GET_LIB(c) == lib && ERR_GET_REASON(c) == reason;
    });
}

bool OpensslErrors::unsupported() const {
    // A failed fetch means a provider lacks the algorithm; the decoder
    // framework fetches speculatively, so its entries are left out (see the
    // header). The bare ERR_R_UNSUPPORTED is not enough: a wrong password
    // that happens to unpad leaves nothing else in the queue.
    const bool fetch_failed = std::any_of(codes_.begin(), codes_.end(), [](unsigned long c) {
        return ERR_GET_LIB(c) != ERR_LIB_OSSL_DECODER && ERR_GET_REASON(c) == ERR_R_FETCH_FAILED;
    });
    return fetch_failed || has(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM) ||
           has(ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER) || has(ERR_LIB_EVP, EVP_R_UNKNOWN_CIPHER) ||
           has(ERR_LIB_EVP, EVP_R_UNKNOWN_DIGEST) || has(ERR_LIB_EVP, EVP_R_UNKNOWN_PBE_ALGORITHM) ||
           has(ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION) ||
           has(ERR_LIB_EVP, EVP_R_UNSUPPORTED_PRF) || has(ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEYLENGTH) ||
           has(ERR_LIB_EVP, EVP_R_UNSUPPORTED_PRIVATE_KEY_ALGORITHM) ||
           has(ERR_LIB_PKCS12, PKCS12_R_UNKNOWN_DIGEST_ALGORITHM) ||
           has(ERR_LIB_PKCS12, PKCS12_R_UNSUPPORTED_PKCS12_MODE) ||
           has(ERR_LIB_PKCS12, PKCS12_R_MAC_GENERATION_ERROR) ||
           has(ERR_LIB_PEM, PEM_R_UNSUPPORTED_ENCRYPTION) || has(ERR_LIB_PEM, PEM_R_UNSUPPORTED_CIPHER);
}

bool OpensslErrors::bad_decrypt() const {
    return has(ERR_LIB_EVP, EVP_R_BAD_DECRYPT) || has(ERR_LIB_PROV, PROV_R_BAD_DECRYPT) ||
           has(ERR_LIB_PEM, PEM_R_BAD_DECRYPT) || has(ERR_LIB_PKCS12, PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
}

std::string OpensslErrors::first_reason(std::string_view fallback) const {
    // The innermost entry says what actually failed; the outer ones only say
    // which step gave up. Library and function names mean nothing to a user.
    for (unsigned long c : codes_) {
        if (is_common_reason(c))
            continue;
        const char* reason = ERR_reason_error_string(c);
        if (reason && *reason)
            return reason;
    }
    return std::string(fallback);
}

std::string openssl_error_text(const std::string& fallback) {
    return OpensslErrors::drain().first_reason(fallback);
}

void throw_openssl_error(const std::string& what) {
    throw Error(what + ": " + openssl_error_text("unknown OpenSSL error"));
}

void openssl_clear_errors() noexcept { ERR_clear_error(); }

std::optional<std::time_t> asn1_time_to_time_t(const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return std::nullopt;
    return timegm(&tm);
}

std::string utc_text(std::time_t time, bool with_time) {
    std::tm tm{};
    if (!gmtime_r(&time, &tm))
        return "?";
    char buffer[64];
    const std::size_t n =
        std::strftime(buffer, sizeof buffer, with_time ? "%Y-%m-%d %H:%M:%S UTC" : "%Y-%m-%d", &tm);
    return std::string(buffer, n);
}

void secure_wipe(std::string& s) noexcept {
    // resize() within the capacity never allocates, so this cannot throw.
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

void ensure_openssl_providers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading "legacy" alone would unload the implicit default provider.
        // Both stay loaded for the life of the process; the statics keep them
        // reachable.
        static OSSL_PROVIDER* default_provider = OSSL_PROVIDER_load(nullptr, "default");
        static OSSL_PROVIDER* legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
        (void)default_provider;
        (void)legacy_provider;
        ERR_clear_error();
    });
}

namespace {

// Every OBJECT IDENTIFIER inside a DER value, depth first; the depth is
// bounded so that a hostile certificate cannot recurse without end.
void collect_oids(const unsigned char* p, const unsigned char* end, std::vector<std::string>& out, int depth) {
    while (p < end && depth < 16) {
        const unsigned char* start = p;
        long len = 0;
        int tag = 0, cls = 0;
        const int r = ASN1_get_object(&p, &len, &tag, &cls, end - p);
        if (r & 0x80)
            return;
        if (r & V_ASN1_CONSTRUCTED) {
            collect_oids(p, p + len, out, depth + 1);
        } else if (tag == V_ASN1_OBJECT && cls == V_ASN1_UNIVERSAL) {
            const unsigned char* q = start;
            std::unique_ptr<ASN1_OBJECT, OsslDeleter<ASN1_OBJECT, ASN1_OBJECT_free>> obj(
                d2i_ASN1_OBJECT(nullptr, &q, (p - start) + len));
            if (obj) {
                char buf[128];
                OBJ_obj2txt(buf, sizeof buf, obj.get(), 1);
                out.emplace_back(buf);
            }
        }
        p += len;
    }
}

} // namespace

std::vector<std::string> qc_statement_oids(X509* certificate) {
    std::vector<std::string> oids;
    const int at = X509_get_ext_by_NID(certificate, NID_qcStatements, -1);
    if (at < 0)
        return oids;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(certificate, at));
    collect_oids(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value), oids, 0);
    openssl_clear_errors();
    return oids;
}

} // namespace pdfsign
