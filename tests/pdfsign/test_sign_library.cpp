// The pdfsign library below PDFSigner: document inspection, the reserved
// signature space, and the small syntax helpers the update is written with.
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/stamp/appearance.h"
#include "pdfsign/pdf/incremental_writer.h"
#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Every test in this file signs with this one RSA-2048 test PKI, looked up by key type and subject
// name; SignerNameIsTheCommonNameOrTheWholeSubject expects signer_display_name to return exactly
// that name.
const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

// Runs `body` with the process time zone set to `tz`.
template <typename F> void in_time_zone(const char* tz, F&& body) {
    // The old value is copied into a std::string before setenv, because the pointer getenv returns
    // may not stay valid once the environment changes.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ, so local-time conversions inside body use the new zone
    // rather than a cached one.
    tzset();
    body();
    // If TZ was absent it is unset again rather than set to an empty string, so the process ends
    // with the environment it started with.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Only the field name and a fixed reason are set; every other metadata member keeps its default,
// and tests change the ones they exercise.
pdfsign::SignatureMetadata metadata(const std::string& name) {
    pdfsign::SignatureMetadata m;
    m.field_name = name;
    m.reason = "Testing";
    return m;
}

} // namespace

TEST(SignLibrary, ReportsFieldsPagesAndCertification) {
    TempDir d;
    PdfShape shape;
    shape.pages = 2;
    shape.empty_signature_field = true;
    // Two pages plus one unsigned signature field, which make_pdf names Empty1.
    const fs::path in = write_pdf(d / "in.pdf", make_pdf(shape));
    const pdfsign::Credential credential = load_credential(pki());
    {
        pdfsign::PdfDocument doc(in);
        EXPECT_EQ(doc.page_count(), 2);
        ASSERT_EQ(doc.signature_fields().size(), 1u);
        EXPECT_EQ(doc.signature_fields()[0].name, "Empty1");
        EXPECT_FALSE(doc.signature_fields()[0].has_value);
        EXPECT_FALSE(doc.has_signatures());
        EXPECT_EQ(doc.certification_level(), 0);
        // A field name that already exists is refused.
        EXPECT_THROW(doc.add_signature_field("Empty1", 0, 10, 10, 100, 40), pdfsign::Error);
        // Page indices are zero-based, so with two pages index 2 is out of range, while index 1
        // (the second page) is accepted on the next line.
        EXPECT_THROW(doc.add_signature_field("New", 2, 10, 10, 100, 40), pdfsign::Error);
        doc.add_signature_field("New", 1, 10, 10, 100, 40);
        pdfsign::SignatureMetadata m = metadata("New");
        // Certifying with DocMDP permissions 1 is read back as certification_level 1 from the
        // signed file.
        m.certify = true;
        m.docmdp_permissions = 1;
        // The appearance argument pairs a stamp template with a font path, and the font path is
        // left empty here.
        doc.sign(m, credential, {}, {"Signed by %(signer)s\nat %(ts)s", {}}, d / "out.pdf");
    }
    pdfsign::PdfDocument signed_doc(d / "out.pdf");
    // The new field is appended after Empty1, so it sits at index 1 and is the only one with a
    // value.
    ASSERT_EQ(signed_doc.signature_fields().size(), 2u);
    EXPECT_TRUE(signed_doc.has_signatures());
    EXPECT_EQ(signed_doc.certification_level(), 1);
    EXPECT_EQ(signed_doc.signature_fields()[1].name, "New");
    EXPECT_TRUE(signed_doc.signature_fields()[1].has_value);
}

