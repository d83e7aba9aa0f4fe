/*
 * Loads a TrueType font through HarfBuzz, refuses it unless it has glyf outlines and an fsType
 * that allows embedding and subsetting, and then serves glyph lookup, advances, descriptor metrics
 * and a subset font program for the stamp. The constructor fills Impl with the blob, face and
 * font; the font's scale is set to the units per em, so HarfBuzz positions come back in font
 * units, and every value handed out is rescaled to 1/1000 em. find_stamp_font picks the first
 * existing file from a fixed list for the platform.
 */
#include "pdfsign/stamp/font_subset.h"

#include "pdfsign/crypto/ossl.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <array>
#include <system_error>

namespace pdfsign {

namespace {

// OsslDeleter is a plain "call this free function" deleter; it fits HarfBuzz too.
using BlobPtr = std::unique_ptr<hb_blob_t, OsslDeleter<hb_blob_t, hb_blob_destroy>>;
using FacePtr = std::unique_ptr<hb_face_t, OsslDeleter<hb_face_t, hb_face_destroy>>;
using FontPtr = std::unique_ptr<hb_font_t, OsslDeleter<hb_font_t, hb_font_destroy>>;
using SubsetInputPtr =
    std::unique_ptr<hb_subset_input_t, OsslDeleter<hb_subset_input_t, hb_subset_input_destroy>>;

// Copies a whole table out of the face. A table the font lacks gives an empty string, so callers
// check the size before reading fields.
std::string table_bytes(hb_face_t* face, const char* tag) {
    BlobPtr blob(hb_face_reference_table(face, hb_tag_from_string(tag, 4)));
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    return data ? std::string(data, length) : std::string();
}

// Only tests whether the table is present. The constructor uses it to reject fonts whose outlines
// are not in a glyf table.
bool has_table(hb_face_t* face, const char* tag) {
    BlobPtr blob(hb_face_reference_table(face, hb_tag_from_string(tag, 4)));
    return hb_blob_get_length(blob.get()) > 0;
}

// Signed big-endian 16-bit value at byte offset `at`. A read past the end gives 0 instead of
// failing, so a truncated table yields zero fields. Example: bytes FF 38 give -200.
int be16(const std::string& t, std::size_t at) {
    if (at + 2 > t.size())
        return 0;
    return static_cast<std::int16_t>((static_cast<unsigned char>(t[at]) << 8) |
                                     static_cast<unsigned char>(t[at + 1]));
}

} // namespace

struct TrueTypeFont::Impl {
    BlobPtr blob;
    FacePtr face;
    FontPtr font;
    unsigned upem = 1000;
};

TrueTypeFont::TrueTypeFont(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    // The _or_fail variant gives null for a file that cannot be read, which the next check turns
    // into an Error.
    impl_->blob.reset(hb_blob_create_from_file_or_fail(path.c_str()));
    if (!impl_->blob)
        throw Error("Cannot read the stamp font " + path.string());
    impl_->face.reset(hb_face_create(impl_->blob.get(), 0));
    // A face with no glyphs is how HarfBuzz reports data it could not parse as a font.
    if (hb_face_get_glyph_count(impl_->face.get()) == 0)
        throw Error("The stamp font " + path.string() + " is not a usable font");
    if (!has_table(impl_->face.get(), "glyf"))
        throw Error("The stamp font " + path.string() + " has no TrueType outlines");

    // Licence bits: 0x0002 restricted licence embedding, 0x0200 bitmap only,
    // 0x0100 no subsetting. Either forbids what we do.
    const std::string os2 = table_bytes(impl_->face.get(), "OS/2");
    // fsType sits at offset 8 of OS/2. A missing or short table counts as 0, which allows
    // embedding. The mask drops the sign extension of be16.
    const int fs_type = os2.size() >= 10 ? (be16(os2, 8) & 0xFFFF) : 0;
    // Only the low nibble compares equal to 2, so 0x0004 or 0x0008 pass while 0x0002 fails.
    if ((fs_type & 0x000F) == 0x0002 || (fs_type & 0x0100) || (fs_type & 0x0200))
        throw Error("The licence of the stamp font " + path.string() + " forbids embedding it");

    // The 1000 fallback keeps scale() and advance() from dividing by zero.
    impl_->upem = hb_face_get_upem(impl_->face.get());
    if (impl_->upem == 0)
        impl_->upem = 1000;
    impl_->font.reset(hb_font_create(impl_->face.get()));
    hb_font_set_scale(impl_->font.get(), static_cast<int>(impl_->upem),
                      static_cast<int>(impl_->upem));

    const std::string head = table_bytes(impl_->face.get(), "head");
    // Font units to 1/1000 em, truncated. Example: with upem 2048, 1901 becomes 928.
    auto scale = [this](int v) { return static_cast<int>(v * 1000.0 / impl_->upem); };
    // The four head fields at offsets 36 to 42 are xMin, yMin, xMax and yMax.
    metrics_.bbox[0] = scale(be16(head, 36));
    metrics_.bbox[1] = scale(be16(head, 38));
    metrics_.bbox[2] = scale(be16(head, 40));
    metrics_.bbox[3] = scale(be16(head, 42));
    hb_font_extents_t ext{};
    hb_font_get_h_extents(impl_->font.get(), &ext);
    metrics_.ascent = scale(ext.ascender);
    metrics_.descent = scale(ext.descender);
    hb_position_t cap = 0;
    // A font with no cap height gets the ascent instead.
    metrics_.cap_height =
        hb_ot_metrics_get_position(impl_->font.get(), HB_OT_METRICS_TAG_CAP_HEIGHT, &cap)
            ? scale(cap)
            : metrics_.ascent;

    // The zero-filled buffer means a font without a PostScript name leaves an empty string.
    // name_len goes in as the capacity, so a longer name is cut short.
    char name[256] = {0};
    unsigned name_len = sizeof name;
    hb_ot_name_get_utf8(impl_->face.get(), HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID,
                        &name_len, name);
    // A PDF name must not carry delimiters or blanks.
    for (const char* p = name; *p; ++p)
        if (*p > 0x20 && *p < 0x7F && std::string_view("()<>[]{}/%#").find(*p) == std::string_view::npos)
            ps_name_ += *p;
    // Used when the name is missing or every character was filtered out.
    if (ps_name_.empty())
        ps_name_ = "StampFont";
}

TrueTypeFont::~TrueTypeFont() = default;

unsigned TrueTypeFont::glyph(char32_t code_point) const {
    hb_codepoint_t gid = 0;
    // An unmapped code point gives glyph 0, the .notdef glyph.
    if (!hb_font_get_nominal_glyph(impl_->font.get(), code_point, &gid))
        return 0;
    return gid;
}

double TrueTypeFont::advance(unsigned glyph_id) const {
    const hb_position_t a = hb_font_get_glyph_h_advance(impl_->font.get(), glyph_id);
    // Example: with upem 2048, an advance of 1139 units is about 556.2.
    return a * 1000.0 / impl_->upem;
}

std::string TrueTypeFont::subset(const std::vector<char32_t>& code_points) const {
    SubsetInputPtr input(hb_subset_input_create_or_fail());
    if (!input)
        throw Error("Cannot subset the stamp font: out of memory");
    hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
    // The unicode set ignores duplicates. Code points the font cannot map pull no glyphs into the
    // subset.
    for (char32_t cp : code_points)
        hb_set_add(unicodes, cp);
    // Retained glyph ids let the CID font use /CIDToGIDMap /Identity.
    // Hinting is of no use at stamp sizes and triples the program.
    hb_subset_input_set_flags(input.get(),
                              HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    // A PDF viewer draws the glyphs the content stream names and never shapes
    // text, so the layout tables are dead weight; dropping them also spares
    // the subsetter its closure over every substitution in the font.
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "morx", "kerx"})
        hb_set_add(dropped, hb_tag_from_string(tag, 4));
    FacePtr sub(hb_subset_or_fail(impl_->face.get(), input.get()));
    if (!sub)
        throw Error("Cannot subset the stamp font");
    // The subset face's blob is the serialised font program that gets embedded.
    BlobPtr blob(hb_face_reference_blob(sub.get()));
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    if (!data || length == 0)
        throw Error("Cannot subset the stamp font");
    return std::string(data, length);
}

// Returns the first candidate that is a regular file. An error while checking a path counts as not
// found, so the search moves on to the next one.
std::filesystem::path find_stamp_font() {
#ifdef __APPLE__
    // Arial Unicode covers Latin, Greek and Cyrillic and allows embedding;
    // plain Arial is the fallback that every macOS has.
    const std::array<const char*, 4> candidates = {
        "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
        "/Library/Fonts/Arial Unicode.ttf",
        "/System/Library/Fonts/Supplemental/Arial.ttf",
        "/Library/Fonts/Arial.ttf",
    };
#else
    const std::array<const char*, 3> candidates = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf",
        "/usr/local/share/fonts/DejaVuSans.ttf",
    };
#endif
    std::string looked;
    for (const char* c : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(c, ec))
            return c;
        // The separator goes only between names, so the message lists the paths without a leading
        // comma.
        looked += looked.empty() ? "" : ", ";
        looked += c;
    }
    throw Error("No font for the signature stamp found (looked for " + looked + ")");
}

} // namespace pdfsign
