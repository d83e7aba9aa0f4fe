// Helpers shared by the tests: temporary folders, running commands, and test
// certificates made with the openssl command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exit_code = -1;
    std::string out; // standard output
    std::string err; // standard error
};

/// Runs `command` through /bin/sh -c and collects its output.
CommandResult run_command(const std::string& command);

/// Runs `command` with `stdin_text` and a newline on its standard input
/// (none: /dev/null), as a user piping a password in would.
CommandResult run_command_with_input(const std::string& command, const std::string& stdin_text);

/// The shared objects a process loaded, from what the dynamic loader writes
/// to its standard error under LD_DEBUG=files: each as the process asked for
/// it, a soname or a path.
std::vector<std::string> loaded_objects(const std::string& loader_output);

/// Whether the file name of one of `objects` begins with `prefix`.
bool loads(const std::vector<std::string>& objects, const std::string& prefix);

/// Quotes a value for /bin/sh.
std::string shell_quote(const std::string& value);

/// Runs `openssl ARGS` in `dir`; throws with openssl's error output when it fails.
void run_openssl(const std::filesystem::path& dir, const std::string& args);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

enum class KeyType { Rsa2048, Rsa4096, EcP256, EcP384 };

/// A small PKI made with the openssl command line: a root CA, an intermediate
/// CA and a signing certificate (digitalSignature + nonRepudiation) under it.
struct TestPki {
    std::filesystem::path dir;
    std::filesystem::path root_cert;         // PEM
    std::filesystem::path intermediate_cert; // PEM
    std::filesystem::path cert_pem;          // signing certificate, PEM
    std::filesystem::path cert_der;          // the same, DER
    std::filesystem::path key_pem;           // unencrypted PKCS#8 PEM
    std::filesystem::path key_pem_encrypted; // PKCS#8 PEM, password `password`
    std::filesystem::path key_der;           // unencrypted DER
    std::filesystem::path p12;               // key + cert + intermediate + root, password `password`
    std::filesystem::path chain_pem;         // intermediate then root, PEM (for -CAfile use root_cert)
    std::string password = "secret";
    std::string common_name;
};

/// Makes (or reuses, if already made in this process for the same arguments)
/// a PKI in a folder under the system's temporary folder.
const TestPki& test_pki(KeyType type = KeyType::Rsa2048,
                        const std::string& common_name = "Test Signer");

} // namespace testsupport
