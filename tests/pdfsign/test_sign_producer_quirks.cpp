// Signing files as some producers write them: forms whose filled values show
// only when the viewer draws them (/NeedAppearances), a /Size below the
// highest object, and signatures that the form's field list does not reach.
// Checked with the independent verifiers and by rendering with poppler and
// MuPDF.
#include "oracle_expect.h"
#include "pdf_fixtures.h"
#include "signer.h"
#include "signing_clock.h"
#include "test_support.h"

#include "pdfsign/pdf/pdf_document.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <functional>
#include <stdexcept>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

const quillora::PDFSigner& signer() {
    static const quillora::PDFSigner s(pki().p12, std::nullopt, pki().password);
    return s;
}

bool sign(const fs::path& in, const fs::path& out, bool lock = false,
          quillora::SignaturePosition pos = {0, 350, 100, 200, 60}) {
    testing::internal::CaptureStdout();
    const bool ok = signer().sign_with_visible_signature(in, out, pos, std::nullopt, {}, lock);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << said;
    return ok;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

void expect_all_valid(const fs::path& out, int signatures) {
    const SignatureReport r = verify_with_oracles(out, pki());
    expect_every_signature_valid(r, signatures);
}

// Dark pixels inside a rectangle given in PDF points on an unrotated page
// whose height is `page_height`.
int ink(const PageImage& img, std::array<double, 4> rect, double page_height) {
    int n = 0;
    for (int y = static_cast<int>(page_height - rect[3]); y < static_cast<int>(page_height - rect[1]); ++y)
        for (int x = static_cast<int>(rect[0]); x < static_cast<int>(rect[2]); ++x) {
            const auto p = img.at(x, y);
            if (p[0] < 110 && p[1] < 110 && p[2] < 110)
                ++n;
        }
    return n;
}

QPDFObjectHandle open_root(QPDF& q, const fs::path& pdf) {
    q.setSuppressWarnings(true);
    q.processFile(pdf.c_str());
    return q.getRoot();
}

// `in` signed by poppler's pdfsig with pki()'s key through an NSS database
// in `d`: another program's signature, whose widget only the page lists.
fs::path signed_by_pdfsig(const fs::path& in, const fs::path& out, const TempDir& d) {
    const fs::path nss = d / "nss";
    fs::create_directories(nss);
    const std::string db = shell_quote("sql:" + nss.string());
    if (run_command("certutil -N -d " + db + " --empty-password").exit_code != 0)
        throw std::runtime_error("certutil -N failed");
    const CommandResult imported = run_command("pk12util -i " + shell_quote(pki().p12.string()) + " -d " + db +
                                               " -W " + shell_quote(pki().password));
    if (imported.exit_code != 0)
        throw std::runtime_error("pk12util failed: " + imported.out + imported.err);
    // The nickname NSS gave the key's certificate: its line ends in u,u,u.
    std::string nickname;
    const std::string listed = run_command("certutil -L -d " + db).out;
    for (std::size_t at = 0, end; at < listed.size(); at = end + 1) {
        end = std::min(listed.find('\n', at), listed.size());
        const std::string line = listed.substr(at, end - at);
        const std::size_t trust = line.rfind("u,u,u");
        if (trust != std::string::npos)
            nickname = line.substr(0, line.find_last_not_of(' ', trust - 1) + 1);
    }
    const CommandResult r = run_command("pdfsig -add-signature -nssdir " + db + " -nick " + shell_quote(nickname) +
                                        " -digest SHA256 " + shell_quote(in.string()) + " " +
                                        shell_quote(out.string()));
    if (!fs::exists(out))
        throw std::runtime_error("pdfsig -add-signature failed: " + r.out + r.err);
    return out;
}

// `in` plus an update that sets /NeedAppearances true again in its form (a
// direct dictionary of the catalog).
fs::path asking_to_be_drawn_again(const fs::path& in, const fs::path& out) {
    QPDF q;
    QPDFObjectHandle root = open_root(q, in);
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary() || form.isIndirect())
        throw std::runtime_error("the form is not a direct dictionary of the catalog");
    form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    return write_pdf(out, append_objects_update(read_file(in), {{root.getObjectID(), root.unparseResolved()}}));
}

// Whether a word `text` lies inside `rect` (PDF points on an unrotated page
// whose height is `page_height`), give or take a point.
bool word_inside(const std::vector<PageWord>& words, const std::string& text, std::array<double, 4> rect,
                 double page_height) {
    return std::any_of(words.begin(), words.end(), [&](const PageWord& w) {
        return w.text == text && w.x0 >= rect[0] - 1 && w.x1 <= rect[2] + 1 && w.y0 >= page_height - rect[3] - 1 &&
               w.y1 <= page_height - rect[1] + 1;
    });
}

} // namespace