TEST(SignLibrary, TooSmallReservationIsRetriedOnceWithRoom) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const pdfsign::Credential credential = load_credential(pki());
    pdfsign::PdfDocument doc(in);
    doc.add_signature_field("Sig", 0, 10, 10, 200, 60);
    pdfsign::SignatureMetadata m = metadata("Sig");
    m.reserved_contents_bytes = 64; // far below any real CMS
    // Signing must still succeed although the requested /Contents space cannot hold the CMS.
    doc.sign(m, credential, {}, {"%(signer)s", {}}, d / "out.pdf");
    const SignatureReport r = verify_with_oracles(d / "out.pdf", pki());
    EXPECT_EQ(r.valid, 1) << r.problems;
    EXPECT_EQ(r.cms_verified, 1) << r.problems;
    // last_covers_all requires the final signature's byte range to span the whole output.
    EXPECT_TRUE(r.last_covers_all);
}

TEST(SignLibrary, TimeStampTokenIsEmbedded) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    TsaServer tsa;
    pdfsign::PdfDocument doc(in);
    doc.add_signature_field("Sig", 0, 10, 10, 200, 60);
    pdfsign::CmsOptions options;
    // TsaServer is a local fixture, so the timestamp request never leaves the machine.
    options.tsa_url = tsa.url();
    doc.sign(metadata("Sig"), load_credential(pki()), options, {"%(signer)s", {}}, d / "out.pdf");
    const SignatureReport r = verify_with_oracles(d / "out.pdf", pki());
    EXPECT_EQ(r.valid, 1) << r.problems;
    EXPECT_TRUE(r.any_timestamp_token);
    // The report must show a timestamp token and no signing-time attribute.
    EXPECT_FALSE(r.any_signing_time);
}

