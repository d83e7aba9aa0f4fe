#include "tsa_fixture.h"

#include <openssl/pem.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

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

pdfsign::X509Ptr read_cert(const fs::path& path) {
    pdfsign::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    pdfsign::X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        throw std::runtime_error("cannot read certificate " + path.string());
    return cert;
}

void openssl_in(const fs::path& dir, const std::string& args) {
    const CommandResult r = run_command("cd " + shell_quote(dir.string()) + " && openssl " + args);
    if (r.exit_code != 0)
        throw std::runtime_error("openssl " + args + " failed:\n" + r.err);
}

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

pdfsign::Credential load_credential(const TestPki& pki) {
    pdfsign::Credential c;
    pdfsign::BioPtr bio(BIO_new_file(pki.key_pem.c_str(), "r"));
    c.key.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!c.key)
        throw std::runtime_error("cannot read key " + pki.key_pem.string());
    c.certificate = read_cert(pki.cert_pem);
    c.chain.push_back(read_cert(pki.intermediate_cert));
    c.chain.push_back(read_cert(pki.root_cert));
    return c;
}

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
    openssl_in(d, "genpkey " + ec + " -out tsa_ca.key");
    openssl_in(d, "genpkey " + ec + " -out tsa.key");
    openssl_in(d, "req -config certs.cnf -new -x509 -sha256 -days 3650 -key tsa_ca.key"
                  " -subj '/O=Quillora Tests/CN=Quillora Test TSA Root' -extensions v3_ca"
                  " -set_serial 1 -out tsa_ca.pem");
    openssl_in(d, "req -config certs.cnf -new -sha256 -key tsa.key"
                  " -subj '/O=Quillora Tests/CN=Quillora Test TSA' -out tsa.csr");
    openssl_in(d, "x509 -req -sha256 -days 3650 -in tsa.csr -CA tsa_ca.pem -CAkey tsa_ca.key"
                  " -set_serial 2 -extfile certs.cnf -extensions v3_tsa -out tsa.pem");
    pki = TsaPki{d, d / "tsa_ca.pem", d / "tsa.pem", d / "tsa.key", d / "tsa.cnf"};
    dir = std::move(fresh);
    return pki;
}

TsaServer::TsaServer(Mode mode) {
    keep_loopback_off_the_proxy();
    const TsaPki& pki = tsa_pki();
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        throw_errno("pipe2");
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw_errno("pipe2");
    }

    const std::string script = std::string(QUILLORA_TEST_SCRIPTS) + "/tsa_server.py";
    const std::string config = pki.config.string();
    std::vector<std::string> args = {"python3", script, "--config", config, "--mode", mode_flag(mode)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0) {
        ::close(out[0]);
        ::close(stdin_fd_);
        errno = rc;
        throw_errno("posix_spawnp python3");
    }

    // The first line is the port; give a slow machine a generous while.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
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
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        port_ = 0;
    }
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("the test TSA did not start (first line: '" + line + "')");
    }
}

TsaServer::~TsaServer() { stop(); }

void TsaServer::stop() noexcept {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

std::string TsaServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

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
