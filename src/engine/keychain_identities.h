// Signing identities kept by the system's key store (the macOS keychain,
// smart cards included): listed, and opened as a DigestSigner. The store
// shows its own prompts; no PIN or password passes through here. Elsewhere
// there is no such store and the list is empty.
#pragma once

#include "pdfsign/crypto/digest_signer.h"
#include "pdfsign/crypto/ossl.h"

#include <memory>
#include <string>
#include <vector>

namespace quillora {

/// "keychain:sha256=" followed by the lower-case hex SHA-256 of the
/// certificate's DER: names one keychain identity across runs.
inline constexpr const char* KEYCHAIN_REFERENCE_PREFIX = "keychain:sha256=";

/// True when what the user chose as the certificate names a keychain
/// identity ("keychain:sha256=...") rather than a file.
bool is_keychain_reference(const std::string& certificate_choice);

/// The reference of `certificate`; "" when it cannot be encoded.
std::string keychain_reference(X509* certificate);

/// The 32 bytes a reference names. Throws pdfsign::Error (kind Other) when
/// `reference` is not "keychain:sha256=" followed by 64 hex digits.
pdfsign::Sha256Digest parse_keychain_reference(const std::string& reference);

/// One identity of the store: a certificate with a private key.
struct KeychainIdentity {
    std::string reference;
    pdfsign::X509Ptr certificate;
};

/// Whether this platform has a store of signing identities (macOS only).
bool keychain_identities_supported();

/// Every identity of the login keychain and of the smart cards the system
/// knows, each certificate once. Empty where unsupported. Throws
/// pdfsign::Error when the store cannot be read.
std::vector<KeychainIdentity> keychain_identities();

/// A signer for the identity `reference` names; the system may ask the user
/// to allow the use of the key (or for the card's PIN) when it signs, so call
/// it and sign off the GUI thread. Throws pdfsign::Error: TokenNotFound when
/// no identity has that certificate, Cancelled when the user declines the
/// system's prompt, KeyUnsupported when the key cannot make our signatures.
std::unique_ptr<pdfsign::DigestSigner> open_keychain_signer(const std::string& reference);

} // namespace quillora
