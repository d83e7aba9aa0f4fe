#include "pdfsign/crypto/cms.h"

#include "pdfsign/longterm/tsa.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace pdfsign {

namespace {

// The stack only borrows the attributes the SignerInfo owns.
struct AttrStackShallowFree {
    void operator()(STACK_OF(X509_ATTRIBUTE) * s) const noexcept { sk_X509_ATTRIBUTE_free(s); }
};
using AttrStackView = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttrStackShallowFree>;

using X509AttributePtr = std::unique_ptr<X509_ATTRIBUTE, OsslDeleter<X509_ATTRIBUTE, X509_ATTRIBUTE_free>>;
using Asn1StringPtr = std::unique_ptr<ASN1_STRING, OsslDeleter<ASN1_STRING, ASN1_STRING_free>>;

using EkuPtr = std::unique_ptr<EXTENDED_KEY_USAGE, OsslDeleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;

[[noreturn]] void fail(const std::string& what) { throw_openssl_error(what); }

// Purposes under which Acrobat accepts a document signature; any one will do.
bool eku_allows_document_signing(const EXTENDED_KEY_USAGE* eku) {
    static const char* const allowed_oids[] = {
        "1.2.840.113583.1.1.5",    // Adobe Authentic Documents Trust
        "1.3.6.1.4.1.311.10.3.12", // Microsoft Document Signing
    };
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
        const ASN1_OBJECT* purpose = sk_ASN1_OBJECT_value(eku, i);
        const int nid = OBJ_obj2nid(purpose);
        if (nid == NID_email_protect || nid == NID_code_sign || nid == NID_anyExtendedKeyUsage)
            return true;
        char text[80];
        if (OBJ_obj2txt(text, sizeof text, purpose, 1) > 0)
            for (const char* oid : allowed_oids)
                if (std::strcmp(text, oid) == 0)
                    return true;
    }
    return false;
}

} // namespace

std::string certificate_display_name(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        unsigned char* utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        OsslBytes owned(utf8);
        if (len > 0)
            return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio && X509_NAME_print_ex(bio.get(), subject, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        if (len > 0)
            return std::string(data, static_cast<std::size_t>(len));
    }
    openssl_clear_errors();
    return "(no name)";
}

void check_signing_key(EVP_PKEY* key) {
    if (!key)
        throw Error("There is no private key to sign with");
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return;
    case EVP_PKEY_RSA_PSS:
        // Such a key may only make RSA-PSS signatures, which several PDF
        // validators still fail; its certificate says so too.
        throw Error(ErrorKind::KeyUnsupported,
                    "The private key is restricted to RSA-PSS signatures, which are not supported; "
                    "use an RSA key without that restriction or an ECDSA P-256 or P-384 key");
    case EVP_PKEY_EC: {
        char group[80] = {};
        std::size_t len = 0;
        if (EVP_PKEY_get_group_name(key, group, sizeof group, &len) != 1) {
            openssl_clear_errors();
            throw Error(ErrorKind::KeyUnsupported,
                        "The private key is an ECDSA key on a curve that is not supported; "
                        "use P-256 or P-384");
        }
        const int nid = OBJ_sn2nid(group) != NID_undef ? OBJ_sn2nid(group) : EC_curve_nist2nid(group);
        if (nid == NID_X9_62_prime256v1 || nid == NID_secp384r1)
            return;
        throw Error(ErrorKind::KeyUnsupported, std::string("The private key is an ECDSA key on the curve ") + group +
                    ", which is not supported; use P-256 or P-384");
    }
    default: {
        const char* type = EVP_PKEY_get0_type_name(key);
        throw Error(ErrorKind::KeyUnsupported, std::string("Private keys of type ") + (type ? type : "unknown") +
                    " are not supported; use an RSA key or an ECDSA P-256 or P-384 key");
    }
    }
}

void check_signing_certificate(X509* certificate, std::time_t now) {
    if (!certificate)
        throw Error("There is no certificate to sign with");
    const std::string name = "The certificate \"" + certificate_display_name(certificate) + "\"";

    const auto not_before = asn1_time_to_time_t(X509_get0_notBefore(certificate));
    const auto not_after = asn1_time_to_time_t(X509_get0_notAfter(certificate));
    if (!not_before || !not_after)
        throw Error(name + " has a validity period that cannot be read");
    if (now > *not_after)
        throw Error(ErrorKind::CertificateExpired, name + " expired on " + utc_text(*not_after, false) + " and can no longer sign");
    if (now < *not_before)
        throw Error(ErrorKind::CertificateNotYetValid, name + " is not valid until " + utc_text(*not_before));

    // X509_get_extension_flags also parses the extensions it reports on.
    const std::uint32_t flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(certificate) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)
        throw Error(ErrorKind::CertificateNotForSigning, name + " is not meant for signing documents (key usage)");
    if ((flags & EXFLAG_XKUSAGE) != 0) {
        EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(
            X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
        if (!eku || !eku_allows_document_signing(eku.get()))
            throw Error(ErrorKind::CertificateNotForSigning,
                        name + " is not meant for signing documents (extended key usage)");
    }
    openssl_clear_errors();
}

