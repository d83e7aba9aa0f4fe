// Signing real PDFs end to end through PDFSigner and checking the results
// with independent verifiers: pdfsig, qpdf --check, openssl cms -verify,
// pdftotext.
#include "oracle_expect.h"
#include "pdf_fixtures.h"
#include "signer.h"
#include "signing_clock.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct SignOutcome {
    bool ok = false;
    std::string out; // standard output of the call
};

// Wraps one visible-signature call and captures its standard output, since refusals are reported
// there and tests check that text. It passes no reason and an empty location, so the signer's
// defaults apply. The defaults make an approval signature (lock false) with the box at x 100, y
// 100 on page index 0.
SignOutcome sign(const quillora::PDFSigner& signer, const fs::path& in, const fs::path& out,
                 bool lock = false, quillora::SignaturePosition pos = {0, 100, 100}) {
    // The capture is opened before the call and closed by GetCapturedStdout below, so anything the
    // signer prints ends up in r.out instead of the test log.
    testing::internal::CaptureStdout();
    SignOutcome r;
    r.ok = signer.sign_with_visible_signature(in, out, pos, std::nullopt, {}, lock);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// The one RSA identity shared by most tests; expect_good looks for its subject name in the stamp
// text.
const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

// Built once on first use as a function-local static and reused by every test. A PKCS#12 file with
// its password is the source, and no time-stamp URL is given.
const quillora::PDFSigner& p12_signer() {
    static const quillora::PDFSigner signer(pki().p12, std::nullopt, pki().password);
    return signer;
}

// The DocMDP /P the output's catalog records, 0 when it certifies nothing.
int docmdp_level(const fs::path& pdf) {
    // The PDF standard gives /P 1 to a certification that permits no changes, which is what a
    // locked signature on an unsigned document is expected to produce.
    QPDF q;
    // qpdf's warnings are suppressed so that recoverable oddities in the file do not clutter the
    // test log.
    q.setSuppressWarnings(true);
    q.processFile(pdf.c_str());
    QPDFObjectHandle sig = q.getRoot().getKey("/Perms").getKey("/DocMDP");
    // A missing /Perms or /DocMDP yields qpdf's null object rather than a dictionary, so an
    // uncertified file lands here with 0.
    if (!sig.isDictionary())
        return 0;
    return static_cast<int>(
        sig.getKey("/Reference").getArrayItem(0).getKey("/TransformParams").getKey("/P").getIntValue());
}

// rfind with start position 0 can only match at index 0, so this is a prefix test; for example
// "abc".rfind("ab", 0) is 0, while "xab".rfind("ab", 0) is npos.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Checks one signing step against its input bytes. The input must survive as an unchanged prefix.
// The appended update must hold exactly one startxref and one %%EOF and end with "%%EOF\n". The
// oracles must find `signatures` valid signatures and report no signing time. pdftotext must show
// the stamp's signer line and time-stamp label.
void expect_good(const fs::path& out, const std::string& input_bytes, int signatures) {
    const std::string output = read_file(out);
    EXPECT_TRUE(starts_with(output, input_bytes)) << "the input is not an unchanged prefix";
    // Exactly one update: one cross-reference section, one end marker.
    const std::string update = output.substr(std::min(output.size(), input_bytes.size()));
    auto count = [&update](const std::string& what) {
        std::size_t n = 0;
        // Each search resumes one byte past the last hit, so every occurrence is counted; two
        // "%%EOF" markers in the update would give 2 and fail.
        for (std::size_t at = update.find(what); at != std::string::npos; at = update.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("startxref"), 1u);
    EXPECT_EQ(count("%%EOF"), 1u);
    // The size check comes first because compare with a start beyond the string's end throws, and
    // size() - 6 would wrap around for a shorter string.
    EXPECT_TRUE(update.size() >= 6 && update.compare(update.size() - 6, 6, "%%EOF\n") == 0);
    const SignatureReport r = verify_with_oracles(out, pki());
    expect_every_signature_valid(r, signatures);
    EXPECT_FALSE(r.any_signing_time);
    const std::string text = pdf_text(out);
    EXPECT_NE(text.find("Digitally signed by Jiří Dvořák."), std::string::npos) << text;
    EXPECT_NE(text.find("Timestamp: "), std::string::npos) << text;
}

// One input shape. name becomes the test-name suffix, and make writes the input into the temp
// directory and returns its path. page is the zero-based page index for the stamp:
// classic_third_page uses 2 on a three-page file.
struct Variant {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    int page = 0;
};

std::vector<Variant> variants() {
    // Turns a PdfShape into a maker that writes the generated PDF as in.pdf. The shape is captured
    // by value because the returned lambdas outlive the locals of variants().
    auto plain = [](PdfShape shape) {
        return [shape](const TempDir& d) { return write_pdf(d / "in.pdf", make_pdf(shape)); };
    };
    // Three pages: classic_third_page stamps index 2 and linearized stamps index 1.
    PdfShape two_pages;
    two_pages.pages = 3;
    PdfShape af_direct;
    af_direct.acroform = AcroFormShape::Direct;
    PdfShape af_indirect;
    af_indirect.acroform = AcroFormShape::Indirect;
    af_indirect.need_appearances = true;
    PdfShape af_fields;
    af_fields.acroform = AcroFormShape::IndirectFields;
    PdfShape annots_direct;
    annots_direct.annots = AnnotsShape::Direct;
    PdfShape annots_indirect;
    annots_indirect.annots = AnnotsShape::Indirect;
    PdfShape empty_field;
    empty_field.empty_signature_field = true;
    empty_field.annots = AnnotsShape::Indirect;
    // Without /ID and without a newline after the last %%EOF, the signer must append its update
    // without touching the input's final byte, which expect_good's prefix check enforces.
    PdfShape bare;
    bare.with_id = false;
    bare.no_final_newline = true;
    // Combines several pages, an indirect form, direct annotations and an empty signature field,
    // then gets converted to object streams below.
    PdfShape rich;
    rich.pages = 2;
    rich.acroform = AcroFormShape::Indirect;
    rich.annots = AnnotsShape::Direct;
    rich.empty_signature_field = true;
    return {
        {"classic", plain({})},
        {"classic_third_page", plain(two_pages), 2},
        {"no_id_no_final_newline", plain(bare)},
        {"acroform_direct", plain(af_direct)},
        {"acroform_indirect_need_appearances", plain(af_indirect)},
        {"acroform_indirect_fields", plain(af_fields)},
        {"annots_direct", plain(annots_direct)},
        {"annots_indirect", plain(annots_indirect)},
        {"empty_signature_field", plain(empty_field)},
        {"xref_stream_object_streams",
         [rich](const TempDir& d) {
             // src.pdf is only an intermediate; the qpdf_object_streams fixture writes the
             // converted file to in.pdf and returns that path.
             return qpdf_object_streams(write_pdf(d / "src.pdf", make_pdf(rich)), d / "in.pdf");
         }},
        {"hybrid", [](const TempDir& d) { return write_pdf(d / "in.pdf", make_hybrid_pdf()); }},
        {"linearized",
         [two_pages](const TempDir& d) {
             return qpdf_linearize(write_pdf(d / "src.pdf", make_pdf(two_pages)), d / "in.pdf");
         },
         1},
        {"incrementally_updated",
         [](const TempDir& d) { return write_pdf(d / "in.pdf", append_info_update(make_pdf({}))); }},
        {"xref_stream_annots_indirect",
         [annots_indirect](const TempDir& d) {
             return qpdf_object_streams(write_pdf(d / "src.pdf", make_pdf(annots_indirect)), d / "in.pdf");
         }},
    };
}

// googletest finds PrintTo through argument-dependent lookup and uses it to print a failing
// parameter by its name rather than as raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class SignVariant : public testing::TestWithParam<Variant> {};

} // namespace

// Every input shape gets an approval signature, then a second signature with lock set on top of
// the first output. The second signature must stay an approval and must leave the first valid.
TEST_P(SignVariant, ApprovalSignatureValidatesEverywhere) {
    TempDir d;
    const fs::path in = GetParam().make(d);
    const std::string before = read_file(in);
    const fs::path out = d / "out.pdf";
    const SignOutcome r = sign(p12_signer(), in, out, false, {GetParam().page, 100, 100});
    ASSERT_TRUE(r.ok) << r.out;
    // Signing must read the input and never write to it.
    EXPECT_EQ(read_file(in), before);
    expect_good(out, before, 1);
    EXPECT_EQ(docmdp_level(out), 0);

    // A second approval signature on top keeps the first one valid.
    const fs::path out2 = d / "out2.pdf";
    // The clock runs five seconds ahead so the second field's name comes from a different second
    // than the first. It is cleared right after the call, before an ASSERT can return early and
    // leave the shifted clock in place for later tests.
    quillora::set_signing_clock([] { return std::chrono::system_clock::now() + std::chrono::seconds(5); });
    // The second box sits further right so both stamps are visible on the same page.
    const SignOutcome r2 = sign(p12_signer(), out, out2, true, {GetParam().page, 320, 100});
    quillora::set_signing_clock({});
    ASSERT_TRUE(r2.ok) << r2.out;
    // The first output is the prefix here, so the second update must be appended to it untouched.
    expect_good(out2, read_file(out), 2);
    EXPECT_EQ(docmdp_level(out2), 0) << "lock on a signed document must stay an approval";
}

// Test names take the Variant's name, for example
// SignVariant/ApprovalSignatureValidatesEverywhere/classic. googletest requires these names to
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, SignVariant, testing::ValuesIn(variants()),
                         [](const testing::TestParamInfo<Variant>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Checks that the update's cross-reference form follows the input. A classic input gets a classic
// table, an object-stream input gets a cross-reference stream, and a hybrid input also gets a
// classic table. No update may carry /XRefStm.
TEST(SignPdf, XrefKindOfTheUpdateFollowsTheInput) {
    TempDir d;
    struct Case {
        fs::path in;
        bool stream;
    };
    const fs::path classic = write_pdf(d / "classic.pdf", make_pdf({}));
    const std::vector<Case> cases = {
        {classic, false},
        {qpdf_object_streams(classic, d / "stream.pdf"), true},
        {write_pdf(d / "hybrid.pdf", make_hybrid_pdf()), false},
    };
    for (const auto& c : cases) {
        // The output name is derived from the input's name so that the three cases do not
        // overwrite one another.
        const fs::path out = d / ("signed_" + c.in.filename().string());
        ASSERT_TRUE(sign(p12_signer(), c.in, out).ok) << c.in;
        const std::string bytes = read_file(out);
        // Everything past the input's length is the appended update.
        const std::string update = bytes.substr(read_file(c.in).size());
        EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, c.stream) << c.in;
        EXPECT_EQ(update.find("\nxref\n") != std::string::npos, !c.stream) << c.in;
        EXPECT_EQ(update.find("/XRefStm"), std::string::npos) << c.in;
        // /Prev is the input's last startxref.
        const std::string input = read_file(c.in);
        // rfind finds the last startxref, and 9 is the keyword's length. stoull skips the
        // following newline and stops at the next one, so "startxref\n1234\n%%EOF" yields 1234.
        // The trailing space in the search keeps "/Prev 1234" from matching "/Prev 12345".
        const std::size_t sx = input.rfind("startxref");
        const std::string prev = std::to_string(std::stoull(input.substr(sx + 9)));
        EXPECT_NE(update.find("/Prev " + prev + " "), std::string::npos) << c.in;
        // ID[0] kept.
        EXPECT_NE(update.find("/ID [<00112233445566778899AABBCCDDEEFF> <"), std::string::npos) << c.in;
    }
}

TEST(SignPdf, OnlyTheObjectsThatMustChangeAreRewritten) {
    TempDir d;
    struct Case {
        const char* name;
        PdfShape shape;
        // The rewritten entries are object numbers that make_pdf assigns in its fixtures.
        std::vector<int> rewritten; // old object numbers in the update
    };
    PdfShape indirect_annots;
    indirect_annots.annots = AnnotsShape::Indirect;
    indirect_annots.acroform = AcroFormShape::IndirectFields;
    PdfShape direct_af;
    direct_af.acroform = AcroFormShape::Direct;
    PdfShape indirect_af;
    indirect_af.acroform = AcroFormShape::Indirect;
    const std::vector<Case> cases = {
        {"no form", {}, {1, 10}},              // catalog (new AcroForm) and page
        {"direct form", direct_af, {1, 10}},   // catalog holds the form
        {"indirect form", indirect_af, {10, 50}},
        {"indirect arrays", indirect_annots, {51, 52}}, // only the two arrays
    };
    for (const auto& c : cases) {
        const fs::path in = write_pdf(d / "in.pdf", make_pdf(c.shape));
        const fs::path out = d / "out.pdf";
        ASSERT_TRUE(sign(p12_signer(), in, out).ok) << c.name;
        const std::string input = read_file(in);
        const std::string update = read_file(out).substr(input.size());
        // These are the candidate numbers. Any that the input does not define are skipped, since
        // the update may use them for new objects.
        for (int n : {1, 2, 3, 4, 10, 11, 50, 51, 52}) {
            // The leading newline keeps "1 0 obj" from matching inside "11 0 obj" or "51 0 obj".
            if (input.find("\n" + std::to_string(n) + " 0 obj\n") == std::string::npos)
                continue; // not in the input: a number the update may use for a new object
            const bool expected = std::find(c.rewritten.begin(), c.rewritten.end(), n) != c.rewritten.end();
            const bool present = update.find("\n" + std::to_string(n) + " 0 obj\n") != std::string::npos;
            EXPECT_EQ(present, expected) << c.name << ": object " << n;
        }
    }
}

// Lock certifies with DocMDP /P 1 only when the document holds no signature; without lock, the
// signature is an approval.
TEST(SignPdf, LockCertifiesOnlyAnUnsignedDocument) {
    TempDir d;
    PdfShape with_empty_field;
    with_empty_field.empty_signature_field = true;
    const fs::path plain = write_pdf(d / "plain.pdf", make_pdf({}));
    const fs::path empty = write_pdf(d / "empty.pdf", make_pdf(with_empty_field));

    ASSERT_TRUE(sign(p12_signer(), plain, d / "certified.pdf", true).ok);
    EXPECT_EQ(docmdp_level(d / "certified.pdf"), 1);
    expect_good(d / "certified.pdf", read_file(plain), 1);
    // Checks the exact serialization of the transform parameters written with the certification.
    EXPECT_NE(read_file(d / "certified.pdf").find("/TransformParams << /Type /TransformParams /P 1 /V /1.2 >>"),
              std::string::npos);

    // An empty signature field is no signature.
    ASSERT_TRUE(sign(p12_signer(), empty, d / "certified2.pdf", true).ok);
    EXPECT_EQ(docmdp_level(d / "certified2.pdf"), 1);

    // Without lock, even an unsigned document gets only an approval signature.
    ASSERT_TRUE(sign(p12_signer(), plain, d / "approved.pdf", false).ok);
    EXPECT_EQ(docmdp_level(d / "approved.pdf"), 0);
}

// A certification with /P 1 permits no further change. Signing it again must fail with a "Signing
// error: " message that mentions the certification, and no output file may be created.
TEST(SignPdf, RefusesToBreakANoChangesCertification) {
    TempDir d;
    const fs::path plain = write_pdf(d / "plain.pdf", make_pdf({}));
    ASSERT_TRUE(sign(p12_signer(), plain, d / "certified.pdf", true).ok);
    const SignOutcome r = sign(p12_signer(), d / "certified.pdf", d / "again.pdf");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(starts_with(r.out, "Signing error: ")) << r.out;
    EXPECT_NE(r.out.find("certified"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(d / "again.pdf"));
}

TEST(SignPdf, SignaturesWithinOneSecondGetDistinctNames) {
    // The clock stands still: the second signature finds "Signature_X"
    // taken, the third finds "Signature_X" and "Signature_X_2" taken.
    TempDir d;
    // The expected base name comes from the same function the signer uses, fed the same frozen
    // instant.
    const auto fixed = std::chrono::system_clock::now();
    const std::string base = quillora::signature_field_name(fixed);
    quillora::set_signing_clock([fixed] { return fixed; });
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    std::vector<SignOutcome> runs;
    // Each run signs the previous run's output, with the boxes stacked at different heights.
    runs.push_back(sign(p12_signer(), in, d / "one.pdf", false, {0, 100, 100}));
    runs.push_back(sign(p12_signer(), d / "one.pdf", d / "two.pdf", false, {0, 100, 300}));
    runs.push_back(sign(p12_signer(), d / "two.pdf", d / "three.pdf", false, {0, 100, 500}));
    // The clock is cleared before the assertions, which may return early.
    quillora::set_signing_clock({});
    for (const SignOutcome& r : runs)
        ASSERT_TRUE(r.ok) << r.out;

    QPDF q;
    q.processFile((d / "three.pdf").c_str());
    std::vector<std::string> names;
    // /Fields lists the fields in signing order, so the names must come out as the base name, then
    // the base name with "_2", then with "_3".
    for (QPDFObjectHandle f : q.getRoot().getKey("/AcroForm").getKey("/Fields").aitems())
        names.push_back(f.getKey("/T").getUTF8Value());
    EXPECT_EQ(names, (std::vector<std::string>{base, base + "_2", base + "_3"}));
    // The intermediate file is checked as well, so the second signature is known to be valid
    // before the third is added.
    expect_every_signature_valid(verify_with_oracles(d / "two.pdf", pki()), 2);
    expect_every_signature_valid(verify_with_oracles(d / "three.pdf", pki()), 3);
}

TEST(SignPdf, FieldIsNamedAndPlacedAsAsked) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const auto t = std::chrono::system_clock::now();
    quillora::set_signing_clock([t] { return t; });
    // The position is page index 0 at x 72.5, y 30, and the last two values act as width and
    // height. The resulting /Rect is therefore [72.5 30 72.5+180 30+50] = [72.5 30 252.5 80].
    const bool ok = sign(p12_signer(), in, d / "out.pdf", false, {0, 72.5, 30, 180, 50}).ok;
    quillora::set_signing_clock({});
    ASSERT_TRUE(ok);
    QPDF q;
    q.processFile((d / "out.pdf").c_str());
    QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
    ASSERT_EQ(fields.getArrayNItems(), 1);
    QPDFObjectHandle w = fields.getArrayItem(0);
    EXPECT_EQ(w.getKey("/T").getUTF8Value(), quillora::signature_field_name(t));
    // 132 is the sum of the PDF annotation flags Print (4) and Locked (128).
    EXPECT_EQ(w.getKey("/F").getIntValue(), 132);
    EXPECT_EQ(w.getKey("/Rect").unparse(), "[ 72.5 30 252.5 80 ]");
    // 3 is the sum of the SigFlags bits SignaturesExist (1) and AppendOnly (2).
    EXPECT_EQ(q.getRoot().getKey("/AcroForm").getKey("/SigFlags").getIntValue(), 3);
    QPDFObjectHandle first_page = q.getAllPages().at(0);
    // The widget's /P must refer to the first page object itself, compared by object and
    // generation number.
    EXPECT_EQ(w.getKey("/P").getObjGen(), first_page.getObjGen());
    QPDFObjectHandle v = w.getKey("/V");
    EXPECT_EQ(v.getKey("/Reason").getUTF8Value(), "Document digitally signed");
    EXPECT_FALSE(v.hasKey("/Location"));
    EXPECT_EQ(v.getKey("/SubFilter").getName(), "/ETSI.CAdES.detached");
    // The page's /Annots holds the widget.
    QPDFObjectHandle annots = first_page.getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    // The widget must be appended last to the page's existing /Annots.
    EXPECT_EQ(annots.getArrayItem(annots.getArrayNItems() - 1).getObjGen(), w.getObjGen());
}

TEST(SignPdf, ReasonAndLocationAndCzechTexts) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    // The fifth argument selects Czech. It changes the default reason and the stamp labels, but
    // not texts the caller supplies.
    const quillora::PDFSigner cs(pki().p12, std::nullopt, pki().password, std::nullopt, "cs");
    testing::internal::CaptureStdout();
    // Both outputs are signed from the same unsigned input inside one stdout capture; the first
    // call relies on the default reason.
    const bool ok = cs.sign_with_visible_signature(in, d / "default.pdf", {0, 100, 100});
    // A reason and a location that are given are written unchanged into the signature dictionary.
    const bool ok2 = cs.sign_with_visible_signature(in, d / "given.pdf", {0, 100, 100},
                                                    std::string("Schváleno"), "Brno");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok && ok2) << out;
    QPDF q;
    q.processFile((d / "default.pdf").c_str());
    QPDFObjectHandle v = q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0).getKey("/V");
    EXPECT_EQ(v.getKey("/Reason").getUTF8Value(), "Dokument digitálně podepsán");
    EXPECT_FALSE(v.hasKey("/Location"));
    QPDF q2;
    q2.processFile((d / "given.pdf").c_str());
    QPDFObjectHandle v2 = q2.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0).getKey("/V");
    EXPECT_EQ(v2.getKey("/Reason").getUTF8Value(), "Schváleno");
    EXPECT_EQ(v2.getKey("/Location").getUTF8Value(), "Brno");
    const std::string text = pdf_text(d / "default.pdf");
    // The stamp's labels are checked without diacritics, while the signer's name keeps them.
    EXPECT_NE(text.find("Digitalne podepsal Jiří Dvořák."), std::string::npos) << text;
    EXPECT_NE(text.find("Casove razitko: "), std::string::npos) << text;
}

