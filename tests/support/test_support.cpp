/*
 * Test helpers for temporary directories, shell commands with captured output, dynamic-loader
 * output parsing, shell quoting, whole-file reads and writes, and a three-level openssl PKI (root,
 * intermediate, signer). Commands run through run_command, which spawns /bin/sh -c; run_openssl
 * and the PKI builder sit on top of it and throw on failure. test_pki builds each (key type,
 * common name) PKI once per process and keeps it in a static cache. Its returned reference and
 * file paths therefore stay valid until exit.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Passed to posix_spawn so the child inherits the current environment, including variables set at
// run time such as SOFTHSM2_CONF.
extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Reads errno when it throws. Callers whose failing call reports its error some other way set
// errno first, as the posix_spawn branch does.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

// ---------------------------------------------------------------------------
// TempDir

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory atomically with mode
    // 0700.
    std::string pattern = (fs::temp_directory_path() / "quillora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw_errno("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec); // a destructor must not throw; leftovers are harmless
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// Owns both pipe ends. O_CLOEXEC keeps the originals out of the child, so only the dup2 copies on
// fds 1 and 2 hold the write ends there.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0)
            throw_errno("pipe2");
    }
    ~Pipe() { close_all(); }
    // Marks a closed end as -1, so closing it again and the destructor are harmless.
    void close_end(int i) {
        if (fd[i] >= 0) {
            ::close(fd[i]);
            fd[i] = -1;
        }
    }
    void close_all() {
        close_end(0);
        close_end(1);
    }
};

} // namespace

// With empty input the command reads /dev/null. Otherwise printf feeds the text plus one newline
// through a pipe, so "1234" arrives as "1234\n".
CommandResult run_command_with_input(const std::string& command, const std::string& stdin_text) {
    if (stdin_text.empty())
        return run_command(command + " </dev/null");
    return run_command("printf '%s\\n' " + shell_quote(stdin_text) + " | " + command);
}

CommandResult run_command(const std::string& command) {
    Pipe out, err;

    // posix_spawn rather than fork: the test binary may have threads (gtest,
    // OpenSSL, curl), and spawn is safe there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The shell's stdin is /dev/null, so a command that reads stdin sees EOF instead of waiting on
    // the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, which is why errno is set by
    // hand before throwing.
    int rc =
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        throw_errno("posix_spawn /bin/sh");
    }
    // The parent must drop its write ends; otherwise read never returns 0 and the loop below never
    // ends.
    out.close_end(1);
    err.close_end(1);

    // Read both streams together so a chatty child cannot block on a full pipe.
    CommandResult result;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("poll");
        }
        for (int i = 0; i < 2; ++i) {
            // Skips finished streams. A hangup without data still sets revents, and the read then
            // returns 0, which closes the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw_errno("waitpid");
    }
    // Follows the shell convention: a child killed by signal N reports 128+N, so SIGKILL (9) gives
    // 137.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> loaded_objects(const std::string& loader_output) {
    // "   4711:\tfile=libqpdf.so.29 [0];  needed by ./x [0]", and
    // "file=/path/to/module.so [0];  dynamically loaded by ..." for dlopen.
    static const std::regex line(R"(file=(\S+) \[[0-9]+\];  (needed|dynamically loaded) by)");
    std::vector<std::string> objects;
    // Collects capture group 1, the object path exactly as printed, in output order and keeping
    // duplicates.
    for (std::sregex_iterator it(loader_output.begin(), loader_output.end(), line), end; it != end; ++it)
        objects.push_back((*it)[1]);
    return objects;
}

bool loads(const std::vector<std::string>& objects, const std::string& prefix) {
    return std::any_of(objects.begin(), objects.end(), [&](const std::string& object) {
        // Only the file name is tested, with rfind(prefix, 0) == 0 as a starts-with check, so
        // "libqpdf" matches "/usr/lib/libqpdf.so.29".
        return fs::path(object).filename().string().rfind(prefix, 0) == 0;
    });
}

// Single quotes stop every shell expansion. An embedded quote closes the string, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'. An empty value gives ''.
std::string shell_quote(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

void run_openssl(const fs::path& dir, const std::string& args) {
    // The cd happens inside the child shell, so relative names in args resolve in dir while the
    // test's own working directory stays unchanged.
    const CommandResult r = run_command("cd " + shell_quote(dir.string()) + " && openssl " + args);
    if (r.exit_code != 0)
        throw std::runtime_error("openssl failed (" + std::to_string(r.exit_code) + "): " + args +
                                 "\n" + r.err);
}

// ---------------------------------------------------------------------------
// Files

std::string read_file(const fs::path& path) {
    // Binary mode, so bytes come back untranslated; this matters for DER and PDF data.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    return std::move(contents).str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer. The check after it catches write errors that only show up at the
    // flush.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// ---------------------------------------------------------------------------
// Test PKI

namespace {

// Our own configuration, so the system's openssl.cnf cannot add or veto
// extensions.
constexpr const char* PKI_CONFIG = R"([req]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
prompt = no

[dn]
CN = unused

[v3_root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[v3_intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[v3_signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
)";

std::string keygen_options(KeyType type) {
    switch (type) {
    case KeyType::Rsa2048:
        return "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
    case KeyType::Rsa4096:
        return "-algorithm RSA -pkeyopt rsa_keygen_bits:4096";
    case KeyType::EcP256:
        return "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
    case KeyType::EcP384:
        return "-algorithm EC -pkeyopt ec_paramgen_curve:P-384";
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

bool is_rsa(KeyType type) {
    return type == KeyType::Rsa2048 || type == KeyType::Rsa4096;
}

// Escapes a value for openssl's -subj syntax, where '/' separates RDNs and
// '+' joins multi-valued ones.
std::string subj_value(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        if (c == '/' || c == '+' || c == '\\' || c == '=')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Keeps the TempDir alive next to the TestPki whose paths point into it.
struct PkiEntry {
    std::unique_ptr<TempDir> dir;
    TestPki pki;
};

void make_pki(TestPki& pki, KeyType type) {
    const fs::path& d = pki.dir;
    // Quoted after adding the prefix, so a password containing spaces reaches openssl as one
    // argument.
    const std::string pass = shell_quote("pass:" + pki.password);
    write_file(d / "pki.cnf", PKI_CONFIG);

    // The CAs use the same family as the signer so that an RSA chain stays
    // all-RSA (and an EC one all-EC); CA keys stay at the small size for speed.
    const KeyType ca_type = is_rsa(type) ? KeyType::Rsa2048 : KeyType::EcP256;
    // Key generation comes first. Then the root is self-signed with serial 1, the intermediate is
    // signed by the root with serial 2, and the signer is signed by the intermediate with serial
    // 3.
    run_openssl(d, "genpkey " + keygen_options(ca_type) + " -out root.key");
    run_openssl(d, "genpkey " + keygen_options(ca_type) + " -out intermediate.key");
    run_openssl(d, "genpkey " + keygen_options(type) + " -out signer.key.pem");

    run_openssl(d, "req -config pki.cnf -utf8 -new -x509 -sha256 -days 3650 -key root.key"
               " -subj '/C=CZ/O=Quillora Tests/CN=Quillora Test Root CA'"
               " -extensions v3_root -set_serial 1 -out root.pem");
    run_openssl(d, "req -config pki.cnf -utf8 -new -sha256 -key intermediate.key"
               " -subj '/C=CZ/O=Quillora Tests/CN=Quillora Test Intermediate CA'"
               " -out intermediate.csr");
    // v3_intermediate sets pathlen:0, so this CA may sign only end-entity certificates such as the
    // signer.
    run_openssl(d, "x509 -req -sha256 -days 3650 -in intermediate.csr -CA root.pem -CAkey root.key"
               " -set_serial 2 -extfile pki.cnf -extensions v3_intermediate -out intermediate.pem");

    // The common name is escaped for -subj first and the whole subject is shell-quoted afterwards.
    const std::string subject = "/C=CZ/O=Quillora Tests/CN=" + subj_value(pki.common_name);
    run_openssl(d, "req -config pki.cnf -utf8 -new -sha256 -key signer.key.pem -subj " +
                   shell_quote(subject) + " -out signer.csr");
    run_openssl(d, "x509 -req -sha256 -days 3650 -in signer.csr -CA intermediate.pem"
               " -CAkey intermediate.key -set_serial 3 -extfile pki.cnf -extensions v3_signer"
               " -out signer.pem");

    run_openssl(d, "x509 -in signer.pem -outform DER -out signer.der");
    run_openssl(d, "pkey -in signer.key.pem -outform DER -out signer.key.der");
    // The encrypted PKCS#8 copy uses the same password as the PKCS#12 file.
    run_openssl(d, "pkcs8 -topk8 -v2 aes-256-cbc -in signer.key.pem -passout " + pass +
                   " -out signer.key.enc.pem");
    // The chain lists the intermediate first and then the root.
    write_file(d / "chain.pem", read_file(d / "intermediate.pem") + read_file(d / "root.pem"));
    run_openssl(d, "pkcs12 -export -inkey signer.key.pem -in signer.pem -certfile chain.pem -passout " +
                   pass + " -out signer.p12");

    pki.root_cert = d / "root.pem";
    pki.intermediate_cert = d / "intermediate.pem";
    pki.cert_pem = d / "signer.pem";
    pki.cert_der = d / "signer.der";
    pki.key_pem = d / "signer.key.pem";
    pki.key_pem_encrypted = d / "signer.key.enc.pem";
    pki.key_der = d / "signer.key.der";
    pki.p12 = d / "signer.p12";
    pki.chain_pem = d / "chain.pem";
}

} // namespace

const TestPki& test_pki(KeyType type, const std::string& common_name) {
    // One lock over generation too: tests are single-threaded, and this keeps
    // two threads from making the same PKI twice.
    static std::mutex mutex;
    static std::map<std::pair<KeyType, std::string>, std::unique_ptr<PkiEntry>> cache;

    std::lock_guard lock(mutex);
    // operator[] inserts an empty slot on first use. If make_pki throws, the slot stays empty, the
    // half-built entry and its directory are destroyed, and a later call tries again.
    auto& slot = cache[{type, common_name}];
    if (!slot) {
        auto entry = std::make_unique<PkiEntry>();
        entry->dir = std::make_unique<TempDir>();
        entry->pki.dir = entry->dir->path();
        entry->pki.common_name = common_name;
        make_pki(entry->pki, type);
        // Stored only after generation succeeds, so a filled slot always holds a complete PKI.
        slot = std::move(entry);
    }
    return slot->pki;
}

} // namespace testsupport
