// Signing identities on smart cards and tokens, as the engine offers them:
// chosen by a "pkcs11:" URI instead of a file path, listed for the user.
#pragma once

#include "pdfsign/crypto/digest_signer.h"
#include "pdfsign/crypto/pkcs11.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillora {

/// True when what the user chose as the certificate names a token
/// identity ("pkcs11:...") rather than a file.
bool is_token_reference(const std::string& certificate_choice);

/// The key usage of a certificate in words: "nonRepudiation,digitalSignature",
/// "any" when the certificate does not restrict it.
std::string key_usage_text(X509* certificate);

/// One line per identity on the tokens of the modules registered with
/// p11-kit and of `module_paths`, then of the keychain (macOS,
/// "keychain:sha256=HEX"), fields separated by tabs: URI, subject, issuer,
/// valid-until (UTC date), key usage. Throws pdfsign::Error when a
/// module in `module_paths` does not load.
std::vector<std::string> certificate_list_lines(const std::vector<std::filesystem::path>& module_paths);

/// Opens the token identity `uri` names and logs in, asking `prompt` for
/// the PIN (not on a reader with a PIN pad). The signer keeps `prompt` for a
/// key that wants its PIN again before each signature, so what it refers to
/// must outlive the signer. Throws pdfsign::Error with a kind (WrongPin,
/// PinLocked, PinMissing, TokenNotFound, ModuleUnloadable, ...).
std::unique_ptr<pdfsign::DigestSigner> open_token_signer(const std::string& uri,
                                                        const std::vector<std::filesystem::path>& module_paths,
                                                        pdfsign::PinPrompt prompt);

} // namespace quillora
