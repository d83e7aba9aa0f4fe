// Keys on smart cards and tokens through PKCS#11: modules, tokens, the
// certificates on them, and a DigestSigner for the key that belongs to one.
// On Linux the modules registered with p11-kit come with every module path
// given; elsewhere modules are loaded by path only.
#pragma once

#include "pdfsign/crypto/digest_signer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdfsign {

/// The parts of an RFC 7512 "pkcs11:" URI that name a token and an object.
/// Attributes left out match anything.
struct Pkcs11Uri {
    std::optional<std::string> token;        ///< token label
    std::optional<std::string> serial;       ///< token serial number
    std::optional<std::string> manufacturer; ///< token manufacturer
    std::optional<std::string> model;        ///< token model
    std::optional<std::string> object;       ///< object label (CKA_LABEL)
    std::optional<std::vector<unsigned char>> id; ///< CKA_ID
};

/// True when `text` starts with "pkcs11:" (a token reference, not a file).
bool is_pkcs11_uri(const std::string& text);

/// Parses a "pkcs11:" URI (percent-encoding undone). Unknown path attributes
/// are ignored, as RFC 7512 allows; a URI with a PIN in it ("pin-value") is
/// refused, since a PIN has no place on a command line or in settings.
/// Throws Error when `text` is no pkcs11: URI or is malformed.
Pkcs11Uri parse_pkcs11_uri(const std::string& text);

/// "pkcs11:token=...;serial=...;id=%01" with every byte of the id and the
/// reserved characters of the names percent-encoded.
std::string format_pkcs11_uri(const std::string& token, const std::string& serial,
                              const std::vector<unsigned char>& id);

/// One certificate on a token, listed without a PIN.
struct Pkcs11Identity {
    std::string uri;          ///< names this certificate (token serial and CKA_ID)
    std::string module_path;  ///< the module it was found through
    std::string token_label;
    std::string token_serial;
    std::string object_label; ///< CKA_LABEL of the certificate
    std::vector<unsigned char> id;
    X509Ptr certificate;
};

/// What a PIN prompt is asked for.
struct PinRequest {
    enum class Purpose {
        Token, ///< the token's user PIN, to log in
        Key,   ///< the key's own PIN, asked again before each signature
    };
    Purpose purpose = Purpose::Token;
    std::string token_label;
    std::string key_label;
    bool count_low = false; ///< the token says few tries are left
    bool final_try = false; ///< the token says one try is left
};

/// Returns the PIN asked for, or nullopt when there is none (the user
/// cancelled, or no PIN was given). Never called for a reader with a PIN
/// pad: the reader asks there.
using PinPrompt = std::function<std::optional<std::string>(const PinRequest&)>;

/// PKCS#11 modules loaded and initialised for the life of this object (and
/// of the signers it opened). Calls into one module are serialised.
class Pkcs11Modules {
  public:
    /// Loads every module in `module_paths` and, with `registered`, every
    /// module registered with p11-kit (none where p11-kit is absent). A path
    /// that does not load throws Error(ModuleUnloadable) naming the path and
    /// the reason; a registered module that fails is left out.
    explicit Pkcs11Modules(const std::vector<std::filesystem::path>& module_paths, bool registered = true);
    ~Pkcs11Modules();
    Pkcs11Modules(const Pkcs11Modules&) = delete;
    Pkcs11Modules& operator=(const Pkcs11Modules&) = delete;

    /// The certificates of every token present, CA certificates left out;
    /// no PIN is needed. Tokens that fail to answer are skipped.
    std::vector<Pkcs11Identity> identities() const;

    /// Finds the one certificate `uri` names, logs in to its token (through
    /// `prompt`, or on the reader's PIN pad) and returns a signer for the
    /// private key with the same CKA_ID. Throws Error: TokenNotFound when
    /// no certificate matches, Other when several do or the key is missing,
    /// WrongPin (or WrongPinFewTriesLeft, WrongPinLastTry as the token says),
    /// PinLocked, PinMissing, Cancelled, TokenRemoved.
    std::unique_ptr<DigestSigner> open_signer(const Pkcs11Uri& uri, PinPrompt prompt) const;

    struct Module;

  private:
    std::vector<std::shared_ptr<Module>> modules_;
};

} // namespace pdfsign
