/*
 * Runs test timestamp authorities on loopback. tsa_pki builds, once per process, a small EC CA, a
 * TSA signing certificate and a TLS certificate with the openssl command line. TsaServer starts a
 * Python script in a chosen misbehaviour mode and learns its port from the first line of the
 * script's output. FixedClockTsa is an in-process HTTP server on its own thread that answers each
 * request with a TimeStampResp signed at a fixed time. issue_certificate issues certificates with
 * chosen dates and extensions from a TestPki's intermediate CA, and dead_port yields a loopback
 * port with nothing listening.
 */
#include "tsa_fixture.h"

#include <openssl/pem.h>
#include <openssl/ts.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <strings.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The [req] section has prompt = no, so a [dn] section must be present even though every req call
// passes -subj. v3_ca is used for the self-signed root and v3_tsa for the signer, whose critical
// timeStamping usage a TSA certificate needs.
constexpr const char* TSA_CERT_CONFIG = R"([req]
distinguished_name = dn
prompt = no

[dn]
CN = unused

[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[v3_tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
)";

// Configuration for the script's --config. Every $dir path names a file that tsa_pki writes into
// the same folder, and the serial counter lives in tsaserial.
std::string tsa_config(const fs::path& dir) {
    return "[tsa]\n"
           "default_tsa = tsa_config1\n\n"
           "[tsa_config1]\n"
           "dir = " + dir.string() + "\n"
           "serial = $dir/tsaserial\n"
           "crypto_device = builtin\n"
           "signer_cert = $dir/tsa.pem\n"
           "certs = $dir/tsa_ca.pem\n"
           "signer_key = $dir/tsa.key\n"
           "signer_digest = sha256\n"
           "default_policy = 1.3.6.1.4.1.99999.1\n"
           "other_policies = 1.3.6.1.4.1.99999.2\n"
           "digests = sha256, sha384, sha512\n"
           "accuracy = secs:1\n"
           "clock_precision_digits = 0\n"
           "ordering = yes\n"
           "tsa_name = yes\n"
           "ess_cert_id_chain = no\n"
           "ess_cert_id_alg = sha256\n";
}

// Tls maps to "normal" because TLS is switched on by the separate --tls-cert and --tls-key
// arguments in the constructor. The return after the switch covers values outside the enumerators.
const char* mode_flag(TsaServer::Mode mode) {
    switch (mode) {
    case TsaServer::Mode::Normal: return "normal";
    case TsaServer::Mode::Garbage: return "garbage";
    case TsaServer::Mode::Http500: return "http500";
    case TsaServer::Mode::WrongImprint: return "wrong-imprint";
    case TsaServer::Mode::WrongNonce: return "wrong-nonce";
    case TsaServer::Mode::BadSignature: return "bad-signature";
    case TsaServer::Mode::Reject: return "reject";
    case TsaServer::Mode::Huge: return "huge";
    case TsaServer::Mode::Redirect: return "redirect";
    case TsaServer::Mode::Hang: return "hang";
    case TsaServer::Mode::Tls: return "normal";
    }
    return "normal";
}

void keep_loopback_off_the_proxy() {
    static std::once_flag once;
    std::call_once(once, [] {
        bool proxied = false;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            proxied = proxied || (std::getenv(name) && *std::getenv(name));
        if (!proxied)
            return;
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            const char* old = std::getenv(name);
            const std::string value = old && *old ? std::string(old) + ",127.0.0.1" : std::string("127.0.0.1");
            setenv(name, value.c_str(), 1);
        }
    });
}

} // namespace

pdfsign::X509Ptr read_certificate(const fs::path& path) {
    pdfsign::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    pdfsign::X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        throw std::runtime_error("cannot read certificate " + path.string());
    return cert;
}

