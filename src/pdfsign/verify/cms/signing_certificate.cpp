/*
 * Checks the ESS signing-certificate attributes against the signer's certificate by walking their
 * encoding with the TLV reader. The first ESSCertID(v2) must carry the hash of the certificate's
 * DER. When it has an issuerSerial, that must carry the certificate's serial and a directoryName
 * equal to its issuer. Later entries are never read, and check_signing_certificate checks v2
 * before v1.
 */
#include "pdfsign/verify/cms/signing_certificate.h"

#include "pdfsign/crypto/ossl.h"
#include "pdfsign/verify/cms/algorithms.h"
#include "pdfsign/verify/cms/der.h"

#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <vector>

namespace pdfsign::verify::cms {

namespace {

using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OsslDeleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, OsslDeleter<ASN1_INTEGER, ASN1_INTEGER_free>>;

// Matches only a one-octet identifier equal to `first`.
bool is(const Tlv& t, unsigned char first) { return t.identifier.size() == 1 && t.first() == first; }

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }:
// a directoryName that is the certificate's issuer, and its serial.
bool issuer_serial_matches(const Tlv& issuer_serial, X509* cert) {
    auto parts = read_children(issuer_serial);
    if (!parts || parts->size() != 2 || !is((*parts)[0], 0x30) || !is((*parts)[1], 0x02))
        return false;
    // OpenSSL decodes GeneralNames and the serial from each part's full TLV, so the comparisons
    // below follow its rules for names and integers.
    const auto* p = reinterpret_cast<const unsigned char*>((*parts)[0].whole.data());
    GeneralNamesPtr names(d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>((*parts)[0].whole.size())));
    p = reinterpret_cast<const unsigned char*>((*parts)[1].whole.data());
    IntegerPtr serial(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>((*parts)[1].whole.size())));
    if (!names || !serial || ASN1_INTEGER_cmp(serial.get(), X509_get0_serialNumber(cert)) != 0)
        return false;
    // Any directoryName among the names may match and other name forms are ignored; when none
    // equals the issuer, the result is false.
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DIRNAME && X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(cert)) == 0)
            return true;
    }
    return false;
}

// Hashes the certificate as i2d_X509 encodes it; an empty result means encoding or hashing failed,
// and the caller refuses on it as on a mismatch.
std::vector<unsigned char> certificate_hash(X509* cert, const EVP_MD* md) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0)
        return {};
    const OsslBytes owned(der);
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    if (EVP_Digest(der, static_cast<std::size_t>(len), out.data(), &n, md, nullptr) != 1)
        return {};
    out.resize(n);
    return out;
}

// One attribute value: SEQUENCE { certs SEQUENCE OF ESSCertID(v2), policies OPTIONAL }.
SigningCertificateCheck check_first_entry(std::string_view value, X509* signer, bool v2) {
    SigningCertificateCheck out;
    const char* which = v2 ? "signing-certificate-v2" : "signing-certificate";
    // Each refusal is SignedAttributesInvalid, with the attribute's name put before the problem,
    // and returns a copy of out.
    auto refuse = [&](const std::string& problem) {
        out.reason = Reason::SignedAttributesInvalid;
        out.problem = "the " + std::string(which) + " attribute " + problem;
        return out;
    };
    auto top = read_tlv(value);
    auto parts = top && is(*top, 0x30) ? read_children(*top) : std::nullopt;
    // The value holds the certs SEQUENCE and at most a policies element after it.
    if (!parts || parts->empty() || parts->size() > 2 || !is((*parts)[0], 0x30))
        return refuse("is malformed");
    auto entries = read_children((*parts)[0]);
    // Only the first entry is read; an empty list, or a first entry that is no SEQUENCE, refuses.
    if (!entries || entries->empty() || !is((*entries)[0], 0x30))
        return refuse("names no certificate");
    auto fields = read_children((*entries)[0]);
    if (!fields || fields->empty())
        return refuse("is malformed");
    std::size_t at = 0;
    const EVP_MD* md = v2 ? EVP_sha256() : EVP_sha1();
    // Only v2 has an optional hashAlgorithm, recognised by its SEQUENCE tag; when it is absent the
    // SHA-256 default stays, and v1 always uses SHA-1.
    if (v2 && is((*fields)[0], 0x30)) {
        Reason reason = Reason::Ok;
        std::string problem;
        md = digest_algorithm_hash((*fields)[0].whole, reason, problem);
        if (!md) {
            // An unknown hash keeps AlgorithmUnsupported so callers can tell it from a malformed
            // attribute; any other reason becomes SignedAttributesInvalid.
            out.reason = reason == Reason::AlgorithmUnsupported ? reason : Reason::SignedAttributesInvalid;
            out.problem = "the " + std::string(which) + " attribute: " + problem;
            return out;
        }
        ++at;
    }
    // After the optional hash come certHash and at most one issuerSerial. Example: a v2 entry of
    // AlgorithmIdentifier, OCTET STRING, IssuerSerial has at = 1 and three fields, equal to at +
    // 2, which passes; a fourth field refuses.
    if (at >= fields->size() || !is((*fields)[at], 0x04) || fields->size() > at + 2)
        return refuse("is malformed");
    const std::string_view stated = (*fields)[at].content;
    const auto hash = certificate_hash(signer, md);
    // Length and bytes must both equal the computed hash, so a truncated certHash refuses too.
    if (hash.empty() || stated.size() != hash.size() || std::memcmp(stated.data(), hash.data(), hash.size()) != 0)
        return refuse("does not name the signer's certificate first");
    if (at + 1 < fields->size() && !issuer_serial_matches((*fields)[at + 1], signer))
        return refuse("names the signer's certificate with another issuer and serial number");
    return out;
}

} // namespace

SigningCertificateCheck check_signing_certificate(std::string_view v1, std::string_view v2, X509* signer) {
    // A failure of v2 is returned without looking at v1; when both views are empty the result is
    // Ok.
    if (!v2.empty()) {
        auto r = check_first_entry(v2, signer, true);
        if (r.reason != Reason::Ok)
            return r;
    }
    if (!v1.empty())
        return check_first_entry(v1, signer, false);
    return {};
}

} // namespace pdfsign::verify::cms
