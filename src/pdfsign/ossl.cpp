#include "pdfsign/ossl.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace pdfsign {

std::string openssl_error_text(const std::string& fallback) {
    // The last queued entry is the one closest to the caller's request; the
    // reason string ("bad decrypt", "mac verify failure") is what a user can
    // act on, the library and function names are not.
    std::string text;
    unsigned long code = 0;
    while ((code = ERR_get_error()) != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason && *reason)
            text = reason;
        else if (text.empty())
            text = "OpenSSL error " + std::to_string(ERR_GET_REASON(code));
    }
    return text.empty() ? fallback : text;
}

void openssl_clear_errors() noexcept { ERR_clear_error(); }

void ensure_openssl_providers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading "legacy" alone would unload the implicit default provider.
        // Both stay loaded for the life of the process; the statics keep them
        // reachable.
        static OSSL_PROVIDER* default_provider = OSSL_PROVIDER_load(nullptr, "default");
        static OSSL_PROVIDER* legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
        (void)default_provider;
        (void)legacy_provider;
        ERR_clear_error();
    });
}

} // namespace pdfsign
