// Integrity of one signature's CMS: our own digest of the signed bytes
// against the signed one, the signature over the signed attributes, and the
// attributes that bind it (content-type, signing certificate). Also reads
// RFC 3161 tokens, for signature and document time stamps.
#pragma once

#include "pdfsign/crypto/ossl.h"
#include "pdfsign/verify/byte_range.h"
#include "pdfsign/verify/result.h"

#include <openssl/ts.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pdfsign::verify {

using X509CrlPtr = std::unique_ptr<X509_CRL, OsslDeleter<X509_CRL, X509_CRL_free>>;

/// Hashes [0, a) and [b, b+c) of `file` with `md` in one pass, in chunks.
std::vector<unsigned char> digest_ranges(const InputFile& file, const ByteRange& range, const EVP_MD* md);

/// The same digests for several ranges of one file, the bytes they begin
/// with alike hashed once: every signature of a document covers its start,
/// so the bytes before the first signature are not hashed again for each.
class RangeDigests {
  public:
    /// `file` must outlive this.
    explicit RangeDigests(const InputFile& file) : file_(file) {}
    /// What digest_ranges(file, range, md) gives.
    std::vector<unsigned char> digest(const ByteRange& range, const EVP_MD* md);

  private:
    const InputFile& file_;
    /// The state after hashing [0, length), by (algorithm, length).
    std::map<std::pair<int, std::uint64_t>, EvpMdCtxPtr> prefixes_;
};

/// What a token says, once its own signature is checked.
struct TokenFacts {
    bool readable = false;
    bool signature_ok = false;   ///< the token's signature verifies with its signer certificate
    bool imprint_ok = false;     ///< it covers the bytes it should
    std::time_t gen_time = 0;
    X509Ptr authority;           ///< the certificate that signed it
    std::vector<X509Ptr> certificates;
    std::string problem;         ///< English; empty when all holds
};

/// Reads an RFC 3161 token (DER ContentInfo) and checks its signature and
/// that its imprint is the hash of `imprinted` (for a signature time stamp:
/// the signature value), or of the byte range of `file` when `imprinted` is
/// null (a document time stamp).
TokenFacts check_token(const std::string& der, const std::string* imprinted, const InputFile* file,
                       const ByteRange* range, RangeDigests* digests = nullptr);

struct CmsFacts {
    bool readable = false;
    bool digest_ok = false;
    bool signature_ok = false;
    bool attributes_ok = false;  ///< content-type id-data and the ESS signing certificate match
    bool has_signing_certificate_v2 = false;
    bool has_content_type = false;
    bool weak = false;           ///< SHA-1, or an RSA key below 2048 bits
    Reason reason = Reason::Ok;  ///< the first integrity failure
    std::string problem;         ///< English
    /// Findings that leave the signature valid (not PAdES baseline), English.
    std::vector<std::pair<Reason, std::string>> notes;
    std::string digest_algorithm, signature_algorithm;
    X509Ptr signer;
    std::vector<X509Ptr> certificates; ///< every certificate the CMS carries
    std::vector<X509CrlPtr> crls;      ///< CRLs it carries (CMS and Adobe's revocation attribute)
    std::vector<std::vector<unsigned char>> ocsp_responses; ///< from Adobe's revocation attribute
    std::optional<std::time_t> signing_time; ///< the signing-time attribute, as claimed
    std::optional<TokenFacts> timestamp;     ///< the signature time-stamp token, checked
};

/// Checks a PAdES / PKCS#7 signature over `range` of `file`: for
/// `sub_filter` adbe.pkcs7.sha1 the SHA-1 it carries, for any other a
/// detached CMS. With `digests` (over `file`), the range is hashed through
/// it. Each reading and strict check is a function of verify/cms/.
CmsFacts check_cms(const InputFile& file, const ByteRange& range, const std::string& der,
                   const std::string& sub_filter, RangeDigests* digests = nullptr);

} // namespace pdfsign::verify
