// The user's own time-stamp authority ("Other..." in the window's list): what
// makes its address and account acceptable, and how the settings file keeps
// the address and user name. The password is never part of the settings: it
// lives in the keychain (see keychain.h).
#pragma once

#include "settings.h"

#include <optional>
#include <string>

namespace quillora {

/// Settings members: the chosen authority (a catalogue name, or
/// OWN_TSA_CHOICE for the user's own), and the own authority's address and
/// user name.
inline constexpr const char* TSA_CHOICE_SETTINGS_KEY = "tsa";
inline constexpr const char* OWN_TSA_CHOICE = "other";
inline constexpr const char* OWN_TSA_URL_SETTINGS_KEY = "tsa_url";
inline constexpr const char* OWN_TSA_USER_SETTINGS_KEY = "tsa_user";

/// Why an address and account are refused, first problem first.
enum class OwnTsaProblem {
    None,
    NoAddress,        ///< the address is empty
    BadAddress,       ///< not http:// or https:// with a server name, or has blanks or controls
    AccountInAddress, ///< "https://user:pw@host/": would put the password into the settings
    NoUser,           ///< a password without a user name
    NoPassword,       ///< a user name without a password
    PasswordInClear,  ///< an account over plain http to another host than 127.0.0.1
};

/// Checks the address (already trimmed), user name (trimmed; empty: no
/// account) and password of an own authority. A password travels only where
/// pdfsign::basic_auth_allowed() allows it, so the library never refuses an
/// accepted account.
OwnTsaProblem check_own_tsa(const std::string& url, const std::string& user, const std::string& password);

/// The translation key of the text that explains `problem`; "" for None.
const char* own_tsa_problem_key(OwnTsaProblem problem);

/// What the settings file keeps of the own authority.
struct OwnTsa {
    std::string url;
    std::string user; ///< empty: no account
    bool operator==(const OwnTsa&) const = default;
};

/// The own authority in `settings`; none when no acceptable address is there
/// (a hand-edited file cannot smuggle in an address the dialog refuses).
std::optional<OwnTsa> own_tsa_from_settings(const Settings& settings);

/// The settings members for `own`, with the choice set to it.
Settings own_tsa_settings(const OwnTsa& own);

/// The authority choice to show at start: OWN_TSA_CHOICE when the settings
/// choose the own authority and hold an acceptable one, the remembered
/// catalogue name, or DEFAULT_TSA for anything else.
std::string remembered_tsa_choice(const Settings& settings);

} // namespace quillora