namespace {

// Signs the DER of the signed attributes (a SET OF, DER-sorted, tag 0x31) and
// stores the result as the SignerInfo's signature. We do this ourselves rather
// than through CMS_SignerInfo_sign(): OpenSSL 3.0 cannot take a precomputed
// content digest, and CMS_SignerInfo_sign() adds signing-time, which a PAdES
// baseline signature must not carry.
void sign_attributes(CMS_SignerInfo* si, DigestSigner& signer) {
    AttrStackView attrs(sk_X509_ATTRIBUTE_new_null());
    if (!attrs)
        fail("Could not build the signed attributes");
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i)
        if (!sk_X509_ATTRIBUTE_push(attrs.get(), CMS_signed_get_attr(si, i)))
            fail("Could not build the signed attributes");

    unsigned char* raw = nullptr;
    const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attrs.get()), &raw,
                                  ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    OsslBytes der(raw);
    if (len <= 0)
        fail("Could not encode the signed attributes");

    // The encoding sorted `attrs` into DER order. Store the attributes in that
    // order too, so that OpenSSL's verifier, which encodes them as stored,
    // hashes the bytes we sign (the output DER is sorted either way).
    std::vector<X509AttributePtr> owned;
    while (CMS_signed_get_attr_count(si) > 0)
        owned.emplace_back(CMS_signed_delete_attr(si, 0));
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs.get()); ++i)
        if (CMS_signed_add1_attr(si, sk_X509_ATTRIBUTE_value(attrs.get(), i)) != 1)
            fail("Could not store the signed attributes");

    Sha256Digest attributes_digest{};
    if (EVP_Digest(der.get(), static_cast<std::size_t>(len), attributes_digest.data(), nullptr, EVP_sha256(),
                   nullptr) != 1)
        fail("Could not hash the signed attributes");
    const std::vector<unsigned char> sig = signer.sign_sha256(attributes_digest);
    if (sig.empty())
        throw Error("The key returned an empty signature");
    if (ASN1_OCTET_STRING_set(CMS_SignerInfo_get0_signature(si), sig.data(), static_cast<int>(sig.size())) != 1)
        fail("Could not store the signature");
}

void embed_timestamp_token(CMS_SignerInfo* si, const std::vector<unsigned char>& token) {
    Asn1StringPtr value(ASN1_STRING_new());
    if (!value || ASN1_STRING_set(value.get(), token.data(), static_cast<int>(token.size())) != 1)
        fail("Could not embed the time-stamp token");
    // V_ASN1_SEQUENCE takes the string's bytes as the complete DER of the value.
    if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                      value.get(), -1) != 1)
        fail("Could not embed the time-stamp token");
}