TEST(SignPdf, StampShowsAnyNameAsText) {
    for (const char* name : {"Łukasz Żółć", "Дмитрий Шостакович",
                             "Maximilian Alexander von Habsburg-Lothringen und Sachsen-Coburg"}) {
        // Each name gets its own P-256 identity, loaded from separate certificate and key PEM
        // files instead of PKCS#12.
        const TestPki& p = test_pki(KeyType::EcP256, name);
        const quillora::PDFSigner signer(p.cert_pem, p.key_pem);
        TempDir d;
        const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
        const SignOutcome r = sign(signer, in, d / "out.pdf");
        ASSERT_TRUE(r.ok) << r.out;
        // pdftotext may break a long shrunk line differently; compare without blanks.
        std::string text = pdf_text(d / "out.pdf");
        std::string want = std::string("Digitally signed by ") + name + ".";
        // Drops spaces and newlines from both sides, so "Digitally signed by A B." becomes
        // "DigitallysignedbyAB." wherever pdftotext wrapped the line.
        auto squeeze = [](std::string s) {
            s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }), s.end());
            return s;
        };
        EXPECT_NE(squeeze(text).find(squeeze(want)), std::string::npos) << text;
        const SignatureReport rep = verify_with_oracles(d / "out.pdf", p);
        EXPECT_EQ(rep.valid, 1) << rep.problems;
        EXPECT_EQ(rep.cms_verified, 1) << rep.problems;
    }
}

