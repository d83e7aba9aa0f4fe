/*
 * Tests three failure helpers. failure_reason turns a pdfsign ErrorKind into one fixed sentence in
 * English or Czech; it falls back to English for a language without texts, and to the raw message
 * for ErrorKind::Other. signing_failure_text puts that reason under a translated heading.
 * unopenable_pdf_kind sorts a file that would not open into not-a-PDF, damaged or unreadable, by
 * looking for a PDF header near the start. The message passed for a known kind never shows up in
 * the result.
 */
#include "failure_reason.h"

#include "test_support.h"
#include "translations.h"

#include <gtest/gtest.h>

using pdfsign::ErrorKind;
using quillora::failure_reason;

namespace {

// One row of the table: a kind and the exact line expected for it in English and in Czech.
struct ReasonCase {
    ErrorKind kind;
    const char* en;
    const char* cs;
};

} // namespace

TEST(FailureReason, EachKindHasItsLineInBothLanguages) {
    // Every kind with a fixed line is listed here; ErrorKind::Other is left out because its text
    // is the message itself.
    const ReasonCase cases[] = {
        {ErrorKind::Certified, "The document is certified and permits no changes",
         "Dokument je certifikovaný a nedovoluje žádné změny"},
        {ErrorKind::NeedsPassword, "The PDF needs a password to open", "PDF vyžaduje k otevření heslo"},
        {ErrorKind::TsaTimeout, "The time-stamp server did not answer within 30 s",
         "Server časových razítek neodpověděl do 30 s"},
        {ErrorKind::TsaUnreachable, "The time-stamp server could not be reached",
         "Server časových razítek není dostupný"},
        {ErrorKind::TsaFailed, "The time-stamp server did not return a valid time stamp",
         "Server časových razítek nevrátil platné časové razítko"},
        {ErrorKind::CertificateExpired, "The certificate has expired", "Platnost certifikátu vypršela"},
        {ErrorKind::CertificateNotYetValid, "The certificate is not valid yet", "Certifikát ještě není platný"},
        {ErrorKind::CertificateNotForSigning, "The certificate is not meant for signing documents",
         "Certifikát není určen k podepisování dokumentů"},
        {ErrorKind::NotPdf, "The file is not a PDF document", "Soubor není dokument PDF"},
        {ErrorKind::Damaged, "The PDF is damaged and cannot be read", "PDF je poškozené a nelze je přečíst"},
        {ErrorKind::SigningForbidden, "The document's security settings do not permit signing",
         "Nastavení zabezpečení dokumentu nedovoluje podpis"},
        {ErrorKind::FileUnreadable, "The file cannot be read", "Soubor nelze přečíst"},
        {ErrorKind::OutputUnwritable, "The signed file cannot be written to its folder",
         "Podepsaný soubor nelze zapsat do jeho složky"},
        {ErrorKind::KeyUnsupported, "The private key uses a type or algorithm that is not supported",
         "Privátní klíč používá nepodporovaný typ nebo algoritmus"},
        {ErrorKind::WrongPassword, "The password of the certificate or key is wrong",
         "Heslo k certifikátu nebo klíči je nesprávné"},
        {ErrorKind::PasswordMissing, "The certificate or key is protected: enter its password",
         "Certifikát nebo klíč je chráněný: zadejte jeho heslo"},
        {ErrorKind::ImageUnreadable, "The signature image cannot be read", "Obrázek podpisu nelze načíst"},
        {ErrorKind::WrongPin, "The PIN is wrong", "PIN je nesprávný"},
        {ErrorKind::WrongPinFewTriesLeft, "The PIN is wrong; few tries are left before the card blocks it",
         "PIN je nesprávný; zbývá jen několik pokusů, než jej karta zablokuje"},
        {ErrorKind::WrongPinLastTry, "The PIN is wrong; this is the last try: one more wrong PIN blocks it",
         "PIN je nesprávný; zbývá poslední pokus: další chybný PIN jej zablokuje"},
        {ErrorKind::PinLocked, "The PIN is blocked: unblock it with the card's own tool",
         "PIN je zablokovaný: odblokujte jej nástrojem dodaným ke kartě"},
        {ErrorKind::PinMissing, "The card needs its PIN: enter it", "Karta vyžaduje PIN: zadejte jej"},
        {ErrorKind::TokenRemoved, "The card was removed: insert it and try again",
         "Karta byla vyjmuta: vložte ji a zkuste to znovu"},
        {ErrorKind::TokenNotFound, "The card or token with the certificate is not present",
         "Karta nebo token s certifikátem nejsou připojeny"},
        {ErrorKind::Cancelled, "Signing was cancelled", "Podepisování bylo zrušeno"},
    };
    for (const ReasonCase& c : cases) {
        // Tagging each row with its English text shows which kind failed when an expectation below
        // does not hold.
        SCOPED_TRACE(c.en);
        // The message is the full account, for the log; the line never repeats it.
        EXPECT_EQ(failure_reason(c.kind, "Time-stamp authority http://x/ ...", "en"), c.en);
        // The message passed differs between calls, so a match shows the line comes from the kind
        // alone.
        EXPECT_EQ(failure_reason(c.kind, "whatever", "cs"), c.cs);
        // A language without texts reads English.
        EXPECT_EQ(failure_reason(c.kind, "whatever", "de"), c.en);
    }
}

