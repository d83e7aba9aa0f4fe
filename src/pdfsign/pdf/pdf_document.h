// A PDF opened for one incremental signing update: what is in it (signature
// fields, pages, certification), a new signature field to append, and the
// signing itself, written atomically to an output path.
//
// qpdf reads the input lazily from its own read-only descriptor; the update
// is serialized by this library, so no object of the input is rewritten
// except those the new field must change. An encrypted input (opened with
// the password given, or without one when it needs none) gets its new
// objects encrypted with its own key; a damaged input without signatures is
// signed over a repaired copy. Opening
// reads the cross-reference data and the objects used, not every object.
#pragma once

#include "pdfsign/crypto/cms.h"
#include "pdfsign/output/files.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pdfsign {

class TrueTypeFont;

struct SignatureFieldInfo {
    std::string name;     ///< fully qualified
    bool has_value = false; ///< holds a signature (an empty field does not)
    /// Page of the field's first widget, from 0; -1 when no page's /Annots
    /// holds it (a signature found outside the form has none either).
    int page = -1;
    /// That widget's /Rect on the page as displayed: lower-left corner and
    /// size in points, origin at the displayed lower-left corner (crop box
    /// and /Rotate applied), as add_signature_field() takes a box.
    double x = 0, y = 0, width = 0, height = 0;
    /// The widget shows: its /Rect has an area and no Hidden or NoView flag.
    bool visible = false;
};

/// What the signature dictionary says and how it is made.
struct SignatureMetadata {
    std::string field_name;  ///< a field added with add_signature_field()
    std::string reason;      ///< /Reason; empty: none
    std::string location;    ///< /Location; empty: none
    std::string contact_info; ///< /ContactInfo; empty: none
    bool certify = false;    ///< DocMDP certification instead of approval
    int docmdp_permissions = 2; ///< /P of the DocMDP transform; used when certifying
    std::chrono::system_clock::time_point signing_time = std::chrono::system_clock::now();
    /// DER bytes to reserve for the CMS; 0: estimate_cms_size(). When the
    /// CMS turns out larger, the update is made once more with room for it.
    std::size_t reserved_contents_bytes = 0;
};

/// The visible stamp: a template with %(signer)s (the signer's name, from
/// the certificate) and %(ts)s (the signing time), lines split at "\n",
/// drawn over this library's stamp artwork.
struct StampStyle {
    std::string text_template;
    /// TrueType font to embed; empty: find_stamp_font().
    std::filesystem::path font_path;
    /// A PNG or JPEG drawn on the left of the stamp (load_stamp_image); none:
    /// text only.
    std::optional<std::filesystem::path> image_path = std::nullopt;
    /// Lines drawn under the template's, as they stand (the signer's
    /// reason and place, already labelled); none: the template alone.
    std::vector<std::string> extra_lines = {};
};

class PdfDocument {
  public:
    /// Opens `input` read-only and reads its structure. Throws Error when it
    /// is not a PDF, cannot be opened with the password given, forbids adding a signature
    /// field in its permissions, or is damaged and either carries signatures
    /// (a repair would break them) or cannot be repaired.
    ///
    /// A damaged input (cross-reference entries that do not point at their
    /// objects, or anything qpdf reads only by reconstructing it; a /Size
    /// below the highest object number is not damage) without signatures is rewritten whole by qpdf into a temporary
    /// copy, keeping its encryption, and the update sits on that copy: the
    /// output then does not begin with the input's bytes. repaired() says so.
    ///
    /// An encrypted input is opened with `password` (the user's or the
    /// owner's); without one, only if it opens with an empty user password.
    /// A wrong password throws Error of kind DocumentPasswordWrong, none
    /// where one is needed NeedsPassword, a public-key handler
    /// PublicKeyEncrypted. The output keeps the input's encryption.
    explicit PdfDocument(const std::filesystem::path& input, DocumentPassword password = nullptr);
    /// The same over bytes in memory (`description` names them in
    /// messages); a repair stays in memory too. sign() still writes a file.
    PdfDocument(std::string bytes, const std::string& description);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    /// Signature fields of the input, in form order, then signed signature
    /// widgets that only a page's /Annots lists.
    const std::vector<SignatureFieldInfo>& signature_fields() const;
    /// True when the input holds a signature: a field with a value, or a
    /// signature dictionary (/ByteRange) that no field reaches.
    bool has_signatures() const;
    /// DocMDP /P of a certification already in force; 0 when none.
    int certification_level() const;
    int page_count() const;
    /// True when the input was damaged and the update sits on a repaired
    /// copy; repair_reason() says what was wrong.
    bool repaired() const;
    const std::string& repair_reason() const;
    /// Width and height of a page as displayed (crop box, rotation), points.
    std::pair<double, double> displayed_page_size(int page_index) const;

