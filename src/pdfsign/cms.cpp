#include "pdfsign/cms.h"

#include "pdfsign/tsa.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace pdfsign {

namespace {

struct OpensslFree {
    void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};
using OsslBytes = std::unique_ptr<unsigned char, OpensslFree>;

// The stack only borrows the attributes the SignerInfo owns.
struct AttrStackShallowFree {
    void operator()(STACK_OF(X509_ATTRIBUTE) * s) const noexcept { sk_X509_ATTRIBUTE_free(s); }
};
using AttrStackView = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttrStackShallowFree>;

using X509AttributePtr = std::unique_ptr<X509_ATTRIBUTE, OsslDeleter<X509_ATTRIBUTE, X509_ATTRIBUTE_free>>;
using Asn1StringPtr = std::unique_ptr<ASN1_STRING, OsslDeleter<ASN1_STRING, ASN1_STRING_free>>;

[[noreturn]] void fail(const std::string& what) {
    throw Error(what + ": " + openssl_error_text("unknown OpenSSL error"));
}

void check_key_type(const EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC:
        return;
    case EVP_PKEY_RSA_PSS:
        throw Error("RSA-PSS signing keys are not supported; use an RSA or ECDSA key");
    default:
        throw Error(std::string("Signing keys of type ") +
                    (EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "unknown") +
                    " are not supported; use an RSA or ECDSA key");
    }
}

// Signs the DER of the signed attributes (a SET OF, DER-sorted, tag 0x31) and
// stores the result as the SignerInfo's signature. We do this ourselves rather
// than through CMS_SignerInfo_sign(): OpenSSL 3.0 cannot take a precomputed
// content digest, and CMS_SignerInfo_sign() adds signing-time, which a PAdES
// baseline signature must not carry.
void sign_attributes(CMS_SignerInfo* si, EVP_PKEY* key) {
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

    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1)
        fail("Could not prepare the signature");
    std::size_t sig_len = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &sig_len, der.get(), static_cast<std::size_t>(len)) != 1)
        fail("Could not sign");
    OsslBytes sig(static_cast<unsigned char*>(OPENSSL_malloc(sig_len)));
    if (!sig || EVP_DigestSign(ctx.get(), sig.get(), &sig_len, der.get(), static_cast<std::size_t>(len)) != 1)
        fail("Could not sign");
    ASN1_STRING_set0(CMS_SignerInfo_get0_signature(si), sig.release(), static_cast<int>(sig_len));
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

} // namespace

std::vector<unsigned char> sign_digest(const Credential& credential,
                                       const Sha256Digest& document_digest,
                                       const CmsOptions& options) {
    if (!credential.key || !credential.certificate)
        throw Error("The signing credential has no private key or no certificate");
    ensure_openssl_providers();
    openssl_clear_errors();
    check_key_type(credential.key.get());
    if (X509_check_private_key(credential.certificate.get(), credential.key.get()) != 1) {
        openssl_clear_errors();
        throw Error("The private key does not belong to the signing certificate");
    }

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
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), credential.certificate.get(),
                                         credential.key.get(), EVP_sha256(), flags);
    if (!si)
        fail("Could not use the signing certificate and key");
    for (const auto& cert : credential.chain) {
        if (!cert || X509_cmp(cert.get(), credential.certificate.get()) == 0)
            continue;
        if (CMS_add1_cert(cms.get(), cert.get()) != 1) {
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

    sign_attributes(si, credential.key.get());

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
        embed_timestamp_token(si, fetch_timestamp_token(*options.tsa_url, imprint, options.tsa_timeout));
    }

    unsigned char* raw = nullptr;
    const int len = i2d_CMS_ContentInfo(cms.get(), &raw);
    OsslBytes der(raw);
    if (len <= 0)
        fail("Could not encode the CMS signature");
    return std::vector<unsigned char>(der.get(), der.get() + len);
}

std::size_t estimate_cms_size(const Credential& credential, bool with_timestamp) {
    // A dry run gives the exact size of everything but the signature value,
    // whose DER length varies by a few bytes for ECDSA. The token of a real
    // authority is 3 to 7 KiB (its certificates dominate); 12 KiB leaves room
    // for a longer chain.
    const Sha256Digest zero{};
    const std::size_t dry = sign_digest(credential, zero, {}).size();
    constexpr std::size_t margin = 512;
    constexpr std::size_t timestamp_allowance = 12 * 1024;
    return dry + margin + (with_timestamp ? timestamp_allowance : 0);
}

} // namespace pdfsign
