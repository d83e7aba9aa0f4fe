// The roots macOS trusts, for the verifier's certificate store.
#pragma once

#include <openssl/x509_vfy.h>

namespace pdfsign::verify::macos {

/// Adds the system's anchor certificates (the keychain's root store) to
/// `store`. OpenSSL stays the one validator on every platform, so a
/// signature gets the same verdict on macOS as on Linux; only where the
/// roots come from differs. Adds nothing when the system answers nothing.
void add_keychain_anchors(X509_STORE* store);

} // namespace pdfsign::verify::macos
