// SoftHSM2 tokens made for one test: a token folder and configuration of
// their own, found by SoftHSM through SOFTHSM2_CONF while this object lives
// (child processes inherit it). Tokens and objects are written with
// softhsm2-util and pkcs11-tool (OpenSC).
#pragma once

#include "test_support.h"

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

class SoftHsmTokens {
  public:
    SoftHsmTokens();
    ~SoftHsmTokens();
    SoftHsmTokens(const SoftHsmTokens&) = delete;
    SoftHsmTokens& operator=(const SoftHsmTokens&) = delete;

    /// The SoftHSM2 module, loaded by path (p11-kit ignores per-user module
    /// files when running as root).
    static std::filesystem::path module();
    /// Whether SoftHSM2 and pkcs11-tool are installed.
    static bool available();

    /// A new token with user PIN `pin`; returns its serial number.
    std::string add_token(const std::string& label, const std::string& pin);
    /// The private key (PEM) and certificate (PEM) under CKA_ID `id_hex`
    /// and CKA_LABEL `label`. With `always_authenticate` the key wants the
    /// PIN again before each signature (CKA_ALWAYS_AUTHENTICATE).
    void add_identity(const std::string& token, const std::string& pin, const std::filesystem::path& key_pem,
                      const std::filesystem::path& cert_pem, const std::string& id_hex, const std::string& label,
                      bool always_authenticate = false);
    /// A certificate alone (a CA certificate of the chain, say).
    void add_certificate(const std::string& token, const std::string& pin, const std::filesystem::path& cert_pem,
                         const std::string& id_hex, const std::string& label);

  private:
    void pkcs11_tool(const std::string& token, const std::string& pin, const std::string& args);
    TempDir dir_;
    std::optional<std::string> saved_conf_;
};

} // namespace testsupport
