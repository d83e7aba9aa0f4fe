/*
 * Checks the address and account of the user's own time-stamp authority, and moves that authority
 * between the settings and the program. check_own_tsa applies its rules in a fixed order and
 * returns the first that fails, so each input gets one problem, which own_tsa_problem_key turns
 * into a translation key. own_tsa_from_settings reads the stored address and user and runs the
 * same check, so a stored address the dialog would refuse counts as absent. remembered_tsa_choice
 * relies on that to fall back to DEFAULT_TSA, and own_tsa_settings builds the members that select
 * and store an own authority.
 */
#include "own_tsa.h"

#include "config.h"

#include "pdfsign/longterm/http.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quillora {

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Blanks and control characters would change what the request line or the
// settings file says; no valid URL has them.
bool has_blank_or_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Up to 0x20 covers the space and every C0 control; 0x7F is DEL. Bytes above 0x7F, such as
        // UTF-8 letters, pass.
        return byte <= 0x20 || byte == 0x7F;
    });
}

// The host and port part after "scheme://", up to the path, query or fragment.
std::string_view authority_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    std::string_view rest = url.substr(scheme_end + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// A host name is there, and a port, when given, is a number.
bool names_a_server(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        // An IPv6 literal: its colons are not the port's.
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
            if (port.empty())
                return false;
        }
        // "[]" has size 2, so an empty bracket pair is refused; what lies inside the brackets is
        // not checked further.
        if (host.size() <= 2)
            return false;
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty() || host.find(':') != std::string_view::npos)
            return false;
    }
    // "h:123456" fails the length test; with no colon at all the port stays empty and passes
    // below.
    if (host.empty() || port.size() > 5)
        return false;
    return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

OwnTsaProblem check_own_tsa(const std::string& url, const std::string& user, const std::string& password) {
    if (url.empty())
        return OwnTsaProblem::NoAddress;
    if (!(starts_with_ci(url, "http://") || starts_with_ci(url, "https://")) || has_blank_or_control(url))
        return OwnTsaProblem::BadAddress;
    const std::string_view authority = authority_of(url);
    if (authority.find('@') != std::string_view::npos)
        return OwnTsaProblem::AccountInAddress;
    if (!names_a_server(authority))
        return OwnTsaProblem::BadAddress;
    if (user.empty() && !password.empty())
        return OwnTsaProblem::NoUser;
    if (!user.empty() && password.empty())
        return OwnTsaProblem::NoPassword;
    // The plain-http rule applies only when there is an account to send.
    if (!user.empty() && !pdfsign::basic_auth_allowed(url))
        return OwnTsaProblem::PasswordInClear;
    return OwnTsaProblem::None;
}

const char* own_tsa_problem_key(OwnTsaProblem problem) {
    switch (problem) {
    case OwnTsaProblem::None: return "";
    case OwnTsaProblem::NoAddress: return "tsa_problem_no_address";
    case OwnTsaProblem::BadAddress: return "tsa_problem_bad_address";
    case OwnTsaProblem::AccountInAddress: return "tsa_problem_account_in_address";
    case OwnTsaProblem::NoUser: return "tsa_problem_no_user";
    case OwnTsaProblem::NoPassword: return "tsa_problem_no_password";
    case OwnTsaProblem::PasswordInClear: return "tsa_problem_password_in_clear";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

std::optional<OwnTsa> own_tsa_from_settings(const Settings& settings) {
    const std::optional<std::string> url = settings_string(settings, OWN_TSA_URL_SETTINGS_KEY);
    if (!url)
        return std::nullopt;
    // A missing user member means no account.
    OwnTsa own{*url, settings_string(settings, OWN_TSA_USER_SETTINGS_KEY).value_or("")};
    // The password is not checked here (it is in the keychain); a stand-in
    // lets the rest of the rules apply to a stored account.
    const OwnTsaProblem problem = check_own_tsa(own.url, own.user, own.user.empty() ? "" : "x");
    if (problem != OwnTsaProblem::None)
        return std::nullopt;
    return own;
}

Settings own_tsa_settings(const OwnTsa& own) {
    Settings changes = Settings::object();
    // Writing the choice together with the address makes the own authority the selected one.
    changes[TSA_CHOICE_SETTINGS_KEY] = OWN_TSA_CHOICE;
    changes[OWN_TSA_URL_SETTINGS_KEY] = own.url;
    changes[OWN_TSA_USER_SETTINGS_KEY] = own.user;
    return changes;
}

std::string remembered_tsa_choice(const Settings& settings) {
    const std::optional<std::string> choice = settings_string(settings, TSA_CHOICE_SETTINGS_KEY);
    if (!choice)
        return DEFAULT_TSA;
    if (*choice == OWN_TSA_CHOICE)
        return own_tsa_from_settings(settings) ? OWN_TSA_CHOICE : DEFAULT_TSA;
    // Names are compared exactly, so an unknown or differently cased name falls through to
    // DEFAULT_TSA.
    for (const TsaServer& server : TSA_SERVERS)
        if (server.name == *choice)
            return server.name;
    return DEFAULT_TSA;
}

} // namespace quillora
