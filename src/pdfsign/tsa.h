// RFC 3161 time-stamp client: asks an authority for a token over a SHA-256
// imprint and checks the answer before anyone embeds it.
#pragma once

#include "pdfsign/cms.h"

#include <chrono>
#include <string>
#include <vector>

namespace pdfsign {

/// Sends a TimeStampReq (version 1, SHA-256 `imprint`, random 63-bit nonce,
/// certReq) to `url` over HTTP(S) and returns the DER of the granted token
/// (a ContentInfo with SignedData over TSTInfo). The reply must be HTTP 200, a
/// TimeStampResp with status granted or grantedWithMods, and a token whose
/// imprint and nonce match the request and whose signature verifies with the
/// certificate it carries (there is no store of authority roots to check
/// that certificate against). Throws pdfsign::Error whose message starts with
/// "Time-stamp authority" and says what went wrong.
std::vector<unsigned char> fetch_timestamp_token(const std::string& url, const Sha256Digest& imprint,
                                                 std::chrono::seconds timeout = std::chrono::seconds{30});

} // namespace pdfsign
