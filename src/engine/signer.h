// PDFSigner: loads the user's credential and signs a PDF with a visible
// signature.
#pragma once

#include "config.h"

#include "pdfsign/crypto/digest_signer.h"
#include "pdfsign/crypto/ossl.h"
#include "pdfsign/crypto/pkcs11.h"
#include "pdfsign/longterm/tsa.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora {

/// A failure to build a signer; what() is the message shown to the user,
/// kind() what it is about (Other when nothing more specific is known).
class SignerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    SignerError(pdfsign::ErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    pdfsign::ErrorKind kind() const noexcept { return kind_; }

  private:
    pdfsign::ErrorKind kind_ = pdfsign::ErrorKind::Other;
};

/// Why a signing run failed, for callers that show or print it themselves.
struct SigningFailure {
    std::string message; ///< as printed after "Signing error: "; never a secret
    pdfsign::ErrorKind kind = pdfsign::ErrorKind::Other;
};

class PDFSigner {
  public:
    /// Loads the credential at once. PKCS#12 form for .p12/.pfx, certificate
    /// plus key for .crt/.cer/.pem, otherwise decided by the first 100 bytes
    /// of `cert_path`. An empty `password` means "no password". A language
    /// without signature texts becomes "en". Also refuses, with a message
    /// naming the problem, a key validators cannot check (see
    /// pdfsign::check_signing_key) and a certificate that is expired, not yet
    /// valid or not meant for signing (pdfsign::check_signing_certificate).
    /// Throws SignerError (or std::runtime_error with the file system's
    /// message) on any failure.
    ///
    /// A `cert_path` that is a "pkcs11:" URI names a certificate on a smart
    /// card or token instead (see open_token_signer): `password` is then its
    /// PIN, `key_path` is ignored, and `pkcs11_modules` are loaded besides the
    /// modules registered with p11-kit. The token stays logged in while this
    /// object lives. `pin_prompt`, when given, is asked for what `password`
    /// does not answer: the token's PIN when `password` is empty, and a key's
    /// own PIN before each signature; without it `password` answers both.
    /// The prompt may throw pdfsign::Error(Cancelled) to end the run.
    ///
    /// A `cert_path` "keychain:sha256=HEX" names an identity of the macOS
    /// keychain (see open_keychain_signer): the system asks for what it needs.
    explicit PDFSigner(std::filesystem::path cert_path,
                       std::optional<std::filesystem::path> key_path = std::nullopt,
                       std::string password = {}, std::optional<std::string> tsa_url = std::nullopt,
                       std::string language = "en",
                       std::vector<std::filesystem::path> pkcs11_modules = {},
                       pdfsign::PinPrompt pin_prompt = {});
    ~PDFSigner();

    PDFSigner(const PDFSigner&) = delete;
    PDFSigner& operator=(const PDFSigner&) = delete;

    /// Writes `input_path` plus one incremental update carrying a new visible
    /// signature to `output_path`, through a temporary file in the output
    /// folder that replaces `output_path` only once complete and verified.
    /// Never throws: on failure prints "Signing error: <message>" to standard
    /// output, leaves `output_path` as it was and returns false; `failure`,
    /// when given, then receives the reason.
    bool sign_with_visible_signature(const std::filesystem::path& input_path,
                                     const std::filesystem::path& output_path,
                                     const SignaturePosition& position,
                                     const std::optional<std::string>& reason = std::nullopt,
                                     const std::string& location = {},
                                     bool lock_document = false,
                                     SigningFailure* failure = nullptr) const;

    /// A PNG or JPEG for the left of the stamp (pdfsign::load_stamp_image);
    /// none: text only. Read when signing; check it first with
    /// pdfsign::load_stamp_image to fail before anything starts.
    void set_stamp_image(std::optional<std::filesystem::path> path) { stamp_image_ = std::move(path); }
    const std::optional<std::filesystem::path>& stamp_image() const { return stamp_image_; }

    /// What the signer says of every signature this object makes: reason,
    /// location and contact go into the signature dictionary, reason and
    /// location onto the stamp too. A reason given to
    /// sign_with_visible_signature() wins over this one, a non-empty
    /// location likewise; without any reason the language's default reason
    /// is written (not shown on the stamp).
    void set_claims(SignatureClaims claims) { claims_ = std::move(claims); }
    const SignatureClaims& claims() const { return claims_; }

    /// The password that opens the documents to be signed (the user's or
    /// the owner's), for documents that need one; documents that open
    /// without it are signed as they are. Kept only in this object and
    /// wiped with it.
    void set_document_password(std::string password);

    /// How long the signature stays verifiable: as it is (B-T), with the
    /// validation data embedded (B-LT), or also under a document time-stamp
    /// (B-LTA). The last two need a time-stamp authority; a signer whose
    /// certificate is revoked, or whose validation data cannot be had, then
    /// gets no output at all.
    enum class LongTerm { None, ValidationData, ArchiveTimestamp };
    void set_long_term(LongTerm level) { long_term_ = level; }
    LongTerm long_term() const { return long_term_; }

    /// The user's account at the time-stamp authority (HTTP Basic; sent only
    /// over https or to 127.0.0.1). The password is wiped with this object.
    void set_tsa_account(pdfsign::TsaAccount account);

    const std::filesystem::path& cert_path() const { return cert_path_; }
    const std::optional<std::filesystem::path>& key_path() const { return key_path_; }
    const std::optional<std::string>& tsa_url() const { return tsa_url_; }
    const std::string& language() const { return language_; }
    EVP_PKEY* private_key() const { return private_key_.get(); }
    X509* certificate() const { return certificate_.get(); }
    /// The chain from a PKCS#12 file in file order; nullopt for the
    /// certificate-plus-key form.
    const std::optional<std::vector<pdfsign::X509Ptr>>& additional_certs() const {
        return additional_certs_;
    }

    /// A fresh signing credential over the loaded key material (empty key
    /// for a token identity).
    pdfsign::Credential signing_credential() const;

    /// The token's or keychain's signer; null for a file.
    pdfsign::DigestSigner* token_signer() const { return token_signer_.get(); }

  private:
    // `bytes`: the whole certificate file.
    void load_pkcs12(const std::string& bytes);
    void load_certificate_and_key(const std::string& cert_bytes);
    void open_token(const std::vector<std::filesystem::path>& pkcs11_modules, pdfsign::PinPrompt pin_prompt);
    void open_keychain();
    /// Takes the signer `open` returns (a card's or the keychain's) as this
    /// object's key, once its certificate may sign.
    void adopt_signer(const std::function<std::unique_ptr<pdfsign::DigestSigner>()>& open);

    std::filesystem::path cert_path_;
    std::optional<std::filesystem::path> key_path_;
    std::string password_; // wiped on destruction
    std::optional<std::string> tsa_url_;
    std::string language_;
    std::optional<std::filesystem::path> stamp_image_;
    SignatureClaims claims_;
    std::string document_password_; // wiped on destruction
    LongTerm long_term_ = LongTerm::None;
    pdfsign::TsaAccount tsa_account_; // password wiped on destruction
    pdfsign::EvpPkeyPtr private_key_;
    pdfsign::X509Ptr certificate_;
    std::optional<std::vector<pdfsign::X509Ptr>> additional_certs_;
    std::unique_ptr<pdfsign::DigestSigner> token_signer_;
};

} // namespace quillora