// The SignedData with its three signed attributes in place but nothing signed
// yet; `si` receives its only SignerInfo.
CmsPtr unsigned_cms(const DigestSigner& signer, const Sha256Digest& document_digest,
                    CMS_SignerInfo*& si) {
    X509* certificate = signer.certificate();
    if (!certificate)
        throw Error("The signing credential has no certificate");
    ensure_openssl_providers();
    openssl_clear_errors();
    const SignatureAlgorithm algorithm = signature_algorithm_for(certificate);
    if (algorithm != signer.algorithm())
        throw Error(ErrorKind::KeyUnsupported, "The key does not match the type of the certificate \"" +
                    certificate_display_name(certificate) + "\"");
    check_signing_certificate(certificate, std::time(nullptr));

    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
    if (!cms)
        fail("Could not create the CMS signature");

    // CMS_CADES makes OpenSSL add signing-certificate-v2 (ESSCertIDv2, SHA-256,
    // issuerSerial); its public setter is missing from 3.0. With CMS_PARTIAL
    // nothing is signed yet, so no signing-time appears at this point.
    unsigned flags = CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES;
#ifdef CMS_NO_SIGNING_TIME
    flags |= CMS_NO_SIGNING_TIME;
#endif
    // The public key stands in for the private one: with CMS_PARTIAL OpenSSL
    // only compares it with the certificate and reads its type for the
    // signature algorithm; the signing itself is the DigestSigner's.
    si = CMS_add1_signer(cms.get(), certificate, X509_get0_pubkey(certificate), EVP_sha256(), flags);
    if (!si)
        fail("Could not use the signing certificate and key");
    for (X509* cert : signer.chain()) {
        if (!cert || X509_cmp(cert, certificate) == 0)
            continue;
        if (CMS_add1_cert(cms.get(), cert) != 1) {
            // A chain that lists one certificate twice is harmless.
            openssl_clear_errors();
        }
    }

    if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                    OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                    document_digest.data(),
                                    static_cast<int>(document_digest.size())) != 1)
        fail("Could not add the signed attributes");

    // Whatever this OpenSSL version added on its own beyond the three baseline
    // attributes (signing-time above all) goes before we sign.
    for (int nid : {NID_pkcs9_signingTime, NID_SMIMECapabilities}) {
        for (int loc; (loc = CMS_signed_get_attr_by_NID(si, nid, -1)) >= 0;)
            X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, loc));
    }
    if (CMS_signed_get_attr_count(si) != 3 ||
        CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1) < 0)
        throw Error("Could not build the signed attributes: this OpenSSL adds unexpected ones");
    return cms;
}

std::vector<unsigned char> encode(CMS_ContentInfo* cms) {
    unsigned char* raw = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &raw);
    OsslBytes der(raw);
    if (len <= 0)
        fail("Could not encode the CMS signature");
    return std::vector<unsigned char>(der.get(), der.get() + len);
}

} // namespace

std::vector<unsigned char> sign_digest(const Credential& credential,
                                       const Sha256Digest& document_digest,
                                       const CmsOptions& options) {
    SoftwareSigner signer(credential);
    return sign_digest(signer, document_digest, options);
}

std::vector<unsigned char> sign_digest(DigestSigner& signer, const Sha256Digest& document_digest,
                                       const CmsOptions& options) {
    CMS_SignerInfo* si = nullptr;
    CmsPtr cms = unsigned_cms(signer, document_digest, si);
    sign_attributes(si, signer);

    // Catches any slip in the attribute encoding or the signing step before
    // anyone embeds the result.
    if (CMS_SignerInfo_verify(si) != 1)
        fail("The new signature does not verify with the signing certificate");

    if (options.tsa_url) {
        // The token covers the content octets of the signature value (RFC 3161
        // appendix A), taken after the last signing step.
        const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
        Sha256Digest imprint{};
        if (EVP_Digest(ASN1_STRING_get0_data(sig), static_cast<std::size_t>(ASN1_STRING_length(sig)),
                       imprint.data(), nullptr, EVP_sha256(), nullptr) != 1)
            fail("Could not hash the signature value");
        embed_timestamp_token(si, fetch_timestamp_token(*options.tsa_url, imprint, options.tsa_timeout,
                                                        signer.certificate(), options.tsa_account));
    }

    return encode(cms.get());
}

std::size_t estimate_cms_size(const Credential& credential, bool with_timestamp) {
    return estimate_cms_size(SoftwareSigner(credential), with_timestamp);
}

std::size_t estimate_cms_size(const DigestSigner& signer, bool with_timestamp) {
    // The same structure with a stand-in signature of the key's largest
    // signature size gives the size to within a few bytes, without a private
    // key operation (a 4096-bit RSA signature takes milliseconds). The token
    // of a real authority is 3 to 7 KiB (its certificates dominate); 12 KiB
    // leaves room for a longer chain.
    const Sha256Digest zero{};
    CMS_SignerInfo* si = nullptr;
    CmsPtr cms = unsigned_cms(signer, zero, si);
    const int max_signature = EVP_PKEY_get_size(X509_get0_pubkey(signer.certificate()));
    if (max_signature <= 0)
        fail("Could not tell the signature size of the private key");
    const std::vector<unsigned char> stand_in(static_cast<std::size_t>(max_signature), 0xFF);
    if (ASN1_OCTET_STRING_set(CMS_SignerInfo_get0_signature(si), stand_in.data(), max_signature) != 1)
        fail("Could not estimate the size of the signature");
    const std::size_t dry = encode(cms.get()).size();
    constexpr std::size_t margin = 512;
    constexpr std::size_t timestamp_allowance = 12 * 1024;
    return dry + margin + (with_timestamp ? timestamp_allowance : 0);
}

} // namespace pdfsign
