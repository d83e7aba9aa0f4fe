// CMS signatures built field by field, for the verifier's CMS tests: the
// shapes real signers write (EdDSA, plain ECDSA, RSASSA-PSS, ESS attributes
// listing more than the signer, duplicated SignerInfos, /SubFilters of
// their own) and the forgeries a careful verifier must refuse (a signature
// algorithm in place of the hash, algorithms naming different hashes, bad
// PSS parameters, signed attributes not in DER order). The openssl command
// line cannot write most of these, so the SignedData is encoded here and
// signed with OpenSSL's EVP functions.
#pragma once

#include "test_support.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

/// A signer: its certificate and key, and the certificates the CMS carries
/// besides (its CA chain). `other` is a certificate of the chain, for ESS
/// entries that name someone else.
struct CmsSigner {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
    std::vector<std::shared_ptr<X509>> chain;
    std::shared_ptr<X509> other;
    std::filesystem::path root; ///< the PEM anchor its chain ends at
};

/// test_pki(type)'s signer.
CmsSigner cms_signer(KeyType type);

/// A signer with a key of `algorithm` ("ED25519", "ED448") certified by
/// test_pki(Rsa2048)'s intermediate CA; files go under `dir`.
CmsSigner cms_signer_with_new_key(const std::string& algorithm, const std::filesystem::path& dir);

enum class SignWith { Pkcs1, Pss, Ecdsa, EcdsaPlain, EdDsa };

/// How the ESS signing-certificate attribute lists certificates.
enum class EssShape {
    V2,                 ///< signing-certificate-v2, SHA-256, the signer alone
    V2IssuerSerial,     ///< the same with issuerSerial
    V2Sha512,           ///< hashAlgorithm SHA-512 written out
    V1,                 ///< signing-certificate (SHA-1) only
    V2SignerThenOther,  ///< the signer, then another certificate (as real signers write)
    V2SignerTwice,      ///< the signer listed twice
    V2OtherThenSigner,  ///< another certificate first: does not bind the signer
    V2WrongIssuerSerial,///< the signer's hash with another certificate's issuerSerial
    None,
};

struct CmsRecipe {
    /// The digestAlgorithm OID (SignerInfo and SignedData).
    std::string digest_algorithm = "2.16.840.1.101.3.4.2.1";
    /// The hash of the message-digest attribute; SHAKE256 gives 64 octets.
    const EVP_MD* content_hash = EVP_sha256();
    /// The signatureAlgorithm, encoded; empty: sha256WithRSAEncryption.
    std::string signature_algorithm;
    SignWith sign = SignWith::Pkcs1;
    const EVP_MD* signing_hash = EVP_sha256(); ///< not used for EdDSA
    const EVP_MD* pss_mgf1 = EVP_sha256();
    int pss_salt = 32;
    EssShape ess = EssShape::V2;
    bool unsorted_attributes = false; ///< signed attributes in reverse DER order, signed so
    int copies = 1;                   ///< SignerInfos written
    bool copies_differ = false;       ///< later copies sign once more (another value)
    bool embed_content = false;       ///< eContent present (not detached)
    /// adbe.pkcs7.sha1: eContent is the SHA-1 of the content, and what is
    /// signed; `wrong_sha1` makes it the hash of other bytes.
    bool embed_sha1 = false;
    bool wrong_sha1 = false;
    bool no_signed_attributes = false; ///< the signature over the content itself
};

/// DER helpers for recipes.
std::string der_oid(const std::string& dotted);
/// AlgorithmIdentifier with absent (or NULL) parameters.
std::string der_algorithm(const std::string& dotted, bool null_parameters = false);
/// RSASSA-PSS AlgorithmIdentifier.
std::string der_pss_algorithm(const EVP_MD* hash, const EVP_MD* mgf1, int salt, int trailer = 1);

/// A ContentInfo with SignedData over `content` (detached unless the
/// recipe embeds it).
std::string build_cms(const CmsSigner& signer, const CmsRecipe& recipe, const std::string& content);

/// A one-page PDF ("Pay 100 EUR to Alice") with an invisible signature
/// field whose signature dictionary has `sub_filter` (empty: no key) and a
/// /Contents of `room` zero bytes.
struct PreparedPdf {
    std::string bytes;
    std::array<std::size_t, 4> range{};
};
PreparedPdf prepare_signature_pdf(const std::string& sub_filter, std::size_t room = 16384);
/// The bytes the signature covers.
std::string signed_content(const PreparedPdf& pdf);
/// The PDF with `cms` in its /Contents.
std::string with_contents(const PreparedPdf& pdf, const std::string& cms);

} // namespace testsupport
