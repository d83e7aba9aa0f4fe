// CMS (CAdES detached, PAdES baseline) signatures over a precomputed
// document digest, optionally time-stamped by an RFC 3161 authority.
#pragma once

#include "pdfsign/ossl.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pdfsign {

using Sha256Digest = std::array<unsigned char, 32>;

struct CmsOptions {
    /// RFC 3161 endpoint (http:// or https://); nullopt: no time stamp.
    std::optional<std::string> tsa_url;
    /// Whole-exchange time-out of the time-stamp request.
    std::chrono::seconds tsa_timeout{30};
};

/// Builds a DER-encoded CMS SignedData, detached, SHA-256, one SignerInfo with
/// the signed attributes content-type, message-digest (= `document_digest`)
/// and signing-certificate-v2 and no signing-time; the certificates are the
/// signer's and `credential.chain`. With a TSA, the token over the signature
/// value is checked (status, nonce, imprint, token signature) and embedded as
/// the id-aa-signatureTimeStampToken unsigned attribute.
/// Throws pdfsign::Error with a message naming what went wrong.
std::vector<unsigned char> sign_digest(const Credential& credential,
                                       const Sha256Digest& document_digest,
                                       const CmsOptions& options = {});

/// An upper bound of the DER size sign_digest() will produce for this
/// credential, time-stamp token allowance included when `with_timestamp`.
std::size_t estimate_cms_size(const Credential& credential, bool with_timestamp);

} // namespace pdfsign
