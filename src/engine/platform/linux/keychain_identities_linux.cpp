// No system store of signing identities here: smart cards and tokens are
// reached through PKCS#11 instead.
#include "keychain_identities.h"

#include "pdfsign/error.h"

namespace quillora {

bool keychain_identities_supported() { return false; }

std::vector<KeychainIdentity> keychain_identities() { return {}; }

std::unique_ptr<pdfsign::DigestSigner> open_keychain_signer(const std::string& reference) {
    (void)parse_keychain_reference(reference);
    throw pdfsign::Error(pdfsign::ErrorKind::TokenNotFound,
                         "Keychain certificates can only be used on macOS; use a pkcs11: URI or a file here");
}

} // namespace quillora
