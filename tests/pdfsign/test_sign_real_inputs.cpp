// Signing the PDFs users really have: rotated pages with crop boxes away
// from the origin, encrypted files that open without a password, and
// damaged files. Checked with the independent verifiers (pdfsig, mutool,
// qpdf --check, openssl cms, pdftotext) and by rendering the signed page
// with poppler and MuPDF.
#include "pdf_fixtures.h"
#include "signer.h"
#include "signing_clock.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/stamp/font_subset.h"
#include "pdfsign/pdf/pdf_document.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// All tests here sign with one RSA-2048 test identity whose name has non-ASCII letters, so the
// stamp-text check in expect_validates also covers non-ASCII handling.
const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

// The function-local static builds the signer once, on first use, from pki().p12 and its password.
// Every test in this file then shares that one signer.
const quillora::PDFSigner& signer() {
    static const quillora::PDFSigner s(pki().p12, std::nullopt, pki().password);
    return s;
}

// Result of one signing run. ok is what sign_with_visible_signature returned, and out is
// everything it printed to stdout. The refusal tests match their error messages against out.
struct SignOutcome {
    bool ok = false;
    std::string out;
};

// The default position {0, 100, 100} gives only the page and the lower-left point, so width and
// height fall back to SignaturePosition's defaults. A first field of 0 is reported as page 1. lock
// is passed through as the last argument, and RotatedEncryptedPageCertified passes true.
SignOutcome sign(const fs::path& in, const fs::path& out, quillora::SignaturePosition pos = {0, 100, 100},
                 bool lock = false) {
    // CaptureStdout and GetCapturedStdout must pair up. No ASSERT sits between them, so the
    // capture is always ended before returning.
    testing::internal::CaptureStdout();
    SignOutcome r;
    r.ok = signer().sign_with_visible_signature(in, out, pos, std::nullopt, {}, lock);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// rfind with start position 0 can only match at index 0, so this is a prefix test. The tests use
// it to check that an output begins with the unchanged input bytes.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Every verifier accepts all `signatures` signatures, the newest covers the
// whole file, and the stamp's text (non-ASCII letters included) extracts.
void expect_validates(const fs::path& out, int signatures, const std::string& what) {
    const SignatureReport r = verify_with_oracles(out, pki());
    EXPECT_EQ(r.signatures, signatures) << what << "\n" << r.problems;
    EXPECT_EQ(r.valid, signatures) << what << "\n" << r.problems;
    EXPECT_TRUE(r.last_covers_all) << what << "\n" << r.pdfsig_text;
    EXPECT_TRUE(r.qpdf_check_ok) << what << "\n" << r.problems;
    EXPECT_EQ(r.mupdf_ok, signatures) << what << "\n" << r.problems;
    EXPECT_TRUE(r.mupdf_last_unchanged) << what << "\n" << r.problems;
    EXPECT_EQ(r.cms_verified, signatures) << what << "\n" << r.problems;
    EXPECT_FALSE(r.any_signing_time) << what;
    const std::string text = pdf_text(out);
    EXPECT_NE(text.find("Digitally signed by Jiří Dvořák."), std::string::npos) << what << "\n" << text;
}

// A pixel counts as accent blue when blue is over 110, red is under 110 and blue leads red by more
// than 50. For example {40, 90, 200} passes, while grey {120, 120, 130} fails on red.
bool is_blue(const std::array<int, 3>& p) { return p[2] > 110 && p[0] < 110 && p[2] - p[0] > 50; }

// Two pixels match when the sum of their absolute channel differences is at most 6, which
// tolerates small differences between two renders. For example {100, 100, 100} against {102, 98,
// 101} differs by 5 and matches.
bool same(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 6;
}

} // namespace

