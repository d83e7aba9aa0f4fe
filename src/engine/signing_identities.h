// The identities a user can sign with besides files: certificates on smart
// cards and tokens (PKCS#11) and in the macOS keychain. Listing them, judging
// which of them can sign, and the PKCS#11 module paths the user added.
#pragma once

#include "pdfsign/error.h"
#include "pdfsign/crypto/ossl.h"

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

/// The settings key of the PKCS#11 module paths the user added: an array of
/// strings, used besides the modules registered with p11-kit.
inline constexpr const char* PKCS11_MODULES_SETTING = "pkcs11_modules";

/// True when `certificate_choice` names an identity on a card or token
/// ("pkcs11:...") or in the keychain ("keychain:sha256=...") rather than a
/// file.
bool is_identity_reference(const std::string& certificate_choice);

/// One identity found on a token or in the keychain.
struct SigningIdentity {
    /// What a signing run is given as the certificate: a "pkcs11:" URI with
    /// the token's serial and the CKA_ID, or "keychain:sha256=HEX".
    std::string reference;
    /// The token's label; empty for the keychain.
    std::string token_label;
    bool in_keychain = false;
    pdfsign::X509Ptr certificate;
    /// Known to have no private key beside it.
    bool key_missing = false;
};

/// One row of the identity list, in the UI language.
struct IdentityRow {
    std::string reference;
    std::string subject;     ///< the subject's common name (or whole name)
    std::string issuer;      ///< the issuer's common name (or whole name)
    std::string valid_until; ///< "YYYY-MM-DD" (UTC)
    std::string key_usage;   ///< as key_usage_text() writes it
    std::string location;    ///< the token label, or "Keychain"
    bool usable = true;
    std::string reason;      ///< why not, when not usable
    bool non_repudiation = false;
};

struct IdentityChoices {
    std::vector<IdentityRow> rows; ///< in the order given
    /// The row chosen to begin with: `current` when it is listed and
    /// usable, else the first usable one with nonRepudiation, else the first
    /// usable one; none when nothing can sign.
    std::optional<std::size_t> preselected;
};

/// Judges every identity at `now`: a certificate outside its validity, one
/// whose key usage rules out signing documents, a key type validators cannot
/// check, and a certificate without its key cannot sign; the row says why in
/// `language`.
IdentityChoices identity_choices(const std::vector<SigningIdentity>& identities, std::time_t now,
                                 std::string_view language,
                                 const std::optional<std::string>& current = std::nullopt);

/// A module or store that could not be read while listing.
struct ListingProblem {
    pdfsign::ErrorKind kind = pdfsign::ErrorKind::Other;
    std::string message; ///< names the module path and the reason
};

struct IdentityListing {
    std::vector<SigningIdentity> identities;
    std::vector<ListingProblem> problems;
};

/// The identities of every token of the modules registered with p11-kit and
/// of `module_paths`, then those of the keychain (macOS). A module that does
/// not load is a problem of the listing, not its end: the rest is still
/// listed. Touches tokens, so keep it off the GUI thread. Never throws.
IdentityListing list_signing_identities(const std::vector<std::filesystem::path>& module_paths);

/// The module paths kept in the settings file, in the order added.
std::vector<std::filesystem::path> configured_pkcs11_modules();

/// Keeps `path` in the settings file after the ones there (once only).
void add_configured_pkcs11_module(const std::filesystem::path& path);

/// Loads the module at `path` alone, to see that it is one. Throws
/// pdfsign::Error(ModuleUnloadable) naming the path and the reason.
void check_pkcs11_module(const std::filesystem::path& path);

/// What the certificate card shows for a chosen reference before anything
/// is read from the token: the token label and the object of a pkcs11: URI,
/// the word for the keychain otherwise.
std::string reference_summary(const std::string& reference, std::string_view language);

} // namespace quillora