// Each refusal must report "Signing error: " with a reason, leave an existing output file byte for
// byte as it was, and leave no .tmp file behind.
TEST(SignPdf, RefusalsWriteNothing) {
    TempDir d;
    const fs::path good = write_pdf(d / "good.pdf", make_pdf({}));
    const fs::path not_pdf = d / "notes.pdf";
    write_file(not_pdf, "This is not a PDF at all.\n");
    // Opening this file needs a user password, which the signer is never given.
    const fs::path locked = qpdf_encrypt(good, d / "locked.pdf", "user-pw");
    // These open without a password, but qpdf's permission flags forbid annotating in one and form
    // filling in the other, under AES-256 and RC4-128 respectively.
    const fs::path no_annotating =
        qpdf_encrypt(good, d / "no_annotating.pdf", "", Encryption::Aes256, "--annotate=n");
    const fs::path no_forms =
        qpdf_encrypt(good, d / "no_forms.pdf", "", Encryption::Rc4_128, "--form=n");
    struct Case {
        const char* name;
        fs::path in;
        int page;
        double x;
        const char* message_part;
    };
    // Page indexes are zero-based, so index 1 of a one-page file does not exist; the message still
    // names pages from 1, as in "outside page 1".
    const std::vector<Case> cases = {
        {"page out of range", good, 1, 100, "does not exist"},
        {"negative page", good, -1, 100, "does not exist"},
        {"not a PDF", not_pdf, 0, 100, "not a PDF"},
        {"missing input", d / "missing.pdf", 0, 100, "missing.pdf"},
        {"needs a password", locked, 0, 100, "password"},
        {"encrypted, annotating not permitted", no_annotating, 0, 100, "do not permit"},
        {"encrypted, form filling not permitted", no_forms, 0, 100, "do not permit"},
        {"box off the displayed page", good, 0, 600, "outside page 1"},
    };
    for (const auto& c : cases) {
        const fs::path out = d / "out.pdf";
        // A file is placed at the output path first so the test can prove a refusal does not
        // overwrite it.
        write_file(out, "older file");
        const SignOutcome r = sign(p12_signer(), c.in, out, false, {c.page, c.x, 100});
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_TRUE(starts_with(r.out, "Signing error: ")) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.message_part), std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(read_file(out), "older file") << c.name;
        for (const auto& entry : fs::directory_iterator(d.path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << c.name << ": temporary file left";
    }
}

// The input is made read-only to show the signer needs only read access to it. The existing output
// must be replaced, leaving exactly in.pdf and out.pdf in the directory.
TEST(SignPdf, ReplacesAnOlderOutputAndLeavesNoTemporaryFile) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    fs::permissions(in, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    write_file(d / "out.pdf", "older file");
    ASSERT_TRUE(sign(p12_signer(), in, d / "out.pdf").ok);
    expect_good(d / "out.pdf", read_file(in), 1);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(d.path())) {
        ++files;
        EXPECT_NE(entry.path().extension(), ".tmp");
    }
    EXPECT_EQ(files, 2);
}