    /// `base` when no field of the document (in the form, or a signature
    /// found outside it) has that name, else the first free of `base_2`,
    /// `base_3`, ...: a name made from the clock is taken again by any
    /// signature made within the same second.
    std::string unused_field_name(const std::string& base) const;

    /// Adds a new root signature field with a widget on page `page_index`
    /// (from 0), box (x, y, width, height) in points on the page as
    /// displayed: origin at the lower-left corner of the visible (crop) box
    /// after the page's /Rotate, which is what a viewer's page bounds give.
    /// The widget's /Rect is that box mapped into the page's user space and
    /// its appearance is turned with the page so it reads upright. Throws
    /// Error when the page does not exist, the box has no area or does not
    /// lie wholly on the displayed page (the message gives the box and the
    /// page size), or a field of that fully qualified name already exists.
    void add_signature_field(const std::string& name, int page_index, double x, double y,
                             double width, double height);

    /// Chooses the input's empty signature field `name` (fully qualified,
    /// "parent.child") to be signed instead of adding a field: no field and
    /// no annotation is added, the field gets the signature as its /V and each
    /// visible widget an appearance drawn for its own /Rect, upright on the
    /// displayed page; an invisible field (no area, or hidden) is signed
    /// without one. A /Lock on the field becomes the signature's FieldMDP
    /// reference. Throws Error when no field has that name, the field is not
    /// a signature field, or it is signed already.
    void use_signature_field(const std::string& name);

    /// Signs the field named by `metadata` (one added above, or chosen with
    /// use_signature_field()) and writes the
    /// input plus one incremental update to `output`. A form that asks
    /// viewers to draw its fields (/NeedAppearances true) gets appearances
    /// for its filled fields in the update and stops asking, so that no
    /// viewer redraws the signature's widget empty; a field that cannot be
    /// drawn shows what its stored appearance shows. A chosen field's seed values (/SV) that
    /// this signature cannot meet where they are required are refused with
    /// an Error naming the field and the entry. The output goes through a temporary file
    /// in its folder that is checked (parses, byte range, CMS) and only then
    /// renamed over `output`. Throws Error; `output` is then untouched.
    void sign(const SignatureMetadata& metadata, const Credential& credential,
              const CmsOptions& cms_options, const StampStyle& stamp,
              const std::filesystem::path& output);

    /// The same with any key behind a DigestSigner (a file key, a token):
    /// it is asked for one signature per attempt, after the output's bytes
    /// are laid out.
    void sign(const SignatureMetadata& metadata, DigestSigner& signer,
              const CmsOptions& cms_options, const StampStyle& stamp,
              const std::filesystem::path& output);

    /// The bytes sign() would append after the input, with /ByteRange and
    /// /Contents left as placeholders of `metadata.reserved_contents_bytes`
    /// (0: 8192): everything sign() does short of the signature and the
    /// writing. `stamp_text` is the stamp's filled-in text.
    std::string plan_update(const SignatureMetadata& metadata, const std::string& stamp_text,
                            const TrueTypeFont& font);

    /// The open document's state; defined and used inside this library only
    /// (document_internals.h), also by the updates that follow a signature.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

/// The signer's name for the stamp: the subject's common name, or the whole
/// subject on one line when it has none.
std::string signer_display_name(X509* certificate);

/// `text_template` with %(signer)s and %(ts)s replaced.
std::string fill_stamp_template(const std::string& text_template, const std::string& signer,
                                const std::string& timestamp);

} // namespace pdfsign