// For Other there is no sentence to translate, so the message comes back word for word in every
// language.
TEST(FailureReason, AnUnknownKindShowsTheMessageItself) {
    const std::string message = "The signature box lies outside page 1 (595 x 842 points)";
    EXPECT_EQ(failure_reason(ErrorKind::Other, message, "en"), message);
    EXPECT_EQ(failure_reason(ErrorKind::Other, message, "cs"), message);
}

TEST(FailureReason, TheBoxTextPutsTheReasonOnALineOfItsOwn) {
    // The result is the heading, a blank line, then the reason; for a known kind the detailed
    // message is dropped.
    EXPECT_EQ(quillora::signing_failure_text(ErrorKind::Certified, "The document is certified with no "
                                                                   "changes allowed; ...", "en"),
              "An error occurred during signing:\n\nThe document is certified and permits no changes");
    EXPECT_EQ(quillora::signing_failure_text(ErrorKind::CertificateExpired, "x", "cs"),
              "Při podepisování došlo k chybě:\n\nPlatnost certifikátu vypršela");
    // With Other the message takes the reason's place under the same heading.
    EXPECT_EQ(quillora::signing_failure_text(ErrorKind::Other, "Page 3 does not exist", "en"),
              "An error occurred during signing:\n\nPage 3 does not exist");
    // Nothing known at all: the general text and its checklist.
    EXPECT_EQ(quillora::signing_failure_text(ErrorKind::Other, "", "en"), quillora::Translator("en").get("signing_error"));
}

// A file with no header in range is NotPdf, and so is an empty file. A header followed by
// unparseable content is Damaged. A path that cannot be read at all is FileUnreadable.
TEST(FailureReason, TellsAPdfFromAFileThatIsNone) {
    const testsupport::TempDir dir;
    struct FileCase {
        const char* name;
        std::string bytes;
        ErrorKind kind;
    };
    // The last two rows mark the header search window. After 500 bytes of junk the header is still
    // found, so the file counts as a damaged PDF. After exactly PDF_HEADER_SEARCH_BYTES of junk
    // the header starts past the window, so the file is not a PDF.
    const FileCase cases[] = {
        {"text.pdf", "this is not a PDF file at all\n", ErrorKind::NotPdf},
        {"empty.pdf", "", ErrorKind::NotPdf},
        {"damaged.pdf", "%PDF-1.7\n1 0 obj <<\n", ErrorKind::Damaged},
        // Readers accept some bytes before the header; so does this.
        {"junk_first.pdf", std::string(500, 'x') + "%PDF-1.4\n", ErrorKind::Damaged},
        {"header_too_late.pdf", std::string(quillora::PDF_HEADER_SEARCH_BYTES, 'x') + "%PDF-1.4\n",
         ErrorKind::NotPdf},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is written as a real file in the temporary folder so the classifier reads it
        // from disk.
        testsupport::write_file(dir / c.name, c.bytes);
        EXPECT_EQ(quillora::unopenable_pdf_kind(dir / c.name), c.kind);
    }
    // This name is never written, so opening it fails before any header check.
    EXPECT_EQ(quillora::unopenable_pdf_kind(dir / "missing.pdf"), ErrorKind::FileUnreadable);
}