// The key file is read as unencrypted PEM; the chain is ordered intermediate first, then root.
pdfsign::Credential load_credential(const TestPki& pki) {
    pdfsign::Credential c;
    pdfsign::BioPtr bio(BIO_new_file(pki.key_pem.c_str(), "r"));
    c.key.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!c.key)
        throw std::runtime_error("cannot read key " + pki.key_pem.string());
    c.certificate = read_certificate(pki.cert_pem);
    c.chain.push_back(read_certificate(pki.intermediate_cert));
    c.chain.push_back(read_certificate(pki.root_cert));
    return c;
}

// The statics and the mutex make the build happen once per process and only on one thread. dir is
// assigned last and acts as the "built" flag, so if run_openssl throws partway, the next call
// starts over in a fresh folder. The TempDir stays alive until exit, and with it the files the
// paths point to.
const TsaPki& tsa_pki() {
    static std::mutex mutex;
    static std::unique_ptr<TempDir> dir;
    static TsaPki pki;
    std::lock_guard lock(mutex);
    if (dir)
        return pki;
    auto fresh = std::make_unique<TempDir>();
    const fs::path& d = fresh->path();
    write_file(d / "certs.cnf", TSA_CERT_CONFIG);
    write_file(d / "tsa.cnf", tsa_config(d));
    write_file(d / "tsaserial", "01\n");
    const std::string ec = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
    run_openssl(d, "genpkey " + ec + " -out tsa_ca.key");
    run_openssl(d, "genpkey " + ec + " -out tsa.key");
    // The root is self-signed with serial 1. The TSA certificate is then made from a CSR signed by
    // that root with serial 2 and v3_tsa; both are valid for 3650 days.
    run_openssl(d, "req -config certs.cnf -new -x509 -sha256 -days 3650 -key tsa_ca.key"
                  " -subj '/O=Quillora Tests/CN=Quillora Test TSA Root' -extensions v3_ca"
                  " -set_serial 1 -out tsa_ca.pem");
    run_openssl(d, "req -config certs.cnf -new -sha256 -key tsa.key"
                  " -subj '/O=Quillora Tests/CN=Quillora Test TSA' -out tsa.csr");
    run_openssl(d, "x509 -req -sha256 -days 3650 -in tsa.csr -CA tsa_ca.pem -CAkey tsa_ca.key"
                  " -set_serial 2 -extfile certs.cnf -extensions v3_tsa -out tsa.pem");
    run_openssl(d, "req -config certs.cnf -new -x509 -sha256 -days 30"
                  " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout tls.key -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                  " -out tls.pem");
    // Aggregate initialisation is positional, so these paths follow TsaPki's member order.
    pki = TsaPki{d, d / "tsa_ca.pem", d / "tsa.pem", d / "tsa.key", d / "tsa.cnf", d / "tls.pem", d / "tls.key"};
    dir = std::move(fresh);
    return pki;
}

// The child gets the read end of in as standard input and the write end of out as standard output.
// O_CLOEXEC keeps the parent's other pipe ends out of the child, while dup2 gives the child plain
// descriptors 0 and 1.
ScriptServer spawn_script_server(const std::vector<std::string>& arguments, std::chrono::seconds wait) {
    keep_loopback_off_the_proxy();
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        throw_errno("pipe2");
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw_errno("pipe2");
    }
    // argv points into the strings of args, so args must stay unchanged until posix_spawnp
    // returns; posix_spawnp looks up python3 on PATH.
    std::vector<std::string> args = {"python3"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ScriptServer server;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawnp(&server.pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent closed its copy of the child's stdout end above, so if the child dies before
    // printing a port, read returns 0 instead of blocking until the deadline.
    server.stdin_fd = in[1];
    if (rc != 0) {
        ::close(out[0]);
        ::close(server.stdin_fd);
        // posix_spawnp reports failure through its return value, not errno, so the code is copied
        // into errno for throw_errno.
        errno = rc;
        throw_errno("posix_spawnp python3");
    }

    // The first line is the port; give a slow machine a generous while.
    std::string line;
    // Reads in chunks of up to 64 bytes until a newline arrives, so text after the first line may
    // also be appended. stoi stops at the first non-digit, so "8123\nready" gives 8123.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        // The remaining time is recomputed on each pass, so all the polls together never wait
        // longer than wait; a timeout or poll error ends the loop.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    try {
        server.port = std::stoi(line);
    } catch (const std::exception&) {
        server.port = 0;
    }
    // stoi throws on a line without leading digits, which is turned into port 0. Either way the
    // child is stopped before throwing, so a failed start leaves no process behind.
    if (server.port <= 0) {
        server.stop();
        throw std::runtime_error("the test server " + arguments.front() + " did not start (first line: '" + line + "')");
    }
    return server;
}

// Each resource is reset to -1 after release, so a second call, for example from a destructor
// after an explicit stop, does nothing. waitpid is retried on EINTR so the child is always reaped.
void ScriptServer::stop() noexcept {
    if (stdin_fd >= 0) {
        ::close(stdin_fd);
        stdin_fd = -1;
    }
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}

TsaServer::TsaServer(Mode mode) {
    const TsaPki& pki = tsa_pki();
    // The script is looked up under the directory named by QUILLORA_TEST_SCRIPTS, and the server
    // gets up to 20 seconds to print its port.
    const std::string script = std::string(QUILLORA_TEST_SCRIPTS) + "/tsa_server.py";
    std::vector<std::string> args = {script, "--config", pki.config.string(), "--mode", mode_flag(mode)};
    tls_ = mode == Mode::Tls;
    if (tls_)
        args.insert(args.end(), {"--tls-cert", pki.tls_cert.string(), "--tls-key", pki.tls_key.string()});
    server_ = spawn_script_server(args, std::chrono::seconds(20));
}

TsaServer::~TsaServer() { stop(); }

void TsaServer::stop() noexcept { server_.stop(); }

std::string TsaServer::url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_.port) + "/";
}

