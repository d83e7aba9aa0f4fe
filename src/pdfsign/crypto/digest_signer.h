// The one signing step the CMS builder needs from a key: "sign this SHA-256
// digest". A key in a file, on a smart card or in a system key store all
// look the same from here up.
#pragma once

#include "pdfsign/crypto/ossl.h"

#include <array>
#include <cstddef>
#include <vector>

namespace pdfsign {

using Sha256Digest = std::array<unsigned char, 32>;

/// The signature algorithms a SignerInfo is written with. Both are what every
/// PDF validator checks.
enum class SignatureAlgorithm {
    RsaPkcs1Sha256, ///< RSA PKCS#1 v1.5 over a SHA-256 DigestInfo
    EcdsaSha256,    ///< ECDSA on P-256 or P-384, DER-encoded (r, s)
};

/// A private key that signs a precomputed SHA-256 digest, with its
/// certificate and the further certificates to embed. The certificate's
/// public key says which algorithm; sign_sha256() must make a signature that
/// verifies under it (PKCS#1 v1.5 block for RSA, DER ECDSA-Sig-Value for EC).
/// Implementations throw pdfsign::Error with a message a user can act on.
class DigestSigner {
  public:
    virtual ~DigestSigner() = default;
    /// The signing certificate; owned by the signer, valid for its life.
    virtual X509* certificate() const = 0;
    /// Further certificates (intermediates, root), in the order they came.
    virtual std::vector<X509*> chain() const = 0;
    virtual SignatureAlgorithm algorithm() const = 0;
    virtual std::vector<unsigned char> sign_sha256(const Sha256Digest& digest) = 0;
};

/// The algorithm for the certificate's public key. Runs
/// check_signing_key() on it first, so an unsupported key throws the same
/// Error it does for a private key.
SignatureAlgorithm signature_algorithm_for(X509* certificate);

/// A raw ECDSA signature (r || s, each half the length) as the DER
/// ECDSA-Sig-Value CMS carries. Throws Error when `raw` is empty or odd.
std::vector<unsigned char> ecdsa_raw_to_der(const std::vector<unsigned char>& raw);

/// The software key of a Credential (PKCS#12 or key file).
class SoftwareSigner : public DigestSigner {
  public:
    /// Takes references to the credential's key and certificates. Throws
    /// Error when the key or the certificate is missing, or the key does not
    /// belong to the certificate.
    explicit SoftwareSigner(const Credential& credential);
    X509* certificate() const override { return certificate_.get(); }
    std::vector<X509*> chain() const override;
    SignatureAlgorithm algorithm() const override { return algorithm_; }
    std::vector<unsigned char> sign_sha256(const Sha256Digest& digest) override;

  private:
    EvpPkeyPtr key_;
    X509Ptr certificate_;
    std::vector<X509Ptr> chain_;
    SignatureAlgorithm algorithm_;
};

} // namespace pdfsign
