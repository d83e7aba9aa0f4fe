// Test support for CMS signatures and time stamps: loading the test PKI into
// a pdfsign::Credential, a real RFC 3161 authority on 127.0.0.1
// (tests/scripts/tsa_server.py behind `openssl ts -reply`), and a dead port.
#pragma once

#include "test_support.h"

#include "pdfsign/ossl.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testsupport {

/// The signing key, certificate and chain (intermediate, then root) of `pki`.
pdfsign::Credential load_credential(const TestPki& pki);

/// The authority's keys: an EC P-256 root CA and under it the time-stamping
/// certificate (extendedKeyUsage critical timeStamping), plus the openssl
/// configuration with a [tsa] section. Made once per process.
struct TsaPki {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;  // PEM, the trust anchor for `openssl ts -verify -CAfile`
    std::filesystem::path tsa_cert; // PEM
    std::filesystem::path tsa_key;  // PEM
    std::filesystem::path config;   // openssl.cnf with the [tsa] section
};
const TsaPki& tsa_pki();

/// A time-stamp authority listening on 127.0.0.1 on an ephemeral port, for
/// the life of the object. Each mode answers every POST the same way. It also
/// answers requests sent to it as an HTTP proxy (absolute URL in the request
/// line). Constructing one adds 127.0.0.1 to no_proxy when the environment
/// names a proxy, so a developer's proxy does not swallow the requests.
class TsaServer {
  public:
    enum class Mode {
        Normal,       // a granted response from `openssl ts -reply`
        Garbage,      // HTTP 200 with bytes that are not DER
        Http500,      // HTTP 500
        WrongImprint, // a valid token over another imprint (nonce kept)
        WrongNonce,   // a valid token for another nonce (imprint kept)
        BadSignature, // a granted response whose token signature is broken
        Reject,       // a TimeStampResp with status rejection, no token
        Huge,         // HTTP 200 with 2 MiB of bytes
        Redirect,     // 302 from / to /tsa, which answers as Normal
        Hang,         // reads the request and never answers
    };

    explicit TsaServer(Mode mode = Mode::Normal);
    ~TsaServer();
    TsaServer(const TsaServer&) = delete;
    TsaServer& operator=(const TsaServer&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:PORT/"
    std::string url() const;

  private:
    void stop() noexcept;

    pid_t pid_ = -1;
    int stdin_fd_ = -1; // closing it makes the server exit even if we crash
    int port_ = 0;
};

/// A port on 127.0.0.1 where nothing listens (bound once, then released).
int dead_port();

} // namespace testsupport
