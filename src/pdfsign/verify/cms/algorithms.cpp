/*
 * Judges the two algorithm identifiers of a SignerInfo and derives from them the hash, the
 * signature scheme, the PSS salt length and display names. check_algorithms drives the checks in
 * order: the digest, then the signature OID mapped to a Scheme, then EdDSA hashes, PSS parameters,
 * the hash the signature OID implies, and last the signer's key. The first failure sets reason and
 * problem and returns the Algorithms filled so far, so callers see which names were already known.
 * The anonymous helpers parse DER AlgorithmIdentifiers through OpenSSL and turn NIDs into names.
 */
#include "pdfsign/verify/cms/algorithms.h"

#include "pdfsign/crypto/ossl.h"

#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <memory>

namespace pdfsign::verify::cms {

namespace {

using AlgorPtr = std::unique_ptr<X509_ALGOR, OsslDeleter<X509_ALGOR, X509_ALGOR_free>>;
using PssPtr = std::unique_ptr<RSA_PSS_PARAMS, OsslDeleter<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>>;

// BSI TR-03111 ecdsa-plain-signatures.
constexpr std::string_view PLAIN_ECDSA = "0.4.0.127.0.7.1.1.4.1.";

// Returns null when the octets are not a DER AlgorithmIdentifier; the caller reports that as
// malformed.
AlgorPtr read_algorithm(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return AlgorPtr(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size())));
}

// The numeric OID form, used when OpenSSL has no name for it; a text longer than the buffer is cut
// to fit.
std::string dotted(const ASN1_OBJECT* obj) {
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, obj, 1);
    return text;
}

// A known OID gives OpenSSL's long name, an unknown one its dotted form.
std::string algorithm_name(const ASN1_OBJECT* obj) {
    const int nid = OBJ_obj2nid(obj);
    return nid != NID_undef ? OBJ_nid2ln(nid) : dotted(obj);
}

// A hash named by its own OID, not by an alias such as RSA-SHA256.
bool names_hash(int nid) {
    // OpenSSL returns a digest for signature OIDs too: for sha256WithRSAEncryption it gives
    // SHA-256, whose type is NID_sha256 and not the queried NID, so this is false.
    const EVP_MD* md = nid == NID_undef ? nullptr : EVP_get_digestbynid(nid);
    return md && EVP_MD_get_type(md) == nid;
}

// An absent AlgorithmIdentifier means SHA-1, the RFC 4055 default for both the PSS hash and the
// MGF1 hash.
int hash_of(const X509_ALGOR* alg) { return alg ? OBJ_obj2nid(alg->algorithm) : NID_sha1; }

// A null key has no base id and fits no scheme; RsaPss accepts a plain RSA key as well as an
// RSA-PSS one.
bool key_fits(Scheme scheme, EVP_PKEY* key) {
    const int type = key ? EVP_PKEY_get_base_id(key) : NID_undef;
    switch (scheme) {
    case Scheme::RsaPkcs1: return type == EVP_PKEY_RSA;
    case Scheme::RsaPss: return type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS;
    case Scheme::Ecdsa:
    case Scheme::EcdsaPlain: return type == EVP_PKEY_EC;
    case Scheme::Dsa: return type == EVP_PKEY_DSA;
    case Scheme::Ed25519: return type == EVP_PKEY_ED25519;
    case Scheme::Ed448: return type == EVP_PKEY_ED448;
    }
    return false;
}

// The key alone, while the algorithms are not (yet) known to fit.
std::string key_name(EVP_PKEY* key) {
    // Gives a name such as "RSA 2048" before any refusal can happen; check_algorithms replaces it
    // with scheme_name once the scheme is known.
    if (!key)
        return "unknown";
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_RSA_PSS: return "RSA-PSS " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_EC: return "ECDSA " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_ED25519: return "Ed25519";
    case EVP_PKEY_ED448: return "Ed448";
    default: return OBJ_nid2sn(EVP_PKEY_get_base_id(key));
    }
}

