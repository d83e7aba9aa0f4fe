// Plain ECDSA signatures (BSI TR-03111, written by German signature
// cards): the value is r‖s, each as many octets as the curve's order,
// where X9.62 writes a DER SEQUENCE of two INTEGERs.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

namespace pdfsign::verify::cms {

/// `plain` (r‖s of 2·⌈bits(n)/8⌉ octets for the order n of `key`'s curve)
/// as the DER ECDSA-Sig-Value; nullopt when its length is not that.
std::optional<std::string> plain_ecdsa_to_der(std::string_view plain, EVP_PKEY* key);

} // namespace pdfsign::verify::cms