// The values must look as they did before signing in every viewer, without
// any viewer having to draw fields after the signature; also when the new
// appearances must be encrypted, or the fields sit in object streams.
TEST(SignQuirks, FilledFormValuesStayVisibleOnceSigned) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& plain, const TempDir& d)> make;
    };
    const std::vector<Case> cases = {
        {"classic table", [](const fs::path& plain, const TempDir&) { return plain; }},
        {"encrypted, AES-256",
         [](const fs::path& plain, const TempDir& d) { return qpdf_encrypt(plain, d / "enc.pdf", ""); }},
        {"object streams",
         [](const fs::path& plain, const TempDir& d) { return qpdf_object_streams(plain, d / "os.pdf"); }},
    };
    struct Field {
        const char* name;
        std::array<double, 4> rect;
        int min_ink;
    };
    const std::vector<Field> fields = {{"text", {100, 700, 300, 724}, 40},
                                       {"choice", {100, 600, 300, 624}, 20},
                                       {"check box", {100, 500, 124, 524}, 100}};
    for (const Case& c : cases) {
        TempDir d;
        const fs::path in = c.make(write_pdf(d / "form.pdf", make_filled_form_pdf()), d);
        const fs::path out = d / "out.pdf";
        ASSERT_TRUE(sign(in, out)) << c.name;
        EXPECT_TRUE(starts_with(read_file(out), read_file(in))) << c.name;
        expect_all_valid(out, 1);

        QPDF q;
        QPDFObjectHandle root = open_root(q, out);
        EXPECT_FALSE(root.getKey("/AcroForm").hasKey("/NeedAppearances")) << c.name;
        QPDFObjectHandle form_fields = root.getKey("/AcroForm").getKey("/Fields");
        EXPECT_EQ(form_fields.getArrayItem(2).getKey("/AS").getName(), "/Yes") << c.name;
        EXPECT_EQ(form_fields.getArrayItem(0).getKey("/V").getUTF8Value(), "Jan Novak") << c.name;

        for (Renderer renderer : {Renderer::Poppler, Renderer::MuPdf}) {
            const PageImage img = render_page(out, 1, renderer);
            for (const Field& f : fields)
                EXPECT_GE(ink(img, f.rect, 842), f.min_ink)
                    << c.name << ", " << f.name << (renderer == Renderer::Poppler ? " (poppler)" : " (mupdf)");
        }
    }
}