std::string scheme_name(Scheme scheme, EVP_PKEY* key) {
    // With no key the bit count is left out, for example "ECDSA (plain)"; the EdDSA names never
    // carry bits.
    const std::string bits = key ? " " + std::to_string(EVP_PKEY_get_bits(key)) : "";
    switch (scheme) {
    case Scheme::RsaPkcs1: return "RSA" + bits;
    case Scheme::RsaPss: return "RSA-PSS" + bits;
    case Scheme::Ecdsa: return "ECDSA" + bits;
    case Scheme::EcdsaPlain: return "ECDSA" + bits + " (plain)";
    case Scheme::Dsa: return "DSA" + bits;
    case Scheme::Ed25519: return "Ed25519";
    case Scheme::Ed448: return "Ed448";
    }
    return "unknown";
}

} // namespace

std::string hash_name(const EVP_MD* md) {
    // A null md is treated like NID_undef and gives "unknown"; a digest not listed falls back to
    // its short name.
    switch (md ? EVP_MD_get_type(md) : NID_undef) {
    case NID_md5: return "MD5";
    case NID_sha1: return "SHA-1";
    case NID_sha224: return "SHA-224";
    case NID_sha256: return "SHA-256";
    case NID_sha384: return "SHA-384";
    case NID_sha512: return "SHA-512";
    case NID_sha3_224: return "SHA3-224";
    case NID_sha3_256: return "SHA3-256";
    case NID_sha3_384: return "SHA3-384";
    case NID_sha3_512: return "SHA3-512";
    case NID_shake128: return "SHAKE128";
    case NID_shake256: return "SHAKE256";
    case NID_undef: return "unknown";
    default: return OBJ_nid2sn(EVP_MD_get_type(md));
    }
}

std::size_t hash_output_length(const EVP_MD* md) {
    // SHAKE has no fixed size of its own, so its length is set here and not taken from
    // EVP_MD_get_size.
    switch (EVP_MD_get_type(md)) {
    case NID_shake256: return 64;
    case NID_shake128: return 32;
    default: return static_cast<std::size_t>(EVP_MD_get_size(md));
    }
}

const EVP_MD* digest_algorithm_hash(std::string_view digest_algorithm, Reason& reason, std::string& problem) {
    const AlgorPtr alg = read_algorithm(digest_algorithm);
    if (!alg) {
        reason = Reason::AlgorithmsInconsistent;
        problem = "the digestAlgorithm is malformed";
        return nullptr;
    }
    const int nid = OBJ_obj2nid(alg->algorithm);
    // Only an OID that names a digest under its own NID is accepted as a hash.
    if (names_hash(nid))
        return EVP_get_digestbynid(nid);
    int hash = NID_undef, key = NID_undef;
    // A known signature OID, a digest alias, or a key algorithm in the digest's place is a
    // contradiction; an OID this build does not know at all is only unsupported.
    if (nid != NID_undef && (OBJ_find_sigid_algs(nid, &hash, &key) || EVP_get_digestbynid(nid) ||
                             EVP_PKEY_asn1_find(nullptr, nid))) {
        reason = Reason::AlgorithmsInconsistent;
        problem = "the digestAlgorithm is " + algorithm_name(alg->algorithm) + ", which is no hash algorithm";
    } else {
        reason = Reason::AlgorithmUnsupported;
        problem = "not supported: the hash algorithm " + dotted(alg->algorithm);
    }
    return nullptr;
}

int implied_hash(int signature_nid, std::string_view dotted_oid) {
    // Plain ECDSA OIDs are matched by their dotted prefix, and the last arc picks the hash:
    // "…4.1.3" gives SHA-256.
    if (dotted_oid.rfind(PLAIN_ECDSA, 0) == 0) {
        const std::string_view n = dotted_oid.substr(PLAIN_ECDSA.size());
        if (n == "1") return NID_sha1;
        if (n == "2") return NID_sha224;
        if (n == "3") return NID_sha256;
        if (n == "4") return NID_sha384;
        if (n == "5") return NID_sha512;
        if (n == "6") return NID_ripemd160;
        if (n == "8") return NID_sha3_224;
        if (n == "9") return NID_sha3_256;
        if (n == "10") return NID_sha3_384;
        if (n == "11") return NID_sha3_512;
        // An unlisted arc such as "7" gives NID_undef, which check_algorithms turns into
        // AlgorithmUnsupported for EcdsaPlain.
        return NID_undef;
    }
    int hash = NID_undef, key = NID_undef;
    // For a combined OID such as sha384WithRSAEncryption the lookup yields SHA-384; rsaEncryption
    // or id-ecPublicKey are no signature OIDs and yield NID_undef.
    if (signature_nid != NID_undef && OBJ_find_sigid_algs(signature_nid, &hash, &key))
        return hash;
    return NID_undef;
}