TEST(SignLibrary, MissingFontIsAClearError) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    pdfsign::PdfDocument doc(in);
    doc.add_signature_field("Sig", 0, 10, 10, 200, 60);
    try {
        // The font path names a file that does not exist; the error must name it, and no output
        // may be created.
        doc.sign(metadata("Sig"), load_credential(pki()), {}, {"x", d / "nofont.ttf"}, d / "out.pdf");
        FAIL() << "signed without a font";
    } catch (const pdfsign::Error& e) {
        EXPECT_NE(std::string(e.what()).find("nofont.ttf"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(d / "out.pdf"));
}

TEST(SignLibrary, SignerNameIsTheCommonNameOrTheWholeSubject) {
    EXPECT_EQ(pdfsign::signer_display_name(load_credential(pki()).certificate.get()), "Jiří Dvořák");
    TempDir d;
    // The EC certificate's subject has only C and O and no common name, so the display name must
    // fall back to the whole subject in "key = value" form; -utf8 keeps the Czech organisation
    // name as UTF-8.
    const CommandResult r = run_command(
        "cd " + shell_quote(d.path().string()) +
        " && openssl req -x509 -utf8 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem"
        " -out c.pem -days 2 -subj '/C=CZ/O=Účetní oddělení' 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const pdfsign::X509Ptr cert = read_certificate(d / "c.pem");
    const std::string name = pdfsign::signer_display_name(cert.get());
    EXPECT_NE(name.find("C = CZ"), std::string::npos) << name;
    EXPECT_NE(name.find("O = Účetní oddělení"), std::string::npos) << name;
}

TEST(SignLibrary, StampTemplateIsFilled) {
    EXPECT_EQ(pdfsign::fill_stamp_template("Digitally signed by %(signer)s.\nTimestamp: %(ts)s.", "A B",
                                           "2026-01-02 03:04:05 +01:00"),
              "Digitally signed by A B.\nTimestamp: 2026-01-02 03:04:05 +01:00.");
    // Unknown placeholders are left verbatim, and a placeholder that occurs twice is replaced both
    // times.
    EXPECT_EQ(pdfsign::fill_stamp_template("%(other)s %(signer)s%(signer)s", "x", "t"), "%(other)s xx");
}

TEST(SignLibrary, TimesAreLocalWithTheirOffset) {
    // 2026-12-14 08:31:07 UTC
    const auto t = std::chrono::system_clock::from_time_t(1797237067);
    // Prague is UTC+1 in December: 08:31:07 becomes 09:31:07, and pdf_date writes the offset as
    // +01'00'.
    in_time_zone("Europe/Prague", [&] {
        EXPECT_EQ(pdfsign::display_time(t), "2026-12-14 09:31:07 +01:00");
        EXPECT_EQ(pdfsign::pdf_date(t), "D:20261214093107+01'00'");
    });
    // St John's shows a half-hour offset: 08:31:07 minus 3:30 is 05:01:07, written -03'30'.
    in_time_zone("America/St_Johns", [&] {
        EXPECT_EQ(pdfsign::display_time(t), "2026-12-14 05:01:07 -03:30");
        EXPECT_EQ(pdfsign::pdf_date(t), "D:20261214050107-03'30'");
    });
    // A zero offset is written as Z, not +00'00'.
    in_time_zone("UTC", [&] { EXPECT_EQ(pdfsign::pdf_date(t), "D:20261214083107Z"); });
}

TEST(SignLibrary, SyntaxHelpers) {
    // Values are rounded to four decimals with trailing zeros dropped: 1.00004 becomes 1.0000 and
    // then "1", 1.23456 becomes "1.2346", -0.00001 rounds to zero and prints without a minus sign,
    // and 1e9 prints without an exponent.
    const std::vector<std::pair<double, std::string>> numbers = {
        {0, "0"}, {72, "72"}, {-3, "-3"}, {72.5, "72.5"}, {0.125, "0.125"}, {1.00004, "1"},
        {1.23456, "1.2346"}, {-0.00001, "0"}, {1e9, "1000000000"}};
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(pdfsign::pdf_number(value), text) << value;
    // Plain ASCII with no delimiters stays a literal string.
    EXPECT_EQ(pdfsign::pdf_text_string("Signature_20261214_093107"), "(Signature_20261214_093107)");
    // Parentheses make the helper switch to a hex string rather than escape them.
    EXPECT_EQ(pdfsign::pdf_text_string("a(b)"), "<61286229>");
    // Non-ASCII text becomes UTF-16BE hex led by the FEFF byte order mark.
    EXPECT_EQ(pdfsign::pdf_text_string("Dvořák"), "<FEFF00440076006F015900E1006B>");
    // A character outside the Basic Multilingual Plane takes a UTF-16 surrogate pair.
    EXPECT_EQ(pdfsign::pdf_text_string("𝄞"), "<FEFFD834DD1E>");
    EXPECT_EQ(pdfsign::utf32_to_utf8(pdfsign::utf8_to_utf32("Jiří Дмитрий 𝄞")), "Jiří Дмитрий 𝄞");
    // A lone UTF-8 lead byte with no continuation decodes to U+FFFD.
    EXPECT_EQ(pdfsign::utf8_to_utf32("\xC3"), std::u32string(U"\uFFFD"));
}

TEST(SignLibrary, FlateRoundTripsAtEveryWindowSize) {
    // Sizes around the window steps, text-like and incompressible bytes.
    std::srand(7);
    for (std::size_t size : {0, 1, 511, 512, 513, 4096, 5000, 32768, 32769, 200000}) {
        for (bool random : {false, true}) {
            std::string data(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                data[i] = random ? static_cast<char>(std::rand()) : "BT /F1 12 Tf (Jiri) Tj ET\n"[i % 26];
            const std::string packed = pdfsign::flate(data);
            // One spare byte gives the zero-size case a non-empty buffer, and lets an output
            // longer than the input show up in the comparison instead of as Z_BUF_ERROR.
            std::string back(size + 1, '\0');
            uLongf back_size = static_cast<uLongf>(back.size());
            // zlib's uncompress accepts only a zlib-wrapped stream, so this also checks that flate
            // writes the zlib header and checksum.
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &back_size,
                                 reinterpret_cast<const Bytef*>(packed.data()),
                                 static_cast<uLong>(packed.size())),
                      Z_OK)
                << size << (random ? " random" : " text");
            back.resize(back_size);
            EXPECT_EQ(back, data) << size;
            // The repeating 26-byte line must shrink below a tenth of its size once it is larger
            // than 4096 bytes.
            if (!random && size > 4096) {
                EXPECT_LT(packed.size(), size / 10) << size;
            }
        }
    }
}

TEST(SignLibrary, WidgetRectangleIsTheBoxInUserSpace) {
    const pdfsign::PageFrame plain{{0, 0, 595, 842}, 0};
    // On an unrotated, uncropped page the rect is [x, y, x + w, y + h] = [72.5, 30, 272.5, 90],
    // and the matrix is the identity.
    const pdfsign::WidgetGeometry g = pdfsign::widget_geometry(plain, 72.5, 30, 200, 60);
    EXPECT_DOUBLE_EQ(g.rect[0], 72.5);
    EXPECT_DOUBLE_EQ(g.rect[1], 30);
    EXPECT_DOUBLE_EQ(g.rect[2], 272.5);
    EXPECT_DOUBLE_EQ(g.rect[3], 90);
    EXPECT_DOUBLE_EQ(g.width, 200);
    EXPECT_DOUBLE_EQ(g.height, 60);
    EXPECT_DOUBLE_EQ(g.matrix[0], 1);
    EXPECT_DOUBLE_EQ(g.matrix[3], 1);
}

TEST(SignLibrary, DisplayedBoxMapsIntoRotatedAndCroppedPages) {
    // Crop box [50 100 450 700]: 400 wide, 600 high in user space. The box
    // asked for is 40 x 10 at (10, 20) from the displayed lower-left corner.
    struct Case {
        int rotate;
        double displayed_w, displayed_h;
        double rect[4];
        double matrix[4];
    };
    const Case cases[] = {
        {0, 400, 600, {60, 120, 100, 130}, {1, 0, 0, 1}},
        // Displayed upper-left is the crop box's lower-left; displayed x runs
        // up the page, displayed y (downwards) to the right.
        {90, 600, 400, {50 + 370, 100 + 10, 50 + 380, 100 + 50}, {0, 1, -1, 0}},
        {180, 400, 600, {450 - 10 - 40, 700 - 20 - 10, 450 - 10, 700 - 20}, {-1, 0, 0, -1}},
        {270, 600, 400, {450 - 370 - 10, 700 - 10 - 40, 450 - 370, 700 - 10}, {0, -1, 1, 0}},
    };
    for (const Case& c : cases) {
        // The frame is the crop box plus the page's /Rotate; for 90 and 270 the displayed width
        // and height swap, giving 600 x 400.
        const pdfsign::PageFrame frame{{50, 100, 450, 700}, c.rotate};
        EXPECT_DOUBLE_EQ(frame.displayed_width(), c.displayed_w) << c.rotate;
        EXPECT_DOUBLE_EQ(frame.displayed_height(), c.displayed_h) << c.rotate;
        const pdfsign::WidgetGeometry g = pdfsign::widget_geometry(frame, 10, 20, 40, 10);
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(g.rect[i], c.rect[i]) << "rotate " << c.rotate << " rect[" << i << "]";
            EXPECT_DOUBLE_EQ(g.matrix[i], c.matrix[i]) << "rotate " << c.rotate << " matrix[" << i << "]";
        }
        // The appearance's box, turned by /Matrix, has the /Rect's size.
        const double tw = std::fabs(g.matrix[0] * g.width) + std::fabs(g.matrix[2] * g.height);
        const double th = std::fabs(g.matrix[1] * g.width) + std::fabs(g.matrix[3] * g.height);
        EXPECT_DOUBLE_EQ(tw, g.rect[2] - g.rect[0]) << c.rotate;
        EXPECT_DOUBLE_EQ(th, g.rect[3] - g.rect[1]) << c.rotate;
    }
}