// A form still asking viewers to draw its fields after the update has
// poppler (before 26) redraw the new signature's widget too, and empty.
// Whatever the input, the stamp shows in poppler and in MuPDF, in the image
// and in the text; each value shows at least where it showed before; the
// earlier signature stays valid.
TEST(SignQuirks, StampShowsInEveryRendererOnAFormAskingToBeDrawn) {
    const std::array<double, 4> earlier_stamp = {350, 250, 550, 310};
    struct Case {
        const char* name;
        std::function<fs::path(const TempDir& d)> make;
        int signatures_before;
        int outside_the_form; // of those, signatures only a page shows
        std::vector<std::array<double, 4>> stamps_before;
    };
    const std::vector<Case> cases = {
        {"signed first by pdfsig, its widget only on the page",
         [](const TempDir& d) {
             return signed_by_pdfsig(write_pdf(d / "form.pdf", make_filled_form_pdf()), d / "in.pdf", d);
         },
         1, 1, {}},
        {"a field qpdf cannot draw as stored (no /BBox)",
         [](const TempDir& d) {
             return write_pdf(d / "in.pdf", make_filled_form_pdf(StoredAppearance::WithoutBBox));
         },
         0, 0, {}},
        {"a field whose stored appearance cannot be read",
         [](const TempDir& d) {
             return write_pdf(d / "in.pdf", make_filled_form_pdf(StoredAppearance::Unreadable));
         },
         0, 0, {}},
        {"signed here, then asking to be drawn again",
         [](const TempDir& d) {
             const fs::path once = d / "once.pdf";
             if (!sign(write_pdf(d / "form.pdf", make_filled_form_pdf()), once, false, {0, 350, 250, 200, 60}))
                 throw std::runtime_error("the first signature failed");
             return asking_to_be_drawn_again(once, d / "in.pdf");
         },
         1, 0, {earlier_stamp}},
    };
    struct Field {
        const char* name;
        std::array<double, 4> rect;
        int min_ink;
        std::vector<std::string> words;
    };
    const std::vector<Field> fields = {{"text", {100, 700, 300, 724}, 40, {"Jan", "Novak"}},
                                       {"choice", {100, 600, 300, 624}, 20, {"Two"}},
                                       {"check box", {100, 500, 124, 524}, 100, {}}};
    const std::array<double, 4> stamp = {350, 100, 550, 160}; // where sign() puts it
    for (const Case& c : cases) {
        TempDir d;
        const fs::path in = c.make(d);
        {
            QPDF q;
            QPDFObjectHandle need = open_root(q, in).getKey("/AcroForm").getKey("/NeedAppearances");
            ASSERT_TRUE(need.isBool() && need.getBoolValue()) << c.name;
        }
        std::map<Renderer, std::map<std::string, bool>> shown_before;
        for (Renderer renderer : {Renderer::Poppler, Renderer::MuPdf}) {
            const PageImage img = render_page(in, 1, renderer);
            for (const Field& f : fields)
                shown_before[renderer][f.name] = ink(img, f.rect, 842) >= f.min_ink;
        }

        const fs::path out = d / "out.pdf";
        ASSERT_TRUE(sign(in, out)) << c.name;
        EXPECT_TRUE(starts_with(read_file(out), read_file(in))) << c.name;
        {
            // MuPDF lists only the signatures the form reaches: not pdfsig's.
            const SignatureReport r = verify_with_oracles(out, pki());
            const int n = c.signatures_before + 1;
            EXPECT_EQ(r.signatures, n) << c.name << "\n" << r.problems;
            EXPECT_EQ(r.valid, n) << c.name << "\n" << r.problems;
            EXPECT_EQ(r.cms_verified, n) << c.name << "\n" << r.problems;
            EXPECT_TRUE(r.last_covers_all) << c.name << "\n" << r.pdfsig_text;
            EXPECT_TRUE(r.qpdf_check_ok) << c.name << "\n" << r.problems;
            EXPECT_EQ(r.mupdf_ok, n - c.outside_the_form) << c.name << "\n" << r.problems;
            EXPECT_TRUE(r.mupdf_last_unchanged) << c.name << "\n" << r.problems;
        }
        {
            QPDF q;
            EXPECT_FALSE(open_root(q, out).getKey("/AcroForm").hasKey("/NeedAppearances")) << c.name;
        }

        std::vector<std::array<double, 4>> stamps = c.stamps_before;
        stamps.push_back(stamp);
        for (Renderer renderer : {Renderer::Poppler, Renderer::MuPdf}) {
            const std::string where =
                std::string(c.name) + (renderer == Renderer::Poppler ? " (poppler)" : " (mupdf)");
            const PageImage img = render_page(out, 1, renderer);
            const std::vector<PageWord> words = page_words(out, 1, renderer);
            for (const auto& box : stamps) {
                EXPECT_GE(ink(img, box, 842), 100) << where << ", stamp at y " << box[1];
                for (const char* word : {"Digitally", "signed", "by"})
                    EXPECT_TRUE(word_inside(words, word, box, 842))
                        << where << ", stamp at y " << box[1] << ": " << word;
            }
            for (const Field& f : fields) {
                if (shown_before[renderer][f.name]) {
                    EXPECT_GE(ink(img, f.rect, 842), f.min_ink) << where << ", " << f.name;
                }
                // The values are drawn into the form itself: every renderer shows them now.
                for (const std::string& word : f.words)
                    EXPECT_TRUE(word_inside(words, word, f.rect, 842)) << where << ", " << f.name << ": " << word;
            }
        }
    }
}

// pdfunite writes a /Size below its highest object number: a warning, not
// damage. The update is appended and numbers its objects above every object
// the file holds.
TEST(SignQuirks, SizeBelowTheHighestObjectIsAppendedAsUsual) {
    TempDir d;
    PdfShape shape;
    shape.pages = 3; // objects up to 15
    const fs::path in = write_pdf(d / "in.pdf", with_size(make_pdf(shape), 5));
    {
        pdfsign::PdfDocument doc(in);
        EXPECT_FALSE(doc.repaired()) << doc.repair_reason();
    }
    const fs::path out = d / "out.pdf";
    ASSERT_TRUE(sign(in, out));
    EXPECT_TRUE(starts_with(read_file(out), read_file(in)));
    expect_all_valid(out, 1);
    QPDF q;
    QPDFObjectHandle fields = open_root(q, out).getKey("/AcroForm").getKey("/Fields");
    ASSERT_TRUE(fields.isArray());
    EXPECT_GT(fields.getArrayItem(fields.getArrayNItems() - 1).getObjectID(), 15);
}