bool pss_parameters_consistent(const X509_ALGOR* signature_algorithm, const EVP_MD* md, int& salt_length,
                               std::string& problem) {
    PssPtr params;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, signature_algorithm);
    // Parameters that are present come as a SEQUENCE; an absent or NULL parameter means every RFC
    // 4055 default.
    if (type == V_ASN1_SEQUENCE) {
        const auto* seq = static_cast<const ASN1_STRING*>(value);
        const unsigned char* p = ASN1_STRING_get0_data(seq);
        params.reset(d2i_RSA_PSS_PARAMS(nullptr, &p, ASN1_STRING_length(seq)));
        if (!params) {
            problem = "the RSASSA-PSS parameters are malformed";
            return false;
        }
    } else if (type != V_ASN1_UNDEF && type != V_ASN1_NULL) {
        problem = "the RSASSA-PSS parameters are malformed";
        return false;
    }
    const int want = EVP_MD_get_type(md);
    // RFC 4055 defaults: SHA-1, MGF1 with SHA-1, salt 20, trailer 1.
    const int hash = hash_of(params ? params->hashAlgorithm : nullptr);
    // With parameters absent and a SHA-256 digestAlgorithm, hash_of gives SHA-1, so the check
    // fails here.
    if (hash != want) {
        problem = std::string("the RSASSA-PSS hash is ") + OBJ_nid2sn(hash) + ", the digestAlgorithm " + hash_name(md);
        return false;
    }
    int mgf_hash = NID_sha1;
    if (params && params->maskGenAlgorithm) {
        const X509_ALGOR* mgf = params->maskGenAlgorithm;
        AlgorPtr inner;
        int mgf_type = V_ASN1_UNDEF;
        const void* mgf_value = nullptr;
        X509_ALGOR_get0(nullptr, &mgf_type, &mgf_value, mgf);
        // The mask generation must be MGF1 and carry its hash as a SEQUENCE parameter; anything
        // else is refused before that parameter is read.
        if (OBJ_obj2nid(mgf->algorithm) != NID_mgf1 || mgf_type != V_ASN1_SEQUENCE) {
            problem = "the RSASSA-PSS mask generation is not MGF1";
            return false;
        }
        const auto* seq = static_cast<const ASN1_STRING*>(mgf_value);
        const unsigned char* p = ASN1_STRING_get0_data(seq);
        inner.reset(d2i_X509_ALGOR(nullptr, &p, ASN1_STRING_length(seq)));
        if (!inner) {
            problem = "the RSASSA-PSS MGF1 parameters are malformed";
            return false;
        }
        // The inner AlgorithmIdentifier names the MGF1 hash, which must equal the message hash as
        // well.
        mgf_hash = OBJ_obj2nid(inner->algorithm);
    }
    if (mgf_hash != want) {
        problem = std::string("the RSASSA-PSS MGF1 hash is ") + OBJ_nid2sn(mgf_hash) + ", the digestAlgorithm " +
                  hash_name(md);
        return false;
    }
    // A salt length of 20 is the default when the field is absent.
    salt_length = 20;
    if (params && params->saltLength)
        salt_length = static_cast<int>(ASN1_INTEGER_get(params->saltLength));
    // A negative or very large salt length is refused, so the caller always receives a value from
    // 0 to 1024.
    if (salt_length < 0 || salt_length > 1024) {
        problem = "the RSASSA-PSS salt length is out of range";
        return false;
    }
    // An absent trailer field defaults to 1 and passes.
    if (params && params->trailerField && ASN1_INTEGER_get(params->trailerField) != 1) {
        problem = "the RSASSA-PSS trailer field is not 1";
        return false;
    }
    return true;
}

