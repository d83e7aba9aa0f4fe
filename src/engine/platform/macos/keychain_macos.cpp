// The keychain backend on macOS: generic-password items in the user's default
// (login) keychain, through Security.framework's SecItem API.

#include "keychain.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <string>
#include <vector>

namespace quillora::detail {

namespace {

/// Owns one CoreFoundation reference (from a Create or Copy function).
template <typename T> class CFRef {
  public:
    CFRef() = default;
    explicit CFRef(T ref) : ref_(ref) {}
    // Releases the one reference owned; a null one, from a failed Create, is skipped, so an empty
    // CFRef can always be destroyed.
    ~CFRef() {
        if (ref_)
            CFRelease(ref_);
    }
    // Without copies, exactly one CFRef releases each reference; a move hands it over and leaves
    // the source null.
    CFRef(const CFRef&) = delete;
    CFRef& operator=(const CFRef&) = delete;
    CFRef(CFRef&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }
    // Releases the reference already held before taking the other's; the self-check keeps `x =
    // std::move(x)` from releasing the reference it would then keep.
    CFRef& operator=(CFRef&& other) noexcept {
        if (this != &other) {
            if (ref_)
                CFRelease(ref_);
            ref_ = other.ref_;
            other.ref_ = nullptr;
        }
        return *this;
    }
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

  private:
    T ref_ = nullptr;
};

// A null result, from bytes that are not valid UTF-8 or from no memory, reaches callers as an
// empty CFRef, and they report it as out of memory.
CFRef<CFStringRef> cf_string(const std::string& text) {
    return CFRef<CFStringRef>(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                      reinterpret_cast<const UInt8*>(text.data()),
                                                      static_cast<CFIndex>(text.size()),
                                                      kCFStringEncodingUTF8, false));
}

// The CFType callbacks make the dictionary retain its keys and values, so the strings put into it
// may be released by their own CFRef afterwards.
CFRef<CFMutableDictionaryRef> cf_dictionary() {
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

std::string utf8_of(CFStringRef text) {
    if (!text)
        return {};
    const CFIndex length = CFStringGetLength(text);
    // The worst-case UTF-8 size of the string plus one byte for the terminating NUL that
    // CFStringGetCString writes.
    const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return {};
    return std::string(buffer.data());
}

// The Security framework's own words for a status, plus its number.
std::string reason_of(OSStatus status) {
    // With no message for the status, utf8_of gives an empty string and the reason is just
    // "(OSStatus N)"; otherwise "message (OSStatus N)".
    const CFRef<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
    std::string reason = utf8_of(message.get());
    if (!reason.empty())
        reason += " ";
    return reason + "(OSStatus " + std::to_string(static_cast<long>(status)) + ")";
}

// No keychain to talk to at all, as opposed to one that says no.
bool is_unreachable(OSStatus status) {
    switch (status) {
    case errSecNotAvailable:
    case errSecNoSuchKeychain:
    case errSecNoDefaultKeychain:
    case errSecServiceNotAvailable:
        return true;
    default:
        return false;
    }
}

// Success and a missing item carry no reason; every other status carries reason_of's text, and
// only the four statuses of is_unreachable count as Unreachable.
KeychainOutcome outcome_of(OSStatus status) {
    if (status == errSecSuccess)
        return {KeychainStatus::Ok, {}};
    if (status == errSecItemNotFound)
        return {KeychainStatus::NotFound, {}};
    if (is_unreachable(status))
        return {KeychainStatus::Unreachable, reason_of(status)};
    return {KeychainStatus::Refused, reason_of(status)};
}

// The query that names one item: generic password, service, account (the
// dictionary retains the strings). Null when out of memory.
CFRef<CFMutableDictionaryRef> item_query(const std::string& service, const std::string& account) {
    // All three objects are made before any is checked, so when one fails the others are still
    // released by their CFRef on return.
    const auto cf_service = cf_string(service);
    const auto cf_account = cf_string(account);
    auto query = cf_dictionary();
    if (!cf_service || !cf_account || !query)
        return {};
    // Class, service and account alone name the item, so delete, store and look-up all address the
    // same one.
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query.get(), kSecAttrService, cf_service.get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, cf_account.get());
    return query;
}

// Reported as Refused with a fixed reason, not Unreachable: the keychain was never asked.
const KeychainOutcome OUT_OF_MEMORY{KeychainStatus::Refused, "out of memory"};

} // namespace

KeychainOutcome keychain_backend_delete(const std::string& service, const std::string& account) {
    const auto query = item_query(service, account);
    if (!query)
        return OUT_OF_MEMORY;
    // SecItemDelete removes every item matching the query; errSecItemNotFound becomes NotFound.
    return outcome_of(SecItemDelete(query.get()));
}

KeychainOutcome keychain_backend_store(const std::string& service, const std::string& account,
                                       const std::string& label, const std::string& password) {
    const auto cf_label = cf_string(label);
    const CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8*>(password.data()),
                                             static_cast<CFIndex>(password.size())));
    const auto item = item_query(service, account);
    if (!cf_label || !data || !item)
        return OUT_OF_MEMORY;
    // The dictionary that names the item also serves as the new item's attributes for SecItemAdd.
    CFDictionarySetValue(item.get(), kSecAttrLabel, cf_label.get());
    CFDictionarySetValue(item.get(), kSecValueData, data.get());
    const OSStatus added = SecItemAdd(item.get(), nullptr);
    // Any status but a duplicate, success included, is the final outcome.
    if (added != errSecDuplicateItem)
        return outcome_of(added);

    // The removal before did not take (another process re-added it, or the
    // item's access list did not allow deleting): overwrite it instead.
    const auto query = item_query(service, account);
    // A fresh query is needed because `item` now also holds label and data, which would take part
    // in the match; `changes` holds only what is overwritten.
    const auto changes = cf_dictionary();
    if (!query || !changes)
        return OUT_OF_MEMORY;
    CFDictionarySetValue(changes.get(), kSecAttrLabel, cf_label.get());
    CFDictionarySetValue(changes.get(), kSecValueData, data.get());
    return outcome_of(SecItemUpdate(query.get(), changes.get()));
}

KeychainOutcome keychain_backend_lookup(const std::string& service, const std::string& account,
                                        std::string& password) {
    const auto query = item_query(service, account);
    if (!query)
        return OUT_OF_MEMORY;
    // Asks for the secret bytes, and with one match allowed the result is a single CFData rather
    // than an array.
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);

    CFTypeRef result = nullptr;
    const OSStatus status = SecItemCopyMatching(query.get(), &result);
    // Owns the result right after the call so it is released on every return, the error paths
    // included.
    const CFRef<CFTypeRef> owned(result);
    if (status != errSecSuccess)
        return outcome_of(status);
    if (!owned || CFGetTypeID(owned.get()) != CFDataGetTypeID())
        return {KeychainStatus::Refused, "the keychain returned no password data"};
    const auto bytes = static_cast<CFDataRef>(owned.get());
    // Copies the bytes with their explicit length, so a password holding NUL bytes comes through
    // whole; on every other outcome `password` is left untouched.
    password.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                    static_cast<std::size_t>(CFDataGetLength(bytes)));
    return {KeychainStatus::Ok, {}};
}

} // namespace quillora::detail
