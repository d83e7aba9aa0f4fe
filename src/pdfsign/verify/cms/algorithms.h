// What a SignerInfo's digestAlgorithm and signatureAlgorithm say, and the
// checks that they say one consistent thing: a hash that is a hash, the
// hash a signature algorithm names equal to it (RFC 8933), RSASSA-PSS
// parameters that agree with it (RFC 4055), EdDSA with the hash RFC 8419
// fixes. Without these a signature can be checked with other algorithms
// than the ones it claims.
#pragma once

#include "pdfsign/verify/result.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pdfsign::verify::cms {

enum class Scheme { RsaPkcs1, RsaPss, Ecdsa, EcdsaPlain, Dsa, Ed25519, Ed448 };

struct Algorithms {
    /// Ok; AlgorithmUnsupported (nothing known to check with); or
    /// AlgorithmsInconsistent (they contradict each other).
    Reason reason = Reason::Ok;
    std::string problem;            ///< English, when reason is not Ok
    const EVP_MD* md = nullptr;     ///< the digestAlgorithm; the signature's hash but for EdDSA
    Scheme scheme = Scheme::RsaPkcs1;
    int pss_salt_length = 0;        ///< for RsaPss
    std::string digest_name;        ///< "SHA-256", "SHAKE256"
    std::string signature_name;     ///< "RSA 2048", "RSA-PSS 3072", "ECDSA 256 (plain)", "Ed25519"
};

/// The hash a digestAlgorithm (encoded AlgorithmIdentifier) names; null
/// with `reason` and `problem` set when it names none: AlgorithmsInconsistent
/// for a signature or key algorithm in its place (sha256WithRSAEncryption),
/// AlgorithmUnsupported for an OID this build does not know.
const EVP_MD* digest_algorithm_hash(std::string_view digest_algorithm, Reason& reason, std::string& problem);

/// The hash a signature algorithm (OpenSSL NID or, for plain ECDSA, its
/// dotted OID) fixes; NID_undef for those that fix none (rsaEncryption,
/// id-ecPublicKey) and for EdDSA, which check_algorithms treats apart.
int implied_hash(int signature_nid, std::string_view dotted_oid);

/// Whether RSASSA-PSS `parameters` (the AlgorithmIdentifier's parameters,
/// RFC 4055 defaults when absent) use `md` for the message and for MGF1 and
/// trailer field 1; sets `salt_length`.
bool pss_parameters_consistent(const X509_ALGOR* signature_algorithm, const EVP_MD* md, int& salt_length,
                               std::string& problem);

/// Reads both algorithms of a SignerInfo and checks them against each other
/// and against the signer's `key`.
Algorithms check_algorithms(std::string_view digest_algorithm, std::string_view signature_algorithm, EVP_PKEY* key);

/// "SHA-256", "SHA3-256", "SHAKE256", ...
std::string hash_name(const EVP_MD* md);

/// Octets a digest with `md` gives: its size, or for the extendable-output
/// SHAKE functions the length RFC 8419 uses (SHAKE256: 64, SHAKE128: 32).
std::size_t hash_output_length(const EVP_MD* md);

} // namespace pdfsign::verify::cms