// Changes one byte of page content that the signature covers and expects pdfsig, the CMS check and
// MuPDF all to reject the file.
TEST(SignPdf, OraclesNoticeATamperedByte) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    ASSERT_TRUE(sign(p12_signer(), in, d / "out.pdf").ok);
    std::string bytes = read_file(d / "out.pdf");
    const std::size_t at = bytes.find("(Page 1)");
    ASSERT_NE(at, std::string::npos);
    // "(Page " is six characters long, so at + 6 is the digit; replacing it keeps the file length,
    // and so the signed byte ranges, unchanged.
    bytes[at + 6] = '7';
    write_file(d / "tampered.pdf", bytes);
    const SignatureReport r = verify_with_oracles(d / "tampered.pdf", pki());
    EXPECT_EQ(r.signatures, 1);
    EXPECT_EQ(r.valid, 0) << r.pdfsig_text;
    EXPECT_EQ(r.cms_verified, 0);
    EXPECT_EQ(r.mupdf_ok, 0) << r.problems;
}

TEST(SignPdf, TimeStampedSignature) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    // A local time-stamp server answers normally, and its URL is the signer's fourth constructor
    // argument.
    TsaServer tsa(TsaServer::Mode::Normal);
    const quillora::PDFSigner signer(pki().p12, std::nullopt, pki().password, tsa.url());
    const SignOutcome r = sign(signer, in, d / "out.pdf");
    ASSERT_TRUE(r.ok) << r.out;
    expect_good(d / "out.pdf", read_file(in), 1);
    EXPECT_TRUE(verify_with_oracles(d / "out.pdf", pki()).any_timestamp_token);
}

