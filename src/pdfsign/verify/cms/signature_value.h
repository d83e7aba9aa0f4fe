// The signature value checked with exactly the algorithms the SignerInfo
// names (check_algorithms), never with ones OpenSSL would infer.
#pragma once

#include "pdfsign/verify/cms/algorithms.h"

#include <string_view>
#include <vector>

namespace pdfsign::verify::cms {

/// Whether `signature` by `key` verifies over `message` (the signed
/// attributes as signed, or the content itself): hashed with `a.md`, or
/// whole for EdDSA (RFC 8419, pure mode).
bool verify_signature_value(const Algorithms& a, EVP_PKEY* key, std::string_view message, std::string_view signature);

/// The same over a message already hashed with `a.md` (a signature without
/// signed attributes over a large signed range). Never true for EdDSA,
/// which signs the message itself.
bool verify_signature_over_digest(const Algorithms& a, EVP_PKEY* key, const std::vector<unsigned char>& digest,
                                  std::string_view signature);

} // namespace pdfsign::verify::cms
