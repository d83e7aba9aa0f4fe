// Test support for CMS signatures and time stamps: loading the test PKI into
// a pdfsign::Credential, a real RFC 3161 authority on 127.0.0.1
// (tests/scripts/tsa_server.py behind `openssl ts -reply`), and a dead port.
#pragma once

#include "test_support.h"

#include "pdfsign/crypto/ossl.h"

#include <atomic>
#include <chrono>
#include <vector>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>

namespace testsupport {

/// The signing key, certificate and chain (intermediate, then root) of `pki`.
pdfsign::Credential load_credential(const TestPki& pki);

/// A PEM certificate file; throws when it cannot be read.
pdfsign::X509Ptr read_certificate(const std::filesystem::path& path);

/// The authority's keys: an EC P-256 root CA and under it the time-stamping
/// certificate (extendedKeyUsage critical timeStamping), plus the openssl
/// configuration with a [tsa] section. Made once per process.
struct TsaPki {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;  // PEM, the trust anchor for `openssl ts -verify -CAfile`
    std::filesystem::path tsa_cert; // PEM
    std::filesystem::path tsa_key;  // PEM
    std::filesystem::path config;   // openssl.cnf with the [tsa] section
    std::filesystem::path tls_cert; // self-signed, for 127.0.0.1: trusted by nobody
    std::filesystem::path tls_key;
};
const TsaPki& tsa_pki();

/// A helper process from tests/scripts that prints its port as its first
/// line and ends when its standard input closes (so a crashed test leaves
/// none behind).
struct ScriptServer {
    pid_t pid = -1;
    int stdin_fd = -1;
    int port = 0;
    /// Closes its standard input, ends it and waits for it.
    void stop() noexcept;
};

/// Starts `python3 ARGUMENTS...` and waits up to `wait` for the port line;
/// throws when none comes. Adds 127.0.0.1 to no_proxy when a proxy is set.
ScriptServer spawn_script_server(const std::vector<std::string>& arguments, std::chrono::seconds wait);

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
        Tls,          // Normal, over HTTPS with a self-signed certificate
    };

    explicit TsaServer(Mode mode = Mode::Normal);
    ~TsaServer();
    TsaServer(const TsaServer&) = delete;
    TsaServer& operator=(const TsaServer&) = delete;

    int port() const { return server_.port; }
    /// "http://127.0.0.1:PORT/" ("https://" for Mode::Tls)
    std::string url() const;

  private:
    void stop() noexcept;

    bool tls_ = false;
    ScriptServer server_;
};

/// A time-stamping unit: its certificate and key (PEM files), and the
/// certificates its tokens carry besides its own (its chain).
struct TsaUnit {
    std::filesystem::path cert;
    std::filesystem::path key;
    std::vector<std::filesystem::path> chain;
};

/// A time-stamp authority inside this process (one thread, 127.0.0.1,
/// ephemeral port) whose clock the test sets: every token it grants carries
/// `gen_time` as its time, and is otherwise a real token from OpenSSL's
/// TS_RESP_create_response, signed with tsa_pki()'s key, or `unit`'s.
class FixedClockTsa {
  public:
    explicit FixedClockTsa(std::time_t gen_time);
    FixedClockTsa(std::time_t gen_time, TsaUnit unit);
    ~FixedClockTsa();
    FixedClockTsa(const FixedClockTsa&) = delete;
    FixedClockTsa& operator=(const FixedClockTsa&) = delete;

    /// "http://127.0.0.1:PORT/"
    std::string url() const;
    /// Requests answered so far.
    int answered() const { return answered_.load(); }

  private:
    void serve() noexcept;

    std::time_t gen_time_;
    TsaUnit unit_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

/// What issue_certificate() puts into a certificate besides the subject.
struct CertificateRequest {
    std::string common_name = "Custom Signer";
    /// The certified key (PEM); empty: `pki`'s signing key.
    std::filesystem::path key;
    /// `openssl ca -startdate/-enddate` form, "YYYYMMDDHHMMSSZ"; an empty
    /// start means now, an empty end ten years on.
    std::string start_date;
    std::string end_date;
    /// openssl extension lines for the certificate.
    std::string extensions = "basicConstraints = critical, CA:FALSE\n"
                             "keyUsage = critical, digitalSignature, nonRepudiation\n";
};

/// A certificate for `request.key` or `pki`'s signing key, issued by its intermediate CA with
/// `openssl ca`, written as PEM into a new file under `dir`; returns its path.
std::filesystem::path issue_certificate(const TestPki& pki, const std::filesystem::path& dir,
                                        const CertificateRequest& request);

/// `time` in the form issue_certificate() takes ("YYYYMMDDHHMMSSZ").
std::string openssl_ca_date(std::time_t time);

/// A port on 127.0.0.1 where nothing listens (bound once, then released).
int dead_port();

} // namespace testsupport