// The box is given on the page as displayed (origin at the displayed
// lower-left corner, as the position picker reports it); the stamp must
// appear there, upright, whatever the page's /Rotate and crop box.
TEST(SignRotated, StampLandsUprightInTheChosenBox) {
    // One page geometry: its /Rotate, whether the fixture should place the geometry where the page
    // inherits it, the media box, and an optional crop box.
    struct Case {
        const char* name;
        int rotate;
        bool inherit;
        std::array<double, 4> media;
        std::optional<std::array<double, 4>> crop;
    };
    const std::array<double, 4> media = {0, 0, 595, 842};
    // The crop box is offset from the origin, so for every rotation the displayed lower-left
    // corner differs from the user-space origin.
    const std::array<double, 4> crop = {40, 60, 540, 800}; // 500 x 740
    // The cases cover each quarter turn, a negative /Rotate of -90 (the same turn as 270), no
    // rotation with a crop box, and a media box moved away from the origin with no crop box.
    const std::vector<Case> cases = {
        {"rotate 90, crop box", 90, false, media, crop},
        {"rotate 180, crop box", 180, false, media, crop},
        {"rotate 270, crop box", 270, false, media, crop},
        {"rotate -90 and crop box inherited", -90, true, media, crop},
        {"rotate 0, crop box", 0, false, media, crop},
        {"rotate 90, media box away from the origin", 90, false, {100, 200, 695, 1042}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir d;
        PdfShape shape;
        shape.rotate = c.rotate;
        shape.inherit_geometry = c.inherit;
        shape.media_box = c.media;
        shape.crop_box = c.crop;
        const fs::path in = write_pdf(d / "in.pdf", make_pdf(shape));
        // The input bytes are kept so the test can check two things: the input file is left
        // untouched, and the output is that same file with an update appended.
        const std::string before = read_file(in);

        // Near the displayed lower-left corner, so a box placed in user
        // space instead would land elsewhere.
        const quillora::SignaturePosition pos{0, 30, 50, 200, 60};
        // The box is 200 by 60 points, placed at (30, 50) from the displayed lower-left corner of
        // page 1.
        const SignOutcome r = sign(in, d / "out.pdf", pos);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.out;
        // The signature is an incremental update. The input stays byte-identical, and the output
        // must start with exactly those bytes.
        EXPECT_EQ(read_file(in), before) << c.name;
        EXPECT_TRUE(starts_with(read_file(d / "out.pdf"), before)) << c.name;
        expect_validates(d / "out.pdf", 1, c.name);

        for (Renderer renderer : {Renderer::Poppler, Renderer::MuPdf}) {
            const std::string what = std::string(c.name) + (renderer == Renderer::Poppler ? " (poppler)" : " (mupdf)");
            // The unsigned input is rendered too, so any pixel that differs between the two
            // renders can be blamed on the stamp.
            const PageImage plain = render_page(in, 1, renderer);
            const PageImage signed_page = render_page(d / "out.pdf", 1, renderer);
            // The box coordinates below are used directly as pixel indices. That only works if
            // render_page gives one pixel per point and both renders have the same size.
            ASSERT_EQ(plain.width, signed_page.width) << what;
            ASSERT_EQ(plain.height, signed_page.height) << what;
            // The box in pixels from the displayed upper-left corner.
            const int left = static_cast<int>(pos.x);
            const int right = static_cast<int>(pos.x + pos.width);
            // This flips bottom-up points into top-down pixel rows. For the unrotated crop case
            // the page is 740 pixels high, so top = 740 - (50 + 60) = 630 and bottom = 740 - 50 =
            // 690.
            const int top = signed_page.height - static_cast<int>(pos.y + pos.height);
            const int bottom = signed_page.height - static_cast<int>(pos.y);
            // A top of zero or less would mean the box runs past the upper edge of the displayed
            // page.
            ASSERT_GT(top, 0) << what;
            long changed_inside = 0, changed_outside = 0;
            for (int y = 0; y < signed_page.height; ++y)
                for (int x = 0; x < signed_page.width; ++x) {
                    const bool changed = !same(plain.at(x, y), signed_page.at(x, y));
                    // The left and top edges get one pixel of slack, and the right and bottom
                    // edges are included. Anti-aliased border pixels therefore count as inside the
                    // box.
                    const bool inside = x >= left - 1 && x <= right && y >= top - 1 && y <= bottom;
                    if (changed && inside)
                        ++changed_inside;
                    else if (changed)
                        ++changed_outside;
                }
            EXPECT_EQ(changed_outside, 0) << what << ": stamp pixels outside the chosen box";
            // At least 90% of the box's 200 × 60 = 12000 pixels, that is 10800 pixels, must differ
            // from the plain page. This shows the stamp fills the box rather than a corner of it.
            EXPECT_GT(changed_inside, 0.9 * pos.width * pos.height) << what << ": the box is not filled";
            // Upright: the accent bar runs down the box's left edge, while
            // the right edge has only the thin border.
            int blue_left = 0, blue_right = 0;
            // The test samples the column two pixels in from the left edge and four pixels in from
            // the right. It skips five rows at the top and bottom to stay clear of the border
            // corners.
            for (int y = top + 5; y < bottom - 5; ++y) {
                blue_left += is_blue(signed_page.at(left + 2, y));
                blue_right += is_blue(signed_page.at(right - 4, y));
            }
            // With a 60-pixel-high box there are 50 sampled rows, and (60 - 10) * 9 / 10 = 45 of
            // them must be blue on the left.
            EXPECT_GT(blue_left, (bottom - top - 10) * 9 / 10) << what << ": no accent bar on the left";
            // Any blue in the right-hand column means the stamp is turned, for example by 180
            // degrees, which would put the bar on that side.
            EXPECT_EQ(blue_right, 0) << what << ": the stamp is not upright";
        }
    }
}

// The default media box with /Rotate 90 displays as 842 by 595 points. Position bounds must
// therefore be checked against the displayed size, not the 595 by 842 user space.
TEST(SignRotated, BoxIsCheckedAgainstTheDisplayedPage) {
    TempDir d;
    PdfShape shape;
    shape.rotate = 90; // displayed 842 wide, 595 high
    const fs::path in = write_pdf(d / "in.pdf", make_pdf(shape));
    // Beyond the page's user-space width, still on the displayed page.
    const SignOutcome wide = sign(in, d / "wide.pdf", {0, 640, 400});
    ASSERT_TRUE(wide.ok) << wide.out;
    expect_validates(d / "wide.pdf", 1, "right part of a landscape page");
    // A y of 600 already lies above the displayed page, which is 595 points high, so the run must
    // be refused.
    const SignOutcome off = sign(in, d / "off.pdf", {0, 100, 600});
    EXPECT_FALSE(off.ok);
    // The refusal message gives the displayed size as width x height.
    EXPECT_NE(off.out.find("outside page 1 (842 x 595 points as displayed)"), std::string::npos) << off.out;
    // A refused run must leave no output file behind.
    EXPECT_FALSE(fs::exists(d / "off.pdf"));
    pdfsign::PdfDocument doc(in);
    // displayed_page_size takes a page index counted from 0 and returns (width, height) after
    // /Rotate is applied.
    EXPECT_EQ(doc.displayed_page_size(0), std::make_pair(842.0, 595.0));
}

namespace {

// One encryption case: the algorithm passed to qpdf_encrypt, and whether the plain file is first
// rewritten with object and xref streams.
struct EncryptedCase {
    const char* name;
    Encryption kind;
    bool object_streams;
};

// The strings a rewritten or new object holds, read back through qpdf's
// decryption: they must come out as written.
void expect_strings_decrypt(const fs::path& out, const std::string& what) {
    QPDF q;
    // qpdf opens the file with an empty password, so every getUTF8Value below reads decrypted
    // text. A string written with the wrong key would not compare equal.
    q.processFile(out.c_str());
    QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
    EXPECT_EQ(form.getKey("/DA").getUTF8Value(), "/Helv 0 Tf 0 g") << what;
    QPDFObjectHandle fields = form.getKey("/Fields");
    // The newest widget is the last /Fields entry. Its /T must begin with Signature_, whatever
    // suffix follows.
    QPDFObjectHandle widget = fields.getArrayItem(fields.getArrayNItems() - 1);
    EXPECT_TRUE(starts_with(widget.getKey("/T").getUTF8Value(), "Signature_")) << what;
    QPDFObjectHandle sig = widget.getKey("/V");
    EXPECT_EQ(sig.getKey("/Reason").getUTF8Value(), "Document digitally signed") << what;
    // /M is a PDF date string. When decrypted correctly it begins with D: and a year starting 20.
    EXPECT_TRUE(starts_with(sig.getKey("/M").getUTF8Value(), "D:20")) << what;
    bool note_found = false;
    QPDFObjectHandle page = q.getAllPages().at(0);
    // Each /Text annotation overwrites note_found, so only the last /Text annotation on page 1
    // decides the result.
    for (auto& annot : page.getKey("/Annots").aitems())
        if (annot.getKey("/Subtype").isNameAndEquals("/Text"))
            note_found = annot.getKey("/Contents").getUTF8Value() == "note";
    EXPECT_TRUE(note_found) << what << ": the rewritten page's annotation text is garbled";
    // The stamp font /F1 in the widget's normal appearance must be a composite font. Its
    // descendant's /CIDSystemInfo /Registry string must decrypt to Adobe.
    QPDFObjectHandle font = widget.getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/Font").getKey("/F1");
    EXPECT_EQ(font.getKey("/DescendantFonts").getArrayItem(0).getKey("/CIDSystemInfo").getKey("/Registry").getUTF8Value(),
              "Adobe")
        << what;
}

} // namespace

// The empty user password lets the signer open these files without asking for one. The signed copy
// must keep the input's security handler revision, /Encrypt object and /ID[0], and the strings it
// writes must decrypt correctly.
TEST(SignEncrypted, OwnerPasswordOnlyInputsAreSignedInTheirOwnEncryption) {
    const std::vector<EncryptedCase> cases = {
        {"RC4-128", Encryption::Rc4_128, false},
        {"AES-128", Encryption::Aes128, false},
        {"AES-256", Encryption::Aes256, false},
        {"AES-256, xref and object streams", Encryption::Aes256, true},
        {"RC4-128, xref and object streams", Encryption::Rc4_128, true},
    };
    for (const EncryptedCase& c : cases) {
        TempDir d;
        PdfShape shape;
        shape.acroform = AcroFormShape::Direct; // rewritten inside the catalog
        shape.annots = AnnotsShape::Direct;     // with a direct annotation holding a string
        fs::path plain = write_pdf(d / "plain.pdf", make_pdf(shape));
        // When object streams are on, the catalog and page can sit inside compressed streams,
        // which the signer has to read through decryption.
        if (c.object_streams)
            plain = qpdf_object_streams(plain, d / "objstm.pdf");
        const fs::path in = qpdf_encrypt(plain, d / "in.pdf", "", c.kind);
        const std::string before = read_file(in);

        const SignOutcome r = sign(in, d / "out.pdf");
        ASSERT_TRUE(r.ok) << c.name << ": " << r.out;
        EXPECT_EQ(read_file(in), before) << c.name;
        const std::string output = read_file(d / "out.pdf");
        EXPECT_TRUE(starts_with(output, before)) << c.name;
        expect_validates(d / "out.pdf", 1, c.name);
        expect_strings_decrypt(d / "out.pdf", c.name);

        // /Contents is never encrypted: the DER is there in plain hex.
        const std::string update = output.substr(before.size());
        // Only the appended bytes are searched, so this match must come from the new signature
        // dictionary.
        EXPECT_NE(update.find("/Contents <3082"), std::string::npos) << c.name;

        // Same security handler, same /Encrypt object, same /ID[0].
        QPDF qin, qout;
        qin.processFile(in.c_str());
        qout.processFile((d / "out.pdf").c_str());
        // isEncrypted fills in R, the handler revision, and P, the permission flags.
        int r_in = 0, p_in = 0, r_out = 0, p_out = 0;
        ASSERT_TRUE(qout.isEncrypted(r_out, p_out)) << c.name;
        qin.isEncrypted(r_in, p_in);
        EXPECT_EQ(r_out, r_in) << c.name;
        // Same object number and generation means the update reuses the existing /Encrypt
        // dictionary rather than adding a new one.
        EXPECT_EQ(qout.getTrailer().getKey("/Encrypt").getObjGen(),
                  qin.getTrailer().getKey("/Encrypt").getObjGen())
            << c.name;
        // For the RC4 and AES-128 handlers the file key is derived from /ID[0]. If it changed, the
        // old and new objects could not be decrypted with one key.
        EXPECT_EQ(qout.getTrailer().getKey("/ID").getArrayItem(0).getStringValue(),
                  qin.getTrailer().getKey("/ID").getArrayItem(0).getStringValue())
            << c.name;

        // A second signature over the first keeps both valid.
        quillora::set_signing_clock([] { return std::chrono::system_clock::now() + std::chrono::seconds(5); });
        const SignOutcome r2 = sign(d / "out.pdf", d / "out2.pdf", {0, 320, 100});
        quillora::set_signing_clock({});
        ASSERT_TRUE(r2.ok) << c.name << ": " << r2.out;
        // The second update is appended after the complete first signed file, which leaves the
        // first signature's covered bytes intact.
        EXPECT_TRUE(starts_with(read_file(d / "out2.pdf"), output)) << c.name;
        expect_validates(d / "out2.pdf", 2, std::string(c.name) + ", second signature");
    }
}

// This test combines /Rotate 270, a crop box offset from the origin and AES-128 encryption in one
// run with lock set to true.
TEST(SignEncrypted, RotatedEncryptedPageCertified) {
    TempDir d;
    PdfShape shape;
    shape.rotate = 270;
    shape.crop_box = std::array<double, 4>{20, 30, 560, 820};
    const fs::path in = qpdf_encrypt(write_pdf(d / "plain.pdf", make_pdf(shape)), d / "in.pdf", "", Encryption::Aes128);
    const SignOutcome r = sign(in, d / "out.pdf", {0, 300, 200}, true);
    ASSERT_TRUE(r.ok) << r.out;
    expect_validates(d / "out.pdf", 1, "rotated, encrypted, certified");
}

namespace {

// make builds the damaged input inside the case's own TempDir and returns its path. Because it is
// a function, construction waits until the loop has created that directory.
struct DamagedCase {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
};

} // namespace

// For each damaged input, opening it must report a repair. Signing must then succeed, the input
// must stay byte-identical, and the signed copy must open without any repair.
TEST(SignDamaged, UnsignedDamagedInputsAreSignedOverARepairedCopy) {
    PdfShape form;
    form.acroform = AcroFormShape::Indirect;
    form.annots = AnnotsShape::Indirect;
    // The indirect AcroForm and annotation shape is captured by value. This gives the
    // shifted-offsets case indirect form objects whose offsets are all wrong.
    const std::vector<DamagedCase> cases = {
        {"startxref pointing nowhere",
         [](const TempDir& d) { return write_pdf(d / "in.pdf", damage_startxref(make_pdf({}))); }},
        {"every offset shifted",
         [form](const TempDir& d) { return write_pdf(d / "in.pdf", damage_shift_offsets(make_pdf(form))); }},
        {"broken last update",
         [](const TempDir& d) { return write_pdf(d / "in.pdf", append_broken_update(make_pdf({}))); }},
        {"data before the header",
         [](const TempDir& d) { return write_pdf(d / "in.pdf", "From: a mail gateway\n" + make_pdf({})); }},
        {"AES-256 with every offset shifted",
         [](const TempDir& d) {
             const fs::path e = qpdf_encrypt(write_pdf(d / "src.pdf", make_pdf({})), d / "e.pdf", "");
             return write_pdf(d / "in.pdf", damage_shift_offsets(read_file(e)));
         }},
        // Found by the fuzz target: the table is sound, but the form's
        // signature widget does not parse, and an update listing it again
        // carried the damage on.
        {"a form field that does not parse",
         [](const TempDir& d) {
             // The classic table lists objects 1, 2, 4 and 5, and object 2 ends in >x instead of
             // >>. The cross-reference data is sound; only the signature widget fails to parse.
             return write_pdf(
                 d / "in.pdf",
                 write_classic({{1, "<< /Type /Catalog /Pages 4 0 R /AcroForm << /Fields [2 0 R] >> >>"},
                                {2, "<< /FT /Sig /P 5 0 R /Rect [0 0 0 0] /Subtype /Widget /T (Broken) /Type /Annot >x"},
                                {4, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>"},
                                {5, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 595 842] /Annots [2 0 R] >>"}}));
         }},
        {"RC4-128 with startxref pointing nowhere",
         [](const TempDir& d) {
             // This case checks that decryption still works when the trailer holding /Encrypt must
             // be rebuilt.
             const fs::path e = qpdf_encrypt(write_pdf(d / "src.pdf", make_pdf({})), d / "e.pdf", "",
                                             Encryption::Rc4_128);
             return write_pdf(d / "in.pdf", damage_startxref(read_file(e)));
         }},
    };
    for (const DamagedCase& c : cases) {
        TempDir d;
        const fs::path in = c.make(d);
        const std::string before = read_file(in);
        {
            // The block scope destroys this document before sign reads the same file.
            pdfsign::PdfDocument doc(in);
            EXPECT_TRUE(doc.repaired()) << c.name << ": the damage went unnoticed";
        }
        const SignOutcome r = sign(in, d / "out.pdf");
        ASSERT_TRUE(r.ok) << c.name << ": " << r.out;
        EXPECT_EQ(read_file(in), before) << c.name;
        expect_validates(d / "out.pdf", 1, c.name);
        // The signed copy sits on the repaired file and needs no repair itself.
        pdfsign::PdfDocument signed_doc(d / "out.pdf");
        // repair_reason is printed only on failure, to show what damage was still found in the
        // signed copy.
        EXPECT_FALSE(signed_doc.repaired()) << c.name << ": " << signed_doc.repair_reason();
        EXPECT_TRUE(signed_doc.has_signatures()) << c.name;
    }
    // A well-formed file is never rewritten.
    TempDir d;
    // A well-formed file must not report a repair, so repaired() cannot be trivially true.
    pdfsign::PdfDocument good(write_pdf(d / "good.pdf", make_pdf({})));
    EXPECT_FALSE(good.repaired());
}

// Repairing is allowed only for unsigned inputs. Each damaged variant of a signed file must be
// refused with a message saying it already carries signatures, and neither file may change.
TEST(SignDamaged, DamagedInputWithSignaturesIsRefused) {
    TempDir d;
    const fs::path plain = write_pdf(d / "plain.pdf", make_pdf({}));
    ASSERT_TRUE(sign(plain, d / "signed.pdf").ok);
    const std::string signed_bytes = read_file(d / "signed.pdf");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"broken update after the signature", append_broken_update(signed_bytes)},
        {"startxref pointing nowhere", damage_startxref(signed_bytes)},
        {"every offset shifted", damage_shift_offsets(signed_bytes)},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path in = write_pdf(d / "damaged.pdf", bytes);
        // A stale output file is written first, so the test can show that a refusal leaves an
        // existing output untouched.
        write_file(d / "out.pdf", "older file");
        const SignOutcome r = sign(in, d / "out.pdf");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_TRUE(starts_with(r.out, "Signing error: ")) << name << ": " << r.out;
        EXPECT_NE(r.out.find("already carries signatures"), std::string::npos) << name << ": " << r.out;
        EXPECT_EQ(read_file(d / "out.pdf"), "older file") << name;
        EXPECT_EQ(read_file(in), bytes) << name;
    }
}

// Damage that cannot be rebuilt must fail with the damaged-file message and its reason in
// parentheses, and must create no output file.
TEST(SignDamaged, UnrepairableInputIsRefusedWithTheReason) {
    TempDir d;
    const std::string plain = make_pdf({});
    const fs::path objstm = qpdf_object_streams(write_pdf(d / "src.pdf", plain), d / "s.pdf");
    const std::vector<std::pair<const char*, std::string>> cases = {
        // qpdf rebuilds a cross-reference table by scanning for objects and
        // a trailer; a file whose only trailer is an xref stream has none.
        {"xref stream file with startxref pointing nowhere", damage_startxref(read_file(objstm))},
        // Found by fuzzing: the number overflowed our own parsing and
        // escaped as an unreadable "stoull"; qpdf cannot read it either.
        {"startxref beyond any offset",
         plain.substr(0, plain.rfind("startxref")) + "startxref\n99999999999999999999999\n%%EOF\n"},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path in = write_pdf(d / "in.pdf", bytes);
        const SignOutcome r = sign(in, d / "out.pdf");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_TRUE(starts_with(r.out, "Signing error: The PDF file is damaged (")) << name << ": " << r.out;
        EXPECT_NE(r.out.find("could not be repaired"), std::string::npos) << name << ": " << r.out;
        EXPECT_FALSE(fs::exists(d / "out.pdf")) << name;
    }
}

// Here the document is built from a string in memory. plan_update returns the update bytes without
// writing any file.
TEST(SignLibrary, PlansAnUpdateInMemory) {
    PdfShape shape;
    shape.rotate = 90;
    shape.crop_box = std::array<double, 4>{10, 20, 500, 700};
    const std::string input = make_pdf(shape);
    pdfsign::PdfDocument doc(input, "memory");
    // The crop box is 490 by 680 points. Turned a quarter, it displays as 680 wide and 490 high.
    EXPECT_EQ(doc.displayed_page_size(0), std::make_pair(680.0, 490.0));
    doc.add_signature_field("Planned", 0, 10, 10, 200, 60);
    pdfsign::SignatureMetadata m;
    m.field_name = "Planned";
    // This reserves a 100-byte /Contents placeholder, which the size check below confirms.
    m.reserved_contents_bytes = 100;
    const pdfsign::TrueTypeFont font(pdfsign::find_stamp_font());
    // Appending the planned update to the input must give a file that qpdf reads with recovery off
    // and no warnings.
    const std::string update = doc.plan_update(m, "Planned by Łukasz", font);
    const std::string combined = input + update;
    QPDF q;
    // With recovery off, a wrong offset in the update makes the parse fail instead of being
    // silently rebuilt.
    q.setAttemptRecovery(false);
    q.processMemoryFile("combined", combined.data(), combined.size());
    QPDFObjectHandle widget = q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
    EXPECT_EQ(widget.getKey("/T").getUTF8Value(), "Planned");
    // Rotated 90: the box's displayed width runs up the page.
    EXPECT_EQ(widget.getKey("/Rect").unparse(), "[ 430 30 490 230 ]");
    // This matrix maps (x, y) to (-y, x), a quarter turn. It counters the page's /Rotate 90 so the
    // appearance reads upright.
    EXPECT_EQ(widget.getKey("/AP").getKey("/N").getDict().getKey("/Matrix").unparse(), "[ 0 1 -1 0 0 0 ]");
    // getStringValue gives the raw placeholder bytes, whose count equals reserved_contents_bytes.
    EXPECT_EQ(widget.getKey("/V").getKey("/Contents").getStringValue().size(), 100u);
    EXPECT_FALSE(q.anyWarnings());
}
