// Small PDFs for the signing tests, written byte by byte (classic table,
// hybrid) or converted with the qpdf command line (xref streams with object
// streams, linearized, encrypted).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

enum class AcroFormShape { Absent, Direct, Indirect, IndirectFields };
enum class AnnotsShape { Absent, Direct, Indirect };

struct PdfShape {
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
    /// Page geometry of every page: /MediaBox, /CropBox (none: no key) and
    /// /Rotate (0: no key), on each page or, with `inherit_geometry`, on the
    /// /Pages node only (the media box stays on the pages).
    std::array<double, 4> media_box = {0, 0, 595, 842};
    std::optional<std::array<double, 4>> crop_box;
    int rotate = 0;
    bool inherit_geometry = false;
};

/// Objects by number, written in order after the header, with an exact
/// classic table; the trailer holds /Size, /Root 1 0 R and `trailer_extra`.
std::string write_classic(const std::map<int, std::string>& objects, const std::string& trailer_extra = "",
                          bool final_newline = true);

/// A classic-table PDF. Page i says "Page i" in Helvetica.
std::string make_pdf(const PdfShape& shape = {});

/// One page with a filled form whose stored appearances do not show the
/// values (NeedAppearances true): text field "Name" = "Jan Novak" at
/// [100 700 300 724], combo box "Choice" = "Two" at [100 600 300 624], and
/// check box "Agree" = /Yes at [100 500 124 524] whose /AS says /Off.
/// `name`: what the stored appearance of "Name" is (qpdf's form drawing
/// gives up on the last two).
enum class StoredAppearance { Empty, WithoutBBox, Unreadable };
std::string make_filled_form_pdf(StoredAppearance name = StoredAppearance::Empty);

/// `pdf` with its last trailer's /Size replaced by `size` (padded with
/// spaces to the old width, so offsets stay right).
std::string with_size(const std::string& pdf, int size);

/// A hybrid file: a classic table whose trailer has /XRefStm, with the
/// first page object stored in an object stream that only the xref stream
/// lists.
std::string make_hybrid_pdf();

/// `pdf` plus one incremental update (classic table) that rewrites the
/// /Info dictionary.
std::string append_info_update(const std::string& pdf);

/// `pdf` plus one incremental update (classic table) holding `objects`, new
/// or rewritten, by number.
std::string append_objects_update(const std::string& pdf, const std::map<int, std::string>& objects);

/// Writes `bytes` to `path` and returns `path`.
std::filesystem::path write_pdf(const std::filesystem::path& path, const std::string& bytes);

/// qpdf CLI conversions of `in` into `out`; they throw when qpdf fails.
std::filesystem::path qpdf_object_streams(const std::filesystem::path& in,
                                          const std::filesystem::path& out);
std::filesystem::path qpdf_linearize(const std::filesystem::path& in,
                                     const std::filesystem::path& out);
enum class Encryption { Rc4_128, Aes128, Aes256 };
/// Encrypted with `user_password` (may be empty: opens without a password)
/// and the owner password "owner-secret"; `restrictions` are further qpdf
/// options such as "--annotate=n".
std::filesystem::path qpdf_encrypt(const std::filesystem::path& in,
                                   const std::filesystem::path& out,
                                   const std::string& user_password,
                                   Encryption kind = Encryption::Aes256,
                                   const std::string& restrictions = "");

/// Damaged copies of a well-formed `pdf` that qpdf opens only by repairing
/// them: the last startxref pointing nowhere; every object shifted by a
/// comment line after the header, so the table's offsets are all wrong;
/// one more incremental update whose only xref entry points a few bytes off.
std::string damage_startxref(const std::string& pdf);
std::string damage_shift_offsets(const std::string& pdf);
std::string append_broken_update(const std::string& pdf);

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
/// certificate-plus-key form carries no chain in the CMS). `user_password`
/// opens an encrypted file for each of them (pdfsig -upw, mutool -p, qpdf
/// --password); empty: none.
SignatureReport verify_with_oracles(const std::filesystem::path& pdf, const TestPki& pki,
                                    const std::string& user_password = "");

/// pdftotext of the whole file.
std::string pdf_text(const std::filesystem::path& pdf);

/// An RGB rendering of one page at 72 dpi (one pixel per point), as the
/// page is displayed: crop box and rotation applied.
struct PageImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; ///< row-major, top row first
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
enum class Renderer { Poppler, MuPdf };
/// Renders page `page` (from 1) with `pdftoppm -cropbox` or `mutool draw`;
/// throws when the tool fails.
PageImage render_page(const std::filesystem::path& pdf, int page, Renderer renderer);

/// A word of a page's text as a renderer extracts it, its box in points
/// from the top-left corner of the page as displayed.
struct PageWord {
    std::string text; ///< UTF-8
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
/// The words of page `page` (from 1): `pdftotext -bbox`, or MuPDF's
/// structured text (`mutool draw -F stext`) split at spaces; throws when the
/// tool fails.
std::vector<PageWord> page_words(const std::filesystem::path& pdf, int page, Renderer renderer);

} // namespace testsupport