// Covers an unreachable port and three faulty server replies. In each case, signing fails with the
// older output left untouched, and a second run after the output is deleted must not create it.
TEST(SignPdf, TimeStampFailuresLeaveNoOutput) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const std::vector<TsaServer::Mode> modes = {TsaServer::Mode::Garbage, TsaServer::Mode::WrongImprint,
                                                TsaServer::Mode::Http500};
    auto check_failure = [&](const std::string& url, const std::string& what) {
        const fs::path out = d / "out.pdf";
        write_file(out, "older file");
        const quillora::PDFSigner signer(pki().p12, std::nullopt, pki().password, url);
        const SignOutcome r = sign(signer, in, out);
        EXPECT_FALSE(r.ok) << what;
        EXPECT_TRUE(starts_with(r.out, "Signing error: ")) << what << ": " << r.out;
        EXPECT_EQ(read_file(out), "older file") << what;
        fs::remove(out);
        const SignOutcome r2 = sign(signer, in, out);
        EXPECT_FALSE(r2.ok);
        EXPECT_FALSE(fs::exists(out)) << what;
    };
    check_failure("http://127.0.0.1:" + std::to_string(dead_port()) + "/", "dead port");
    for (auto mode : modes) {
        TsaServer tsa(mode);
        check_failure(tsa.url(), "mode " + std::to_string(static_cast<int>(mode)));
    }
}

