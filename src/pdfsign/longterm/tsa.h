// RFC 3161 time-stamp client: asks an authority for a token over a SHA-256
// imprint and checks the answer before anyone embeds it.
#pragma once

#include "pdfsign/crypto/digest_signer.h"
#include "pdfsign/crypto/ossl.h"

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace pdfsign {

/// An account at a time-stamp authority, sent as HTTP Basic credentials
/// (only over https, or to 127.0.0.1). Empty user: no account.
/// The password is wiped whenever a copy goes away.
struct TsaAccount {
    std::string user;
    std::string password;

    TsaAccount() = default;
    TsaAccount(std::string u, std::string p) : user(std::move(u)), password(std::move(p)) {}
    TsaAccount(const TsaAccount&) = default;
    TsaAccount(TsaAccount&&) = default;
    TsaAccount& operator=(const TsaAccount&) = default;
    TsaAccount& operator=(TsaAccount&&) = default;
    ~TsaAccount() { secure_wipe(password); }
};

/// Sends a TimeStampReq (version 1, SHA-256 `imprint`, random 63-bit nonce,
/// certReq) to `url` over HTTP(S) and returns the DER of the granted token
/// (a ContentInfo with SignedData over TSTInfo). The reply must be HTTP 200, a
/// TimeStampResp with status granted or grantedWithMods, and a token whose
/// imprint and nonce match the request and whose signature verifies with the
/// certificate it carries (there is no store of authority roots to check
/// that certificate against). The token's time must pass
/// check_timestamp_time() against this computer's clock and
/// `signer_certificate` (when given). Throws pdfsign::Error whose message
/// starts with "Time-stamp authority" and says what went wrong.
std::vector<unsigned char> fetch_timestamp_token(const std::string& url, const Sha256Digest& imprint,
                                                 std::chrono::seconds timeout = std::chrono::seconds{30},
                                                 X509* signer_certificate = nullptr,
                                                 const TsaAccount& account = {});

/// How far a token's time may be from this computer's clock. Generous, so
/// that a user's wrong clock (time zone set as UTC, a day off) still lets
/// them sign; a token from another day is a replay or a broken authority.
inline constexpr std::chrono::hours TIMESTAMP_CLOCK_TOLERANCE{24};

/// Checks a token's genTime: within TIMESTAMP_CLOCK_TOLERANCE of `now`, and,
/// with `signer_certificate`, inside that certificate's validity period (a
/// time stamp taken after the certificate expired proves nothing). Throws
/// pdfsign::Error starting with "Time-stamp authority".
void check_timestamp_time(std::time_t gen_time, std::time_t now, X509* signer_certificate = nullptr);

} // namespace pdfsign
