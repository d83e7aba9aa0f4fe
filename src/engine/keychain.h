// Certificate password memory: one password per certificate path, kept in the
// user's system keychain (Keychain Services on macOS, the Secret Service on
// Linux). Every call blocks until the keychain has answered (which may take
// as long as the user needs to unlock it) and none of them throws; the
// window calls them off its GUI thread, one at a time.
#pragma once

#include <optional>
#include <string>

namespace quillora {

/// The service every item of this program carries.
inline constexpr const char* KEYCHAIN_SERVICE = "Quillora";

/// The account name of a certificate path: the MD5 digest of the path's bytes
/// (UTF-8, exactly as passed, never normalised) in lower-case hexadecimal, cut
/// to its first 16 characters.
std::string _get_keychain_account(const std::string& cert_path);

/// Stores `password` for `cert_path` (UTF-8 both), replacing the item stored
/// earlier for that path. An empty password returns false and leaves the
/// keychain alone. True when the keychain accepted the item. When the item is
/// refused, an earlier password for the path is gone as well. When the
/// keychain cannot be reached at all, one diagnostic line (never containing
/// the password) goes to standard output.
bool save_certificate_password(const std::string& cert_path, const std::string& password);

/// The password stored for `cert_path`, with white space removed at both
/// ends; std::nullopt when there is none or the keychain will not give it
/// (silently), or when it cannot be reached (with one diagnostic line on
/// standard output).
std::optional<std::string> get_certificate_password(const std::string& cert_path);

/// The password of an account at the user's own time-stamp authority, one
/// item per address and user name (so a password kept for one server never
/// goes to another), under the same service. Stored and returned exactly as
/// typed; otherwise these behave as the certificate calls above.
bool save_tsa_password(const std::string& url, const std::string& user, const std::string& password);
std::optional<std::string> get_tsa_password(const std::string& url, const std::string& user);
/// Removes the item of that address and user name, if there is one.
void forget_tsa_password(const std::string& url, const std::string& user);

namespace detail {

/// What one platform backend call came to.
enum class KeychainStatus {
    Ok,          // done; for a lookup, the password was returned
    NotFound,    // no item with that service and account
    Refused,     // the keychain answered, but said no
    Unreachable, // the keychain service cannot be invoked, or there is none
};

struct KeychainOutcome {
    KeychainStatus status = KeychainStatus::Ok;
    /// Why it failed, for the diagnostic line; set for Unreachable, may be
    /// set for Refused. One line; never contains the password.
    std::string reason;
};

// The platform backend: one implementation per platform, chosen by CMake. An
// item is identified by service and account together.

/// Removes the item with this service and account.
KeychainOutcome keychain_backend_delete(const std::string& service, const std::string& account);

/// Adds the item with service, account, label and password (its UTF-8
/// bytes), or updates password and label of the item that already exists.
KeychainOutcome keychain_backend_store(const std::string& service, const std::string& account,
                                       const std::string& label, const std::string& password);

/// Reads the password of the item with this service and account into
/// `password` (set only when the status is Ok).
KeychainOutcome keychain_backend_lookup(const std::string& service, const std::string& account,
                                        std::string& password);

} // namespace detail
} // namespace quillora
