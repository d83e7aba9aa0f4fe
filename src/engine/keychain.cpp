// The platform-independent half of the password memory: the item's identity,
// the store and look-up steps, and the one diagnostic. The keychain itself is
// reached through detail::keychain_backend_* (platform/<os>/).

#include "keychain.h"

#include "reach_counts.h"

#include "pdfsign/crypto/ossl.h"

#include <openssl/evp.h>

#include <array>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string_view>

namespace quillora {

namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\r\v\f";

// Only "/" separates folders here: the paths come from a file dialog or the
// settings file on a POSIX system.
std::string item_label(const std::string& cert_path) {
    const auto slash = cert_path.rfind('/');
    const std::string name = slash == std::string::npos ? cert_path : cert_path.substr(slash + 1);
    return std::string(KEYCHAIN_SERVICE) + ": " + name;
}

void assign_trimmed(std::string& out, std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) {
        out.clear();
        return;
    }
    const auto last = text.find_last_not_of(WHITE_SPACE);
    out.assign(text.substr(first, last - first + 1));
}

// The reason comes from the keychain's transport layer, which never sees the
// password in its messages; it is flattened to one line so the diagnostic
// stays one line.
void report_unreachable(std::string_view operation, std::string reason) {
    for (char& c : reason)
        if (c == '\n' || c == '\r')
            c = ' ';
    if (reason.empty())
        reason = "no keychain service";
    std::cout << "Keychain not available (" << operation << "): " << reason << std::endl;
}

} // namespace

std::string _get_keychain_account(const std::string& cert_path) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(cert_path.data(), cert_path.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length < 8)
        throw std::runtime_error("MD5 digest not available");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string account;
    account.reserve(16);
    for (unsigned int i = 0; i < 8; ++i) {
        account.push_back(HEX[digest[i] >> 4]);
        account.push_back(HEX[digest[i] & 0x0f]);
    }
    return account;
}

namespace {

bool store_item(const std::string& account, const std::string& label, const std::string& password) {
    // An empty field means "nothing typed", not "forget the password".
    if (password.empty())
        return false;
    count_reach(Reach::Keychain);
    try {
        // Removing first means a stale item can never survive under another
        // label; whether there was one does not matter.
        (void)detail::keychain_backend_delete(KEYCHAIN_SERVICE, account);
        const auto outcome = detail::keychain_backend_store(KEYCHAIN_SERVICE, account, label, password);
        if (outcome.status == detail::KeychainStatus::Unreachable)
            report_unreachable("store", outcome.reason);
        return outcome.status == detail::KeychainStatus::Ok;
    } catch (const std::exception& e) {
        report_unreachable("store", e.what());
    } catch (...) {
        report_unreachable("store", "unknown error");
    }
    return false;
}

std::optional<std::string> lookup_item(const std::string& account, bool trim) {
    // One named result and one return, so the caller gets this very object
    // (no move that would leave a copy of a short password behind).
    std::optional<std::string> result;
    count_reach(Reach::Keychain);
    try {
        pdfsign::WipedString password;
        const auto outcome = detail::keychain_backend_lookup(KEYCHAIN_SERVICE, account, password.value);
        switch (outcome.status) {
        case detail::KeychainStatus::Ok:
            result.emplace();
            if (trim)
                assign_trimmed(*result, password.value);
            else
                result->assign(password.value);
            break;
        case detail::KeychainStatus::Unreachable:
            report_unreachable("lookup", outcome.reason);
            break;
        case detail::KeychainStatus::NotFound:
        case detail::KeychainStatus::Refused:
            break;
        }
    } catch (const std::exception& e) {
        if (result)
            pdfsign::secure_wipe(*result);
        result.reset();
        report_unreachable("lookup", e.what());
    } catch (...) {
        if (result)
            pdfsign::secure_wipe(*result);
        result.reset();
        report_unreachable("lookup", "unknown error");
    }
    return result;
}

// The address and user name, not the password, pick the item; the prefix
// keeps these apart from the certificates' items.
std::string tsa_account(const std::string& url, const std::string& user) {
    return "tsa-" + _get_keychain_account(url + '\n' + user);
}

} // namespace

bool save_certificate_password(const std::string& cert_path, const std::string& password) {
    if (password.empty())
        return false;
    try {
        return store_item(_get_keychain_account(cert_path), item_label(cert_path), password);
    } catch (const std::exception& e) {
        report_unreachable("store", e.what());
    }
    return false;
}

std::optional<std::string> get_certificate_password(const std::string& cert_path) {
    try {
        return lookup_item(_get_keychain_account(cert_path), true);
    } catch (const std::exception& e) {
        report_unreachable("lookup", e.what());
    }
    return std::nullopt;
}

bool save_tsa_password(const std::string& url, const std::string& user, const std::string& password) {
    if (password.empty())
        return false;
    try {
        return store_item(tsa_account(url, user),
                          std::string(KEYCHAIN_SERVICE) + ": time stamps, " + user + " at " + url, password);
    } catch (const std::exception& e) {
        report_unreachable("store", e.what());
    }
    return false;
}

std::optional<std::string> get_tsa_password(const std::string& url, const std::string& user) {
    try {
        return lookup_item(tsa_account(url, user), false);
    } catch (const std::exception& e) {
        report_unreachable("lookup", e.what());
    }
    return std::nullopt;
}

void forget_tsa_password(const std::string& url, const std::string& user) {
    count_reach(Reach::Keychain);
    try {
        const auto outcome = detail::keychain_backend_delete(KEYCHAIN_SERVICE, tsa_account(url, user));
        if (outcome.status == detail::KeychainStatus::Unreachable)
            report_unreachable("delete", outcome.reason);
    } catch (const std::exception& e) {
        report_unreachable("delete", e.what());
    } catch (...) {
        report_unreachable("delete", "unknown error");
    }
}

#if !defined(__unix__) && !defined(__APPLE__)
// A system CMake picks no backend for: there is no keychain to reach.
namespace detail {

namespace {
KeychainOutcome no_keychain() {
    return {KeychainStatus::Unreachable, "no keychain on this system"};
}
} // namespace

KeychainOutcome keychain_backend_delete(const std::string&, const std::string&) { return no_keychain(); }
KeychainOutcome keychain_backend_store(const std::string&, const std::string&, const std::string&,
                                       const std::string&) {
    return no_keychain();
}
KeychainOutcome keychain_backend_lookup(const std::string&, const std::string&, std::string&) {
    return no_keychain();
}

} // namespace detail
#endif

} // namespace quillora