// /NeedAppearances true is dropped from the form, so qpdf then unparses the missing key as null;
// false is kept.
TEST(SignPdf, NeedAppearancesIsRemovedOnlyWhenTrue) {
    TempDir d;
    PdfShape with_true;
    with_true.acroform = AcroFormShape::Indirect;
    with_true.need_appearances = true;
    PdfShape with_false = with_true;
    with_false.need_appearances = false;
    const fs::path t = write_pdf(d / "true.pdf", make_pdf(with_true));
    const fs::path f = write_pdf(d / "false.pdf", make_pdf(with_false));
    const SignOutcome rt = sign(p12_signer(), t, d / "t_out.pdf");
    const SignOutcome rf = sign(p12_signer(), f, d / "f_out.pdf");
    ASSERT_TRUE(rt.ok) << rt.out;
    ASSERT_TRUE(rf.ok) << rf.out;
    auto need = [](const fs::path& p) {
        QPDF q;
        q.processFile(p.c_str());
        return q.getRoot().getKey("/AcroForm").getKey("/NeedAppearances").unparse();
    };
    EXPECT_EQ(need(d / "t_out.pdf"), "null");
    EXPECT_EQ(need(d / "f_out.pdf"), "false");
    expect_good(d / "f_out.pdf", read_file(f), 1);
}

TEST(SignPdf, NeverReplacesTheInput) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const std::string before = read_file(in);
    // "./in.pdf" in the same directory spells the input's own path differently; the signer must
    // refuse it and keep the input's bytes.
    const SignOutcome r = sign(p12_signer(), in, d / "." / "in.pdf");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(starts_with(r.out, "Signing error: ")) << r.out;
    EXPECT_EQ(read_file(in), before);
}
