/*
 * Turns an ErrorKind into a translated sentence, wraps it in the text of the signing-failure box,
 * and judges why a file could not be opened as a PDF. reason_key maps the kinds that have fixed
 * texts to translation keys, and the others give nullptr; failure_reason then returns the raw
 * message.
 */
#include "failure_reason.h"

#include "translations.h"

#include "pdfsign/crypto/cms.h"

#include <fstream>

namespace quillora {

namespace {

// The translation key of each kind that has a text of its own.
const char* reason_key(pdfsign::ErrorKind kind) {
    using K = pdfsign::ErrorKind;
    // Every kind is named; those that break out fall through to nullptr.
    switch (kind) {
    case K::FileUnreadable: return "reason_file_unreadable";
    case K::OutputUnwritable: return "reason_output_unwritable";
    case K::NotPdf: return "reason_not_pdf";
    case K::Damaged: return "reason_damaged";
    case K::NeedsPassword: return "reason_needs_password";
    case K::SigningForbidden: return "reason_signing_forbidden";
    case K::Certified: return "reason_certified";
    case K::TsaUnreachable: return "reason_tsa_unreachable";
    case K::TsaTimeout: return "reason_tsa_timeout";
    case K::TsaFailed: return "reason_tsa_failed";
    case K::CertificateExpired: return "reason_certificate_expired";
    case K::CertificateNotYetValid: return "reason_certificate_not_yet_valid";
    case K::CertificateNotForSigning: return "reason_certificate_not_for_signing";
    case K::KeyUnsupported: return "reason_key_unsupported";
    case K::WrongPassword: return "reason_wrong_password";
    case K::PasswordMissing: return "reason_password_missing";
    case K::ImageUnreadable: return "reason_image_unreadable";
    case K::WrongPin: return "reason_wrong_pin";
    case K::WrongPinFewTriesLeft: return "reason_wrong_pin_few_tries";
    case K::WrongPinLastTry: return "reason_wrong_pin_last_try";
    case K::PinLocked: return "reason_pin_locked";
    case K::PinMissing: return "reason_pin_missing";
    case K::TokenRemoved: return "reason_token_removed";
    case K::TokenNotFound: return "reason_token_not_found";
    case K::Cancelled: return "reason_cancelled";
    case K::PageMissing: return "reason_page_missing";
    case K::DocumentPasswordWrong: return "reason_document_password_wrong";
    case K::PublicKeyEncrypted: return "reason_public_key_encrypted";
    // The module's path and the loader's reason are the whole point.
    case K::ModuleUnloadable: break;
    // Which certificate and which service failed, and how: only the message says.
    case K::CertificateRevoked: break;
    case K::ValidationDataMissing: break;
    case K::TsaAuthentication: break;
    case K::Other: break;
    }
    return nullptr;
}

} // namespace

std::string failure_reason(pdfsign::ErrorKind kind, std::string_view message,
                           std::string_view language) {
    const char* key = reason_key(kind);
    if (!key)
        return std::string(message);
    // The time-out the signing runs use, so the text cannot drift from it.
    const auto seconds = pdfsign::CmsOptions{}.tsa_timeout.count();
    return Translator(language).get(key, {{"seconds", std::to_string(seconds)}});
}

std::string signing_failure_text(pdfsign::ErrorKind kind, std::string_view message,
                                 std::string_view language) {
    const Translator texts(language);
    // Only kind Other with no message at all gets the general text; Other with a message shows
    // that message inside error_during_signing.
    if (kind == pdfsign::ErrorKind::Other && message.empty())
        return texts.get("signing_error");
    return texts.get("error_during_signing", {{"error", failure_reason(kind, message, language)}});
}

pdfsign::ErrorKind unopenable_pdf_kind(const std::filesystem::path& path) {
    // Only the start of the file is read; it is not parsed.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return pdfsign::ErrorKind::FileUnreadable;
    std::string head(PDF_HEADER_SEARCH_BYTES, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // bad() and not fail(): a file shorter than the buffer sets eofbit and failbit, which is
    // expected, and only a real read error counts as unreadable.
    if (file.bad())
        return pdfsign::ErrorKind::FileUnreadable;
    // The buffer is cut to the bytes actually read, so its initial zeros are not searched; a
    // 10-byte file leaves 10 bytes.
    head.resize(static_cast<std::size_t>(file.gcount()));
    // A readable file that has the header but was still rejected by a reader is taken as Damaged;
    // an empty file gives NotPdf.
    return head.find("%PDF-") == std::string::npos ? pdfsign::ErrorKind::NotPdf
                                                   : pdfsign::ErrorKind::Damaged;
}

} // namespace quillora