// A signature the form's field list does not reach still counts: lock must
// then sign for approval, not certify.
TEST(SignQuirks, SignaturesOutsideTheFormAreFound) {
    struct Case {
        const char* name;
        bool drop_widget; // also off the page: only the signature value remains
    };
    for (const Case c : {Case{"widget only on the page", false}, Case{"no widget at all", true}}) {
        TempDir d;
        const fs::path plain = write_pdf(d / "in.pdf", make_pdf());
        ASSERT_TRUE(sign(plain, d / "once.pdf"));
        int acroform = 0;
        {
            QPDF q;
            acroform = open_root(q, d / "once.pdf").getKey("/AcroForm").getObjectID();
        }
        ASSERT_GT(acroform, 0);
        std::map<int, std::string> update = {{acroform, "<< /Fields [] /SigFlags 3 >>"}};
        if (c.drop_widget)
            update[10] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 11 0 R "
                         "/Resources << /Font << /F1 3 0 R >> >> >>";
        const fs::path hidden = write_pdf(d / "hidden.pdf", append_objects_update(read_file(d / "once.pdf"), update));
        {
            pdfsign::PdfDocument doc(hidden);
            EXPECT_FALSE(doc.repaired()) << c.name << ": " << doc.repair_reason();
            EXPECT_TRUE(doc.has_signatures()) << c.name;
            EXPECT_EQ(doc.signature_fields().size(), c.drop_widget ? 0u : 1u) << c.name;
        }
        const fs::path out = d / "out.pdf";
        // A field name of its own: names come from the signing time.
        quillora::set_signing_clock([] { return std::chrono::system_clock::now() + std::chrono::seconds(5); });
        const bool ok = sign(hidden, out, true, {0, 300, 300, 200, 60});
        quillora::set_signing_clock({});
        ASSERT_TRUE(ok) << c.name;
        QPDF q;
        EXPECT_FALSE(open_root(q, out).getKey("/Perms").hasKey("/DocMDP")) << c.name;
        const SignatureReport r = verify_with_oracles(out, pki());
        EXPECT_EQ(r.cms_verified, 2) << c.name << "\n" << r.problems;
        EXPECT_TRUE(r.qpdf_check_ok) << c.name << "\n" << r.problems;
    }
}

// A box must lie wholly on the page as displayed; on a page smaller than the
// box it is shrunk to fit, proportions kept, and the signer says so.
TEST(SignQuirks, BoxMustLieWhollyOnThePage) {
    TempDir d;
    const fs::path a4 = write_pdf(d / "a4.pdf", make_pdf());
    struct Refused {
        const char* name;
        double x, y;
    };
    for (const Refused& c : {Refused{"0.3 pt left on the page", 595 - 0.3, 100},
                             Refused{"off the left edge", -150, 100}, Refused{"off the top", 100, 820}}) {
        testing::internal::CaptureStdout();
        const bool ok = signer().sign_with_visible_signature(a4, d / "out.pdf", {0, c.x, c.y});
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(said.find("(200 x 60 points at "), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find("reaches outside page 1 (595 x 842 points as displayed)"), std::string::npos)
            << c.name << ": " << said;
        EXPECT_FALSE(fs::exists(d / "out.pdf")) << c.name;
    }

    PdfShape small;
    small.media_box = {0, 0, 192, 144}; // an image converted by tiff2pdf
    const fs::path image = write_pdf(d / "image.pdf", make_pdf(small));
    testing::internal::CaptureStdout();
    const bool ok = signer().sign_with_visible_signature(image, d / "image-signed.pdf", {0, 0, 40});
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << said;
    EXPECT_NE(said.find("shrunk to 192 x 57.6 points to fit page 1 (192 x 144 points as displayed)"),
              std::string::npos)
        << said;
    expect_all_valid(d / "image-signed.pdf", 1);
    QPDF q;
    QPDFObjectHandle fields = open_root(q, d / "image-signed.pdf").getKey("/AcroForm").getKey("/Fields");
    const QPDFObjectHandle::Rectangle r = fields.getArrayItem(0).getKey("/Rect").getArrayAsRectangle();
    EXPECT_NEAR(r.urx - r.llx, 192, 1e-3);
    EXPECT_NEAR(r.ury - r.lly, 57.6, 1e-3);
}
