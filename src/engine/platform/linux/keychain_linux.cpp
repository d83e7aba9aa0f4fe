// The keychain backend on Linux: forwards to the libsecret C file and owns
// what it hands back.

#include "keychain.h"
#include "keychain_secret.h"

#include "pdfsign/crypto/ossl.h"

#include <memory>
#include <string_view>

namespace quillora::detail {

namespace {

// Each deleter hands the string back to the libsecret file's own release function, because reasons
// and passwords come from different allocators.
struct ReasonFree {
    void operator()(char* p) const noexcept { quillora_secret_free_reason(p); }
};
struct PasswordFree {
    void operator()(char* p) const noexcept { quillora_secret_free_password(p); }
};
using ReasonPtr = std::unique_ptr<char, ReasonFree>;
using PasswordPtr = std::unique_ptr<char, PasswordFree>;

// Any status besides the three known ones becomes Refused. The reason text goes into the outcome
// when there is one; the ReasonPtr still releases the C string afterwards.
KeychainOutcome outcome_of(int status, const ReasonPtr& reason) {
    KeychainOutcome outcome;
    switch (status) {
    case QUILLORA_SECRET_OK:
        outcome.status = KeychainStatus::Ok;
        break;
    case QUILLORA_SECRET_NOT_FOUND:
        outcome.status = KeychainStatus::NotFound;
        break;
    case QUILLORA_SECRET_UNREACHABLE:
        outcome.status = KeychainStatus::Unreachable;
        break;
    default:
        outcome.status = KeychainStatus::Refused;
        break;
    }
    if (reason)
        outcome.reason = reason.get();
    return outcome;
}

} // namespace

KeychainOutcome keychain_backend_delete(const std::string& service, const std::string& account) {
    char* reason = nullptr;
    const int status = quillora_secret_clear(service.c_str(), account.c_str(), &reason);
    // The ReasonPtr takes whatever the call left in `reason`, null included, so the reason is
    // released on every path.
    return outcome_of(status, ReasonPtr(reason));
}

KeychainOutcome keychain_backend_store(const std::string& service, const std::string& account,
                                       const std::string& label, const std::string& password) {
    char* reason = nullptr;
    const int status =
        quillora_secret_store(service.c_str(), account.c_str(), label.c_str(), password.c_str(), &reason);
    return outcome_of(status, ReasonPtr(reason));
}

KeychainOutcome keychain_backend_lookup(const std::string& service, const std::string& account,
                                        std::string& password) {
    char* reason = nullptr;
    char* secret = nullptr;
    const int status = quillora_secret_lookup(service.c_str(), account.c_str(), &secret, &reason);
    // Both pointers are owned before the status is checked, so a failed lookup also releases
    // anything it set.
    const PasswordPtr owned_secret(secret);
    const ReasonPtr owned_reason(reason);
    // `password` is changed only after a successful lookup that produced text; otherwise the
    // caller's string keeps what it held.
    if (status == QUILLORA_SECRET_OK && owned_secret) {
        // Whatever the string held before goes first; then one exact-size
        // allocation, so no reallocation strands a copy of the secret.
        pdfsign::secure_wipe(password);
        const std::string_view secret_text(owned_secret.get());
        password.reserve(secret_text.size());
        password.assign(secret_text);
    }
    // The C copy of the secret is released through quillora_secret_free_password when owned_secret
    // leaves scope.
    return outcome_of(status, owned_reason);
}

} // namespace quillora::detail
