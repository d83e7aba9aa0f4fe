/*
 * Builds SoftHSM2 tokens for one test by running softhsm2-util, pkcs11-tool and openssl through
 * the shell. The constructor writes a private token folder and configuration into its temporary
 * directory and points SOFTHSM2_CONF at them, and the destructor puts back the earlier value.
 * add_token, add_identity and add_certificate therefore only reach these tokens while the object
 * lives. Every tool call goes through run_checked, so any failing step throws with the tool's
 * output.
 */
#include "softhsm_tokens.h"

#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Returns stdout only. On a nonzero exit it throws, and the message carries the command and both
// streams so the failing tool's complaint is visible.
std::string run_checked(const std::string& command) {
    const CommandResult r = run_command(command);
    if (r.exit_code != 0)
        throw std::runtime_error("failed (" + std::to_string(r.exit_code) + "): " + command + "\n" + r.out + r.err);
    return r.out;
}

} // namespace

SoftHsmTokens::SoftHsmTokens() {
    fs::create_directories(dir_ / "tokens");
    write_file(dir_ / "softhsm2.conf", "directories.tokendir = " + (dir_ / "tokens").string() +
                                           "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // An earlier value is saved before it is overwritten so the destructor can restore it. When
    // the variable was unset, saved_conf_ stays empty and the destructor unsets it again.
    if (const char* old = std::getenv("SOFTHSM2_CONF"))
        saved_conf_ = old;
    // Overwrites the variable for the whole process. Children started by run_command inherit it
    // through environ, so softhsm2-util, pkcs11-tool and the module all use this configuration.
    setenv("SOFTHSM2_CONF", (dir_ / "softhsm2.conf").c_str(), 1);
}

// Runs before dir_ is destroyed, so the variable is reset first and then the token folder is
// removed.
SoftHsmTokens::~SoftHsmTokens() {
    if (saved_conf_)
        setenv("SOFTHSM2_CONF", saved_conf_->c_str(), 1);
    else
        unsetenv("SOFTHSM2_CONF");
}

fs::path SoftHsmTokens::module() { return "/usr/lib/softhsm/libsofthsm2.so"; }

bool SoftHsmTokens::available() {
    // Both tools must be on PATH: `command -v` fails for a missing name, and && stops at the first
    // failure.
    return fs::exists(module()) && run_command("command -v softhsm2-util && command -v pkcs11-tool").exit_code == 0;
}

std::string SoftHsmTokens::add_token(const std::string& label, const std::string& pin) {
    // --free takes the first uninitialised slot. The SO PIN is fixed because the tests only log in
    // as the user.
    const std::string out = run_checked("softhsm2-util --init-token --free --label " + shell_quote(label) +
                                        " --pin " + shell_quote(pin) + " --so-pin 12345678");
    // "... reassigned to slot N"; the serial is what the tests need.
    const std::string list = run_checked("softhsm2-util --show-slots");
    // Matches the label line with the exact padding softhsm2-util prints.
    const auto at = list.find("Label:            " + label);
    // Searches backwards from the label line for the nearest preceding serial line, which belongs
    // to the same slot listing. Both positions are checked only afterwards.
    const auto serial_at = list.rfind("Serial number:", at);
    if (at == std::string::npos || serial_at == std::string::npos)
        throw std::runtime_error("new token not listed:\n" + list);
    // 14 is the length of "Serial number:". Skipping the spaces after it lands on the first
    // character of the value.
    const auto value = list.find_first_not_of(' ', serial_at + 14);
    // Takes the value up to the end of its line. If no newline follows, find gives npos and substr
    // takes the rest of the text.
    return list.substr(value, list.find('\n', value) - value);
}

// Picks the token by its label and logs in with the user PIN on every call.
void SoftHsmTokens::pkcs11_tool(const std::string& token, const std::string& pin, const std::string& args) {
    run_checked("pkcs11-tool --module " + shell_quote(module().string()) + " --token-label " + shell_quote(token) +
                " --login --pin " + shell_quote(pin) + " " + args);
}

void SoftHsmTokens::add_identity(const std::string& token, const std::string& pin, const fs::path& key_pem,
                                 const fs::path& cert_pem, const std::string& id_hex, const std::string& label,
                                 bool always_authenticate) {
    // The file name includes id_hex, so identities with different ids do not overwrite each
    // other's files in dir_.
    const fs::path key_der = dir_ / ("key-" + id_hex + ".p8");
    // Converts the PEM key to unencrypted PKCS#8 DER, the form that is passed to --write-object.
    run_openssl(dir_.path(), "pkcs8 -topk8 -nocrypt -in " + shell_quote(key_pem.string()) +
                                 " -outform DER -out " + shell_quote(key_der.string()));
    pkcs11_tool(token, pin, "--write-object " + shell_quote(key_der.string()) + " --type privkey --usage-sign --id " +
                                id_hex + " --label " + shell_quote(label) + (always_authenticate ? " --always-auth" : ""));
    // The plaintext key file is deleted as soon as the key is on the token. If an earlier step
    // throws, dir_'s removal still clears it.
    fs::remove(key_der);
    // The certificate gets the same CKA_ID and label as the key, which pairs the two on the token.
    add_certificate(token, pin, cert_pem, id_hex, label);
}

void SoftHsmTokens::add_certificate(const std::string& token, const std::string& pin, const fs::path& cert_pem,
                                    const std::string& id_hex, const std::string& label) {
    const fs::path der = dir_ / ("cert-" + id_hex + ".cer");
    run_openssl(dir_.path(), "x509 -in " + shell_quote(cert_pem.string()) + " -outform DER -out " +
                                 shell_quote(der.string()));
    pkcs11_tool(token, pin, "--write-object " + shell_quote(der.string()) + " --type cert --id " + id_hex +
                                " --label " + shell_quote(label));
}

} // namespace testsupport