Algorithms check_algorithms(std::string_view digest_algorithm, std::string_view signature_algorithm, EVP_PKEY* key) {
    Algorithms a;
    // Named from the key first, so even a refusal of the digest carries a signature name.
    a.signature_name = key_name(key);
    a.md = digest_algorithm_hash(digest_algorithm, a.reason, a.problem);
    a.digest_name = a.md ? hash_name(a.md) : "unknown";
    // Every refusal records its reason and returns a copy of the state so far, keeping md and the
    // names already set.
    auto refuse = [&](Reason reason, const std::string& problem) {
        a.reason = reason;
        a.problem = problem;
        return a;
    };
    // digest_algorithm_hash has already set reason and problem.
    if (!a.md)
        return a;
    const AlgorPtr alg = read_algorithm(signature_algorithm);
    if (!alg)
        return refuse(Reason::AlgorithmsInconsistent, "the signatureAlgorithm is malformed");
    const int nid = OBJ_obj2nid(alg->algorithm);
    const std::string oid = dotted(alg->algorithm);
    int hash = NID_undef, key_type = NID_undef;
    // Plain ECDSA is tested by dotted prefix before any NID. Bare key OIDs (rsaEncryption,
    // id-ecPublicKey, dsa) come next, and only then combined signature OIDs.
    if (oid.rfind(PLAIN_ECDSA, 0) == 0)
        a.scheme = Scheme::EcdsaPlain;
    else if (nid == NID_rsassaPss)
        a.scheme = Scheme::RsaPss;
    else if (nid == NID_ED25519)
        a.scheme = Scheme::Ed25519;
    else if (nid == NID_ED448)
        a.scheme = Scheme::Ed448;
    else if (nid == NID_rsaEncryption)
        a.scheme = Scheme::RsaPkcs1;
    else if (nid == NID_X9_62_id_ecPublicKey)
        a.scheme = Scheme::Ecdsa;
    else if (nid == NID_dsa)
        a.scheme = Scheme::Dsa;
    else if (nid != NID_undef && OBJ_find_sigid_algs(nid, &hash, &key_type) && key_type == NID_rsaEncryption)
        a.scheme = Scheme::RsaPkcs1;
    else if (key_type == NID_X9_62_id_ecPublicKey)
        a.scheme = Scheme::Ecdsa;
    else if (key_type == NID_dsa)
        a.scheme = Scheme::Dsa;
    else
        return refuse(Reason::AlgorithmUnsupported, "not supported: the signature algorithm " + algorithm_name(alg->algorithm));
    // Once the scheme is known, the name describes the scheme with the key's size rather than the
    // key alone.
    a.signature_name = scheme_name(a.scheme, key);

    const int md_type = EVP_MD_get_type(a.md);
    // EdDSA signs the message itself, so the digestAlgorithm must be the one hash RFC 8419 pairs
    // with each curve.
    if (a.scheme == Scheme::Ed25519 && md_type != NID_sha512)
        return refuse(Reason::AlgorithmsInconsistent, "an Ed25519 signature with " + a.digest_name + ", not SHA-512");
    if (a.scheme == Scheme::Ed448 && md_type != NID_shake256)
        return refuse(Reason::AlgorithmsInconsistent, "an Ed448 signature with " + a.digest_name + ", not SHAKE256");
    if (a.scheme == Scheme::RsaPss) {
        std::string problem;
        if (!pss_parameters_consistent(alg.get(), a.md, a.pss_salt_length, problem))
            return refuse(Reason::AlgorithmsInconsistent, problem);
    }
    // rsaEncryption and id-ecPublicKey imply no hash and skip the comparison below.
    const int implied = implied_hash(nid, oid);
    if (a.scheme == Scheme::EcdsaPlain && implied == NID_undef)
        return refuse(Reason::AlgorithmUnsupported, "not supported: the signature algorithm " + oid);
    // For example, sha256WithRSAEncryption with a SHA-384 digestAlgorithm is refused here as
    // inconsistent.
    if (implied != NID_undef && implied != md_type)
        return refuse(Reason::AlgorithmsInconsistent, "the signature algorithm " + algorithm_name(alg->algorithm) +
                                                          " names " + OBJ_nid2sn(implied) + ", the digestAlgorithm " +
                                                          a.digest_name);
    // The key is checked last, so a key mismatch is only reported when the algorithms agree with
    // each other.
    if (!key_fits(a.scheme, key))
        return refuse(Reason::AlgorithmsInconsistent,
                      "the signature algorithm " + algorithm_name(alg->algorithm) + " does not fit the signer's key");
    return a;
}

} // namespace pdfsign::verify::cms