// ---------------------------------------------------------------------------
// FixedClockTsa

namespace {

using TsRespCtxPtr = std::unique_ptr<TS_RESP_CTX, pdfsign::OsslDeleter<TS_RESP_CTX, TS_RESP_CTX_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, pdfsign::OsslDeleter<TS_RESP, TS_RESP_free>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, pdfsign::OsslDeleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

// sk_X509_free releases only the stack; the certificates in it remain owned by the chain vector's
// X509Ptrs.
void sk_X509_free_shallow(STACK_OF(X509) * s) { sk_X509_free(s); }

// Time callback for TS_RESP_CTX. data points at the fixed time_t, microseconds are always 0, and
// returning 1 reports success.
int fixed_time(TS_RESP_CTX*, void* data, long* sec, long* usec) {
    *sec = static_cast<long>(*static_cast<const std::time_t*>(data));
    *usec = 0;
    return 1;
}

// The DER of a TimeStampResp for `query`, made the way an authority makes it.
std::string timestamp_response(const std::string& query, std::time_t* gen_time, const TsaUnit& unit) {
    // An unreadable certificate makes read_certificate throw, which serve catches. A missing key,
    // context or policy instead gives an empty result, which serve answers with 400. The default
    // policy OID matches default_policy in tsa_config, and only SHA-256 is added as an accepted
    // imprint digest.
    pdfsign::X509Ptr cert = read_certificate(unit.cert);
    pdfsign::BioPtr key_bio(BIO_new_file(unit.key.c_str(), "r"));
    pdfsign::EvpPkeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
    TsRespCtxPtr ctx(TS_RESP_CTX_new());
    Asn1ObjectPtr policy(OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1));
    if (!key || !ctx || !policy)
        return {};
    TS_RESP_CTX_set_signer_cert(ctx.get(), cert.get());
    TS_RESP_CTX_set_signer_key(ctx.get(), key.get());
    TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_sha256());
    TS_RESP_CTX_set_ess_cert_id_digest(ctx.get(), EVP_sha256());
    TS_RESP_CTX_set_def_policy(ctx.get(), policy.get());
    TS_RESP_CTX_add_md(ctx.get(), EVP_sha256());
    // gen_time points at FixedClockTsa::gen_time_, which outlives this context because the context
    // is local to the call.
    TS_RESP_CTX_set_time_cb(ctx.get(), fixed_time, gen_time);
    std::vector<pdfsign::X509Ptr> chain;
    for (const auto& c : unit.chain)
        chain.push_back(read_certificate(c));
    std::unique_ptr<STACK_OF(X509), decltype(&sk_X509_free_shallow)> extra(sk_X509_new_null(), sk_X509_free_shallow);
    for (const auto& c : chain)
        sk_X509_push(extra.get(), c.get());
    // Extra certificates go into the response only when the unit lists some; the one-argument
    // FixedClockTsa constructor passes none.
    if (!chain.empty())
        TS_RESP_CTX_set_certs(ctx.get(), extra.get());
    pdfsign::BioPtr in(BIO_new_mem_buf(query.data(), static_cast<int>(query.size())));
    TsRespPtr resp(in ? TS_RESP_create_response(ctx.get(), in.get()) : nullptr);
    unsigned char* der = nullptr;
    const int len = resp ? i2d_TS_RESP(resp.get(), &der) : 0;
    // OsslBytes takes ownership of the buffer that i2d_TS_RESP allocated, so it is freed after
    // being copied. A failed parse or encoding (len <= 0) gives an empty string.
    pdfsign::OsslBytes owned(der);
    return len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)) : std::string();
}

