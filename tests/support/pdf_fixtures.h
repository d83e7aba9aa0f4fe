// Small PDFs for the signing tests, written byte by byte (classic table,
// hybrid) or converted with the qpdf command line (xref streams with object
// streams, linearized, encrypted).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

enum class AcroFormShape { Absent, Direct, Indirect, IndirectFields };
enum class AnnotsShape { Absent, Direct, Indirect };

struct PdfSpec {
    int pages = 1;
    AcroFormShape acroform = AcroFormShape::Absent;
    AnnotsShape annots = AnnotsShape::Absent;
    /// An unsigned signature field (in /Fields and on page 1's /Annots);
    /// needs an AcroForm, Direct is used when Absent is asked for.
    bool empty_signature_field = false;
    /// /NeedAppearances in the AcroForm (when there is one); none: no key.
    std::optional<bool> need_appearances;
    bool with_id = true;
    /// End the file without a newline after %%EOF.
    bool no_final_newline = false;
};

/// A classic-table PDF. Page i says "Page i" in Helvetica.
std::string make_pdf(const PdfSpec& spec = {});

/// A hybrid file: a classic table whose trailer has /XRefStm, with the
/// first page object stored in an object stream that only the xref stream
/// lists.
std::string make_hybrid_pdf();

/// `pdf` plus one incremental update (classic table) that rewrites the
/// /Info dictionary.
std::string append_info_update(const std::string& pdf);

/// Writes `bytes` to `path` and returns `path`.
std::filesystem::path write_pdf(const std::filesystem::path& path, const std::string& bytes);

/// qpdf CLI conversions of `in` into `out`; they throw when qpdf fails.
std::filesystem::path qpdf_object_streams(const std::filesystem::path& in,
                                          const std::filesystem::path& out);
std::filesystem::path qpdf_linearize(const std::filesystem::path& in,
                                     const std::filesystem::path& out);
/// AES-256 with `user_password` (may be empty: opens without a password).
std::filesystem::path qpdf_encrypt(const std::filesystem::path& in,
                                   const std::filesystem::path& out,
                                   const std::string& user_password);

} // namespace testsupport

namespace testsupport {

struct TestPki;

/// What the independent verifiers say about a signed file.
struct SignatureReport {
    int signatures = 0;       ///< pdfsig's "Signature #n" blocks
    int valid = 0;            ///< of those, "Signature is Valid."
    bool last_covers_all = false; ///< the newest says "Total document signed"
    std::string pdfsig_text;
    int mupdf_ok = 0;         ///< `mutool sign -v`: unchanged, or valid with later edits
    bool mupdf_last_unchanged = false; ///< ... and the newest "unchanged since signing"
    bool qpdf_check_ok = false;
    int cms_verified = 0;     ///< `openssl cms -verify` over each /ByteRange
    bool any_signing_time = false; ///< a CMS carries the signingTime attribute
    bool any_timestamp_token = false; ///< a CMS carries a signature time-stamp token
    std::string problems;     ///< what failed, for assertion messages
};

/// Runs pdfsig, mutool sign -v, qpdf --check and, for every /ByteRange in the file,
/// `openssl cms -verify` with `pki`'s root and intermediate as anchors (the
/// certificate-plus-key form carries no chain in the CMS).
SignatureReport verify_with_oracles(const std::filesystem::path& pdf, const TestPki& pki);

/// pdftotext of the whole file.
std::string pdf_text(const std::filesystem::path& pdf);

} // namespace testsupport
