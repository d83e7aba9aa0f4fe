// The signer's image in the stamp: PNG (with its transparency) and JPEG,
// embedded once per signature, drawn inside the box on the left of the text,
// and refused before signing when it cannot be read.
#include "pdf_fixtures.h"
#include "signer.h"
#include "test_support.h"

#include "pdfsign/stamp/stamp_image.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The box, in points from the page's lower-left corner, on an A4 page.
constexpr int BOX_X = 100, BOX_Y = 500, BOX_W = 240, BOX_H = 80, PAGE_H = 842;

std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

struct ImageCase {
    const char* name;
    const char* file;
    const char* convert_args; // ImageMagick: makes the 120 x 60 image
    std::function<bool(std::array<int, 3>)> is_ink;
    bool alpha;
};

void check_signed_with_image(const ImageCase& c) {
    SCOPED_TRACE(c.name);
    const TempDir d;
    const fs::path image = d / c.file;
    const CommandResult made = run_command("convert " + std::string(c.convert_args) + shell_quote(image.string()));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf());
    const fs::path out = d / "out.pdf";

    quillora::PDFSigner signer(test_pki().p12, std::nullopt, test_pki().password);
    signer.set_stamp_image(image);
    ASSERT_TRUE(signer.sign_with_visible_signature(in, out, {0, BOX_X, BOX_Y, BOX_W, BOX_H}));

    const SignatureReport r = verify_with_oracles(out, test_pki());
    EXPECT_EQ(r.valid, 1) << r.problems;
    EXPECT_TRUE(r.qpdf_check_ok) << r.problems;
    EXPECT_EQ(r.mupdf_ok, 1) << r.problems;
    EXPECT_EQ(r.cms_verified, 1) << r.problems;
    // The text stays, beside the image.
    EXPECT_NE(pdf_text(out).find("Digitally signed by"), std::string::npos);

    // One image (and, for transparency, one soft mask) in the update.
    const std::string update = read_file(out).substr(fs::file_size(in));
    EXPECT_EQ(count(update, "/Subtype /Image"), c.alpha ? 2u : 1u);
    EXPECT_EQ(count(update, "/SMask"), c.alpha ? 1u : 0u);
    EXPECT_EQ(count(update, "/DCTDecode"), c.alpha ? 0u : 1u);

    for (const Renderer renderer : {Renderer::Poppler, Renderer::MuPdf}) {
        SCOPED_TRACE(renderer == Renderer::Poppler ? "pdftoppm" : "mutool draw");
        const PageImage page = render_page(out, 1, renderer);
        const int top = PAGE_H - BOX_Y - BOX_H;
        int inside_left = 0, outside = 0, right_part = 0;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                if (!c.is_ink(page.at(x, y)))
                    continue;
                const bool in_box = x >= BOX_X && x < BOX_X + BOX_W && y >= top && y < top + BOX_H;
                if (!in_box)
                    ++outside;
                else if (x < BOX_X + BOX_W * 0.45)
                    ++inside_left;
                else
                    ++right_part;
            }
        }
        // The image is drawn, on the left of the box, and nowhere else.
        EXPECT_GT(inside_left, 500);
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(right_part, 0);
        if (c.alpha) {
            // The transparent margin of the PNG shows the stamp behind it,
            // not the black of its colour samples: the upper-left image pixel
            // lies at about (BOX_X + 13, top + 20).
            const auto margin = page.at(BOX_X + 14, top + 20);
            EXPECT_GT(margin[0], 200);
            EXPECT_GT(margin[1], 200);
            EXPECT_GT(margin[2], 200);
        }
    }
}

} // namespace

TEST(StampImageSign, PngWithTransparencyAndJpegLandInTheBox) {
    const ImageCase cases[] = {
        {"transparent PNG", "signature.png",
         "-size 120x60 xc:none -fill red -draw 'rectangle 10,10 110,50' PNG32:",
         [](std::array<int, 3> p) { return p[0] > 180 && p[1] < 90 && p[2] < 90; }, true},
        {"JPEG", "signature.jpg", "-size 120x60 xc:blue -quality 90 JPEG:",
         [](std::array<int, 3> p) { return p[2] > 180 && p[0] < 90 && p[1] < 90; }, false},
    };
    for (const ImageCase& c : cases)
        check_signed_with_image(c);
}

TEST(StampImageSign, AnUnreadableImageIsRefusedWithItsKind) {
    const TempDir d;
    write_file(d / "notes.png", "just text");
    write_file(d / "cut.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    write_file(d / "cut.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10));
    for (const char* name : {"missing.png", "notes.png", "cut.png", "cut.jpg"}) {
        SCOPED_TRACE(name);
        try {
            (void)pdfsign::load_stamp_image(d / name);
            ADD_FAILURE() << "loaded";
        } catch (const pdfsign::Error& e) {
            EXPECT_EQ(e.kind(), pdfsign::ErrorKind::ImageUnreadable);
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    // A signing run with such an image fails before writing anything.
    const fs::path in = write_pdf(d / "in.pdf", make_pdf());
    quillora::PDFSigner signer(test_pki().p12, std::nullopt, test_pki().password);
    signer.set_stamp_image(d / "notes.png");
    quillora::SigningFailure failure;
    EXPECT_FALSE(signer.sign_with_visible_signature(in, d / "out.pdf", {0, 100, 100}, std::nullopt, {}, false,
                                                    &failure));
    EXPECT_EQ(failure.kind, pdfsign::ErrorKind::ImageUnreadable);
    EXPECT_FALSE(fs::exists(d / "out.pdf"));
}