// send may write only part of the data, so it loops until all bytes are sent. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one HTTP request (headers, then Content-Length bytes of body).
bool read_request(int fd, std::string& body) {
    // Reads until the blank line, then until Content-Length body bytes have arrived. A request
    // without the header gets an empty body, and the method and path are ignored. The read fails
    // after more than 1 MiB is buffered, after 10 seconds without data, or when the peer closes
    // early.
    std::string data;
    std::size_t header_end = std::string::npos;
    std::size_t content_length = 0;
    char buf[4096];
    for (;;) {
        if (header_end == std::string::npos) {
            header_end = data.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                // at is the CRLF that ends the previous line, so at + 2 is the start of a header
                // line. The request line at offset 0 is never tested, and the loop stops at the
                // CRLF that begins the blank line. If the header appears twice, the later value
                // wins.
                for (std::size_t at = data.find("\r\n"); at < header_end; at = data.find("\r\n", at + 2)) {
                    constexpr const char name[] = "content-length:";
                    if (strncasecmp(data.c_str() + at + 2, name, sizeof name - 1) == 0)
                        content_length = std::strtoul(data.c_str() + at + 2 + sizeof name - 1, nullptr, 10);
                }
                // header_end now indexes the first body byte; for "POST /
                // HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde" the body is "abcde".
                header_end += 4;
            }
        }
        if (header_end != std::string::npos && data.size() >= header_end + content_length) {
            body = data.substr(header_end, content_length);
            return true;
        }
        if (data.size() > (1u << 20))
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

// Uses the shared TSA certificate and key, with no extra certificates.
FixedClockTsa::FixedClockTsa(std::time_t gen_time)
    : FixedClockTsa(gen_time, TsaUnit{tsa_pki().tsa_cert, tsa_pki().tsa_key, {}}) {}

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back. Any
// failure closes the socket and is reported as "bind". The thread starts last, after every member
// serve reads has been set.
FixedClockTsa::FixedClockTsa(std::time_t gen_time, TsaUnit unit) : gen_time_(gen_time), unit_(std::move(unit)) {
    keep_loopback_off_the_proxy();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw_errno("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listen_fd_);
        throw_errno("bind");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// serve sees stopping_ within one 50 ms poll. The join must come before the close so the thread
// never polls a closed or reused descriptor.
FixedClockTsa::~FixedClockTsa() {
    stopping_ = true;
    thread_.join();
    ::close(listen_fd_);
}

std::string FixedClockTsa::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Handles one connection at a time, synchronously: accept, read, reply with Connection: close,
// then close. A failed read closes the connection without any answer.
void FixedClockTsa::serve() noexcept {
    try {
        while (!stopping_) {
            // Short polls, so that the destructor never waits long.
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string query;
            if (read_request(fd, query)) {
                const std::string reply = timestamp_response(query, &gen_time_, unit_);
                // An empty reply means the response could not be made, and it is sent as a 400
                // with an empty body.
                const std::string head = reply.empty() ? "HTTP/1.1 400 Bad Request\r\n" : "HTTP/1.1 200 OK\r\n";
                // Counted before the client can see the answer.
                ++answered_;
                send_all(fd, head + "Content-Type: application/timestamp-reply\r\nContent-Length: " +
                                 std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
            }
            ::close(fd);
        }
    } catch (...) {
        // A test thread must not take the process down; the client sees a
        // closed connection.
    }
}

// ---------------------------------------------------------------------------
// Certificates with chosen dates and extensions

std::string openssl_ca_date(std::time_t time) {
    // The format taken by openssl ca -startdate and -enddate; for example, 0 gives
    // "19700101000000Z".
    std::tm tm{};
    gmtime_r(&time, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    return buf;
}

fs::path issue_certificate(const TestPki& pki, const fs::path& dir, const CertificateRequest& request) {
    // Each call gets its own subfolder issued-N, so repeated or concurrent calls with the same dir
    // never share index.txt or serial.
    static std::atomic<int> counter{0};
    const fs::path d = dir / ("issued-" + std::to_string(++counter));
    fs::create_directories(d);
    // The request's extension lines become the [ext] section. copy_extensions = none drops
    // anything in the CSR, and policy_any requires only a commonName.
    write_file(d / "ca.cnf", "[ca]\ndefault_ca = test_ca\n\n"
                             "[test_ca]\ndir = .\ndatabase = index.txt\nnew_certs_dir = .\n"
                             "serial = serial\ndefault_md = sha256\npolicy = policy_any\n"
                             "unique_subject = no\ncopy_extensions = none\n\n"
                             "[policy_any]\ncommonName = supplied\norganizationName = optional\n\n"
                             "[req]\ndistinguished_name = dn\nprompt = no\nutf8 = yes\n"
                             "string_mask = utf8only\n\n[dn]\nCN = unused\n\n"
                             "[ext]\n" + request.extensions);
    write_file(d / "index.txt", "");
    write_file(d / "serial", "1000\n");
    // The CSR uses request.key when it is set, otherwise the pki's signing key. The organisation
    // is fixed, and the CN comes from the request as UTF-8.
    run_openssl(d, "req -config ca.cnf -utf8 -new -key " +
                      shell_quote((request.key.empty() ? pki.key_pem : request.key).string()) + " -subj " +
                      shell_quote("/O=Quillora Tests/CN=" + request.common_name) + " -out cert.csr");
    // A start date is added only when given. The end is -enddate when given, otherwise -days 3650;
    // start "X" with no end gives " -startdate X -days 3650".
    std::string dates = request.start_date.empty() ? std::string() : " -startdate " + request.start_date;
    dates += request.end_date.empty() ? std::string(" -days 3650") : " -enddate " + request.end_date;
    // Signed by the pki's intermediate certificate with intermediate.key from the pki folder;
    // -batch suppresses openssl's confirmation prompts.
    run_openssl(d, "ca -config ca.cnf -batch -notext -utf8 -cert " +
                      shell_quote(pki.intermediate_cert.string()) + " -keyfile " +
                      shell_quote((pki.dir / "intermediate.key").string()) + " -in cert.csr -out cert.pem" +
                      dates + " -extensions ext");
    return d / "cert.pem";
}

// Binds an ephemeral loopback port to learn a free number and then closes the socket without
// listening, so a connection to the returned port is refused.
int dead_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw_errno("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw_errno("bind");
    }
    ::close(fd); // never listened on, and now released: connecting is refused
    return ntohs(addr.sin_port);
}

} // namespace testsupport
