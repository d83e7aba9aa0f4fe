// The error type of the signing library and the kinds of failure it names.
// Free of OpenSSL and the other libraries, so that callers of any layer can
// look at an error's kind.
#pragma once

#include <stdexcept>
#include <string>

namespace pdfsign {

/// What an Error is about, for callers that tell the user in a few words of
/// their own; the message stays the full account. Other for anything not
/// named here.
enum class ErrorKind {
    Other,
    FileUnreadable,           ///< an input file cannot be opened or read
    OutputUnwritable,         ///< the output cannot be created or written
    NotPdf,                   ///< the input is no PDF at all
    Damaged,                  ///< a PDF too damaged to read or repair
    NeedsPassword,            ///< encrypted; opening it needs a user password
    SigningForbidden,         ///< its security settings forbid signing
    Certified,                ///< certified with no changes permitted
    TsaUnreachable,           ///< no connection to the time-stamp server
    TsaTimeout,               ///< the time-stamp server did not answer in time
    TsaFailed,                ///< it answered, but gave no usable time stamp
    CertificateExpired,
    CertificateNotYetValid,
    CertificateNotForSigning, ///< its key usage rules out signing documents
    KeyUnsupported,           ///< a key type or algorithm that is not supported
    WrongPassword,            ///< the credential's password does not open it
    PasswordMissing,          ///< the credential is encrypted and no password was given
    ImageUnreadable,          ///< the signature image cannot be read or decoded
    WrongPin,                 ///< the token refused the PIN
    WrongPinFewTriesLeft,     ///< ... and says few tries are left before it blocks the PIN
    WrongPinLastTry,          ///< ... and says one more wrong PIN blocks it
    PinLocked,                ///< the token's PIN is blocked; its own tool unblocks it
    PinMissing,               ///< the token needs a PIN and none was given
    TokenRemoved,             ///< the card or token went away during the operation
    TokenNotFound,            ///< no token present holds the certificate asked for
    Cancelled,                ///< the user cancelled, e.g. on a reader's PIN pad
    ModuleUnloadable,         ///< a PKCS#11 module that cannot be loaded or started
    CertificateRevoked,       ///< a revocation service says revoked, or does not know it
    ValidationDataMissing,    ///< no verified revocation answer or issuer could be had
    TsaAuthentication,        ///< the time-stamp server refused the user name or password
    PageMissing,              ///< the document has no page where the signature was to go
    DocumentPasswordWrong,    ///< the password given for an encrypted document does not open it
    PublicKeyEncrypted,       ///< encrypted for certificates (public-key handler), not a password
};

/// The error type of this library: a message meant for a user, and its kind.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

  private:
    ErrorKind kind_ = ErrorKind::Other;
};

} // namespace pdfsign
