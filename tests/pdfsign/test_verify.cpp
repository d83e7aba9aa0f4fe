// The verifier over documents made here: our own signatures in several
// modes, and the attacks a careful verifier must catch.
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/output/files.h"
#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/verify/byte_range.h"
#include "pdfsign/verify/cms_integrity.h"
#include "pdfsign/verify/page_list.h"
#include "pdfsign/verify/plain_objects.h"
#include "pdfsign/verify/trust.h"
#include "pdfsign/verify/verifier.h"
#include "verification_report.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <map>
#include <regex>

using namespace testsupport;
namespace fs = std::filesystem;
namespace v = pdfsign::verify;

namespace {

// Options for the sign() helper below. By default it adds a new field named "Sig1" and makes an
// approval signature with no time stamp.
struct SignOptions {
    std::string field = "Sig1";
    bool use_existing = false; ///< sign the document's field `field` instead of adding one
    bool certify = false;
    // Copied into the metadata's docmdp_permissions on every call, whether or not certify is set.
    int p = 2;
    // When set, this is passed as the CMS time-stamp URL. When empty, no time stamp is requested.
    std::optional<std::string> tsa = std::nullopt;
};

// Options for signing under field `name`. With `existing` true, the helper signs the document's
// own empty field of that name. Otherwise it adds a new field.
SignOptions field_named(const std::string& name, bool existing = false) {
    SignOptions o;
    o.field = name;
    o.use_existing = existing;
    return o;
}

// Options for a certification signature whose DocMDP permission level is `p`. The field is the
// default "Sig1", added as a new field.
SignOptions certifying(int p) {
    SignOptions o;
    o.certify = true;
    o.p = p;
    return o;
}

// Signs `in` into `out` with the test PKI's credential and a fixed reason "Testing". It returns
// `out` so that calls can be nested, as the fixtures do when one signed file becomes the input of
// the next signature.
fs::path sign(const fs::path& in, const fs::path& out, const SignOptions& o = {}) {
    pdfsign::PdfDocument doc(in);
    // An existing field must already be in the document under o.field. Otherwise a new field is
    // added on page index 0 with the fixed placement arguments shown.
    if (o.use_existing)
        doc.use_signature_field(o.field);
    else
        doc.add_signature_field(o.field, 0, 50, 50, 200, 60);
    // The metadata's field name must match the field chosen above, or sign() would look for a
    // different field.
    pdfsign::SignatureMetadata m;
    m.field_name = o.field;
    m.reason = "Testing";
    m.certify = o.certify;
    m.docmdp_permissions = o.p;
    pdfsign::CmsOptions cms;
    cms.tsa_url = o.tsa;
    // The appearance template's "%(signer)s" placeholder is filled by the signer; the empty braces
    // pass no further values.
    doc.sign(m, load_credential(test_pki()), cms, {"Signed by %(signer)s", {}}, out);
    return out;
}

// The object's text as the last revision has it.
std::string object_text(const fs::path& pdf, int number) {
    // Reads the file with qpdf and returns object `number` generation 0 as the last revision
    // resolves it. The callers edit this text with regexes and append it again in an update.
    QPDF q;
    q.processFile(pdf.string().c_str());
    return q.getObject(number, 0).unparseResolved();
}

// Numbers of the first signature field and its value.
std::pair<int, int> first_signature(const fs::path& pdf) {
    // Walks /AcroForm /Fields in order and returns the first field whose /V is a dictionary, as
    // {field, value} object numbers. The result is {0, 0} when no field has a dictionary value.
    QPDF q;
    q.processFile(pdf.string().c_str());
    for (auto& f : q.getRoot().getKey("/AcroForm").getKey("/Fields").aitems())
        if (f.getKey("/V").isDictionary())
            return {f.getObjectID(), f.getKey("/V").getObjectID()};
    return {0, 0};
}

// An object number ten past qpdf's object count. Fixtures use it for objects they append, and the
// number can be shifted by a small amount, as `spare`/`array` and the widget loops do.
int next_object(const fs::path& pdf) {
    QPDF q;
    q.processFile(pdf.string().c_str());
    return static_cast<int>(q.getObjectCount()) + 10;
}

// Verification options with no system roots and no network. With `with_root`, the test root and
// the time-stamp authority's CA are the only anchors. Without it nothing can be trusted, which the
// untrusted-signature test depends on.
v::VerifyOptions trusting(bool with_root = true) {
    v::VerifyOptions o;
    o.system_trust = false;
    o.offline = true;
    if (with_root) {
        o.trust_files.push_back(test_pki().root_cert);
        o.trust_files.push_back(tsa_pki().ca_cert);
    }
    return o;
}

// The page with one more annotation listed.
std::map<int, std::string> with_annotation(const fs::path& pdf, int annot_number) {
    std::string page = object_text(pdf, 10);
    std::map<int, std::string> objects;
    // Callers may overwrite this entry with their own annotation text under the same number, as
    // the loose-widget fixtures do.
    objects[annot_number] = "<< /Type /Annot /Subtype /Square /Rect [300 600 400 700] /C [1 0 0] /F 4 >>";
    const std::string ref = std::to_string(annot_number) + " 0 R ";
    std::smatch m;
    // /Annots as an indirect array: the array object itself gets the new reference right after its
    // '['. For example, "/Annots 15 0 R" adds an entry for 15 to the map.
    if (std::regex_search(page, m, std::regex("/Annots (\\d+) 0 R"))) {
        const int arr = std::stoi(m[1]);
        std::string a = object_text(pdf, arr);
        a.insert(a.find('[') + 1, ref);
        objects[arr] = a;
    } else if (page.find("/Annots [") != std::string::npos) {
        // Nine is the length of "/Annots [", so the reference lands as the first element of the
        // page's inline array.
        page.insert(page.find("/Annots [") + 9, ref);
        objects[10] = page;
    } else {
        // No /Annots at all: a new array is placed before the last ">>", which closes the page
        // dictionary even when nested dictionaries come earlier.
        page.insert(page.rfind(">>"), " /Annots [" + ref + "] ");
        objects[10] = page;
    }
    return objects;
}

// An update that is only a table: object `number` pointed at `offset`.
std::string repoint(const std::string& pdf, int number, std::uint64_t offset) {
    // The last "startxref" is the newest revision's. Its value becomes /Prev, so the new section
    // chains to the old one.
    const std::size_t sx = pdf.rfind("startxref");
    // Nine skips the keyword "startxref". stoull skips the following whitespace and stops at the
    // end of the digits, so the offset is read without the "%%EOF" after it.
    const std::string prev = std::to_string(std::stoull(pdf.substr(sx + 9)));
    char entry[32];
    // A cross-reference entry is exactly 20 bytes: 10 offset digits, space, 5 generation digits,
    // space, "n", space and newline. The 32-byte buffer holds that plus the terminating NUL.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
    QPDF q;
    q.processMemoryFile("x", pdf.data(), pdf.size());
    // /Size is qpdf's object count plus one, so every existing object number stays inside the
    // table.
    const std::string size = std::to_string(q.getObjectCount() + 1);
    const std::string root = q.getTrailer().getKey("/Root").unparse();
    std::string out = pdf;
    // The new section starts at the old end of the file, and this offset is what the new startxref
    // must name.
    const std::size_t at = out.size();
    out += "xref\n" + std::to_string(number) + " 1\n" + entry + "trailer\n<< /Size " + size + " /Root " + root +
           " /Prev " + prev + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return out;
}

// Expects a readable document with exactly one signature. When there is none, it returns an empty
// result so that the caller's later expectations fail instead of indexing out of range.
v::SignatureResult only_signature(const v::DocumentResult& d) {
    EXPECT_TRUE(d.readable) << d.error;
    EXPECT_EQ(d.signatures.size(), 1u);
    return d.signatures.empty() ? v::SignatureResult{} : d.signatures[0];
}

// One expected outcome in the fixture table, compared field by field.
struct Expect {
    v::Verdict verdict;
    v::Reason reason;
    v::ChangeLevel level;
    v::Coverage coverage;
};

// Builds every shared fixture once per suite in one temporary folder. Tests only read files_.
// Tests that sign or write again put new files into the same folder under other names.
class Verify : public ::testing::Test {
  protected:
    // Order matters here. Later fixtures are made from the bytes of "valid", "p1" and "p2", so
    // those must exist before their derivatives.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const fs::path base = write_pdf(*dir_ / "base.pdf", make_pdf({}));
        const fs::path form = write_pdf(*dir_ / "form.pdf", make_pdf([] {
            PdfShape shape;
            shape.acroform = AcroFormShape::Direct;
            shape.empty_signature_field = true;
            return shape;
        }()));
        files_["valid"] = sign(base, *dir_ / "valid.pdf");
        files_["into_field"] = sign(form, *dir_ / "into_field.pdf", field_named("Empty1", true));
        const std::string valid = read_file(files_["valid"]);

        // A byte of the page's text changed inside the signed range.
        std::string flipped = valid;
        // In "(Page 1)", index 2 is the 'a'. Replacing it keeps the length, so every offset and
        // the byte range still hold and only the digest over the signed bytes differs.
        flipped[flipped.find("(Page 1)") + 2] = 'b';
        files_["flipped"] = write_pdf(*dir_ / "flipped.pdf", flipped);

        // An update after the signature that redefines object 11, which the reports call page 1's
        // contents. /Length 42 is the byte count of the one-line text between "stream" and
        // "endstream".
        files_["content_update"] = write_pdf(
            *dir_ / "content_update.pdf",
            append_objects_update(valid, {{11, "<< /Length 42 >>\nstream\nBT /F1 24 Tf 72 720 Td (Pay 900 EUR) Tj ET\nendstream"}}));

        // A second approval signature over "valid". Index 0 in results is the first signature, now
        // followed by a later revision, and index 1 is the new one.
        files_["two_sigs"] = sign(files_["valid"], *dir_ / "two_sigs.pdf", field_named("Sig2"));

        // Certified with no changes, then an annotation.
        files_["p1"] = sign(base, *dir_ / "p1.pdf", certifying(1));
        // P=1 permits no changes, so one added annotation must break the certification.
        files_["p1_annot"] = write_pdf(*dir_ / "p1_annot.pdf",
                                       append_objects_update(read_file(files_["p1"]), with_annotation(files_["p1"], next_object(files_["p1"]))));
        // Certified for forms, then a visible new signature (strict), and
        // then a signature into the form's field (permitted).
        files_["p2"] = sign(form, *dir_ / "p2.pdf", certifying(2));
        // A new visible field after a P=2 certification. Filling the document's own field, in the
        // next line, is the permitted case.
        files_["p2_visible"] = sign(files_["p2"], *dir_ / "p2_visible.pdf", field_named("Approval"));
        files_["p2_field"] = sign(files_["p2"], *dir_ / "p2_field.pdf", field_named("Empty1", true));
        files_["p2_annot"] = write_pdf(*dir_ / "p2_annot.pdf",
                                       append_objects_update(read_file(files_["p2"]), with_annotation(files_["p2"], next_object(files_["p2"]))));
        // A signature widget the page lists and the form does not: drawn
        // like a new field all the same, so judged as one.
        for (const auto& [name, rect] : {std::pair{"p2_loose_widget", "[300 600 400 700]"},
                                         std::pair{"p2_loose_invisible", "[0 0 0 0]"}}) {
            // The widget takes the number with_annotation gives the Square. Overwriting that entry
            // below keeps the page's reference and replaces the annotation body.
            const int widget = next_object(files_["p2"]);
            auto objects = with_annotation(files_["p2"], widget);
            // The widget names page 10 as its /P and is listed by the page only, never by the
            // form's /Fields. The two rectangles differ only in size: one has area and one is
            // empty.
            objects[widget] = std::string("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Loose) /Rect ") + rect +
                              " /F 4 /P 10 0 R >>";
            files_[name] = write_pdf(*dir_ / (std::string(name) + ".pdf"),
                                     append_objects_update(read_file(files_["p2"]), objects));
        }

        // Shadow: the signed revision redefined the page's text; an update
        // of nothing but a table points it back at the first definition.
        const std::string base_bytes = read_file(base);
        // Offset of object 11's first definition in the unsigned file. Updates only append, so the
        // same offset still points at that definition in every file built on top of base.
        const std::uint64_t first_definition = base_bytes.find("11 0 obj");
        const fs::path alice = write_pdf(
            *dir_ / "alice.pdf",
            append_objects_update(base_bytes, {{11, "<< /Length 52 >>\nstream\nBT /F1 24 Tf 72 720 Td (Pay 100 EUR to Alice) Tj ET\nendstream"}}));
        // The signature covers the revision in which object 11 says "Pay 100 EUR to Alice".
        const fs::path alice_signed = sign(alice, *dir_ / "alice_signed.pdf");
        // The table-only update makes object 11 resolve to base's original text again, without any
        // new object body.
        files_["shadow_repoint"] = write_pdf(*dir_ / "shadow_repoint.pdf", repoint(read_file(alice_signed), 11, first_definition));

        // A copy of the signature dictionary in a later update, the field
        // pointed at it; and one without /ByteRange.
        const auto [field, value] = first_signature(files_["valid"]);
        const int copy = next_object(files_["valid"]);
        std::string field_text = object_text(files_["valid"], field);
        field_text = std::regex_replace(field_text, std::regex("/V " + std::to_string(value) + " 0 R"),
                                        "/V " + std::to_string(copy) + " 0 R");
        const std::string sig_text = object_text(files_["valid"], value);
        // The copy's /Contents sits outside the signed gap, which still frames the original
        // dictionary's bytes.
        files_["wrapped"] = write_pdf(*dir_ / "wrapped.pdf", append_objects_update(valid, {{copy, sig_text}, {field, field_text}}));
        // The same copy with its /ByteRange removed, so the field's value has no range to check at
        // all.
        const std::string no_range = std::regex_replace(sig_text, std::regex("/ByteRange \\[[^\\]]*\\]"), "");
        files_["no_byte_range"] =
            write_pdf(*dir_ / "no_byte_range.pdf", append_objects_update(valid, {{copy, no_range}, {field, field_text}}));

        // Stripped: the form forgets the field and the page its widget.
        int form_object = 1;
        std::smatch form_ref;
        const std::string catalog_text = object_text(files_["valid"], 1);
        if (std::regex_search(catalog_text, form_ref, std::regex("/AcroForm (\\d+) 0 R")))
            form_object = std::stoi(form_ref[1]);
        std::string acroform = object_text(files_["valid"], form_object);
        std::string page = object_text(files_["valid"], 10);
        // The form keeps an empty /Fields array, while the page loses /Annots entirely. Neither
        // lists the signature any longer.
        acroform = std::regex_replace(acroform, std::regex("/Fields \\[[^\\]]*\\]"), "/Fields [ ]");
        page = std::regex_replace(page, std::regex("/Annots \\[[^\\]]*\\]"), "");
        files_["stripped"] =
            write_pdf(*dir_ / "stripped.pdf", append_objects_update(valid, {{form_object, acroform}, {10, page}}));
        // base was never signed. The exit-code test expects the "no signature" code for it.
        files_["unsigned"] = base;
    }
    // Frees the folder object made in SetUpTestSuite and clears the pointer so the suite can be
    // set up again.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Like only_signature, but picks signature `index` from a result that may hold several. A
    // default result is returned when the index is out of range, after the expectation has failed.
    static v::SignatureResult only(const v::DocumentResult& d, std::size_t index = 0) {
        EXPECT_TRUE(d.readable) << d.error;
        EXPECT_GT(d.signatures.size(), index);
        return d.signatures.size() > index ? d.signatures[index] : v::SignatureResult{};
    }

    // Shared by all tests of the suite, which see the fixtures SetUpTestSuite made.
    static inline TempDir* dir_ = nullptr;
    static inline std::map<std::string, fs::path> files_;
};

// Verifies every named fixture with the test roots and checks the verdict, reason, change level
// and coverage of one signature. Signature indexes follow signing order: an earlier signature
// followed by later revisions reports Revision coverage, and the newest reports WholeFile.
TEST_F(Verify, FixtureTable) {
    using V = v::Verdict;
    using R = v::Reason;
    using L = v::ChangeLevel;
    using C = v::Coverage;
    // file, signature index, expected.
    const std::vector<std::tuple<std::string, std::size_t, Expect>> table = {
        {"valid", 0, {V::Valid, R::Ok, L::None, C::WholeFile}},
        {"into_field", 0, {V::Valid, R::Ok, L::None, C::WholeFile}},
        {"flipped", 0, {V::Invalid, R::DigestMismatch, L::None, C::WholeFile}},
        {"content_update", 0, {V::Invalid, R::ChangeDisallowed, L::Disallowed, C::Revision}},
        {"two_sigs", 0, {V::Valid, R::Ok, L::Forms, C::Revision}},
        {"two_sigs", 1, {V::Valid, R::Ok, L::None, C::WholeFile}},
        {"p1", 0, {V::Valid, R::Ok, L::None, C::WholeFile}},
        {"p1_annot", 0, {V::Invalid, R::ChangeNotPermitted, L::Annotations, C::Revision}},
        {"p2_visible", 0, {V::Invalid, R::VisibleFieldAfterCertification, L::Forms, C::Revision}},
        {"p2_visible", 1, {V::Valid, R::Ok, L::None, C::WholeFile}},
        {"p2_field", 0, {V::Valid, R::Ok, L::Forms, C::Revision}},
        {"p2_field", 1, {V::Valid, R::Ok, L::None, C::WholeFile}},
        {"p2_annot", 0, {V::Invalid, R::ChangeNotPermitted, L::Annotations, C::Revision}},
        {"p2_loose_widget", 0, {V::Invalid, R::VisibleFieldAfterCertification, L::Forms, C::Revision}},
        {"p2_loose_invisible", 0, {V::Valid, R::Ok, L::Maintenance, C::Revision}},
        {"shadow_repoint", 0, {V::Invalid, R::ChangeDisallowed, L::Disallowed, C::Revision}},
        // The copy's /Contents is not the signed gap: the range frames
        // another dictionary's bytes. The genuine one is gone from the
        // last revision.
        {"wrapped", 0, {V::Invalid, R::GapNotContents, L::None, C::Nonstandard}},
        {"wrapped", 1, {V::Invalid, R::SignatureRemoved, L::None, C::Nonstandard}},
        {"no_byte_range", 0, {V::Invalid, R::ByteRangeMalformed, L::None, C::Nonstandard}},
        {"stripped", 0, {V::Invalid, R::SignatureRemoved, L::None, C::Nonstandard}},
    };
    // Codes are compared as strings, so a mismatch prints readable codes instead of enum values.
    // s.detail is added to explain the verifier's reasoning.
    for (const auto& [name, index, e] : table) {
        SCOPED_TRACE(name + " #" + std::to_string(index));
        const v::DocumentResult d = v::verify_document(files_.at(name), trusting());
        const v::SignatureResult s = only(d, index);
        EXPECT_EQ(v::verdict_code(s.verdict), std::string(v::verdict_code(e.verdict))) << s.detail;
        EXPECT_EQ(v::reason_code(s.reason), std::string(v::reason_code(e.reason))) << s.detail;
        EXPECT_EQ(v::change_level_code(s.changes.level), std::string(v::change_level_code(e.level)));
        // A removed signature has no range in the last revision, so its coverage is not compared.
        if (!s.removed) {
            EXPECT_EQ(v::coverage_code(s.coverage), std::string(v::coverage_code(e.coverage)));
        }
    }
}

// Without the test root, the same signatures that are valid in the table must come out Untrusted
// with NoTrustAnchor. The document's exit code is then 3.
TEST_F(Verify, OwnSignaturesAreUntrustedWithoutTheTestRoot) {
    for (const char* name : {"valid", "into_field", "two_sigs", "p2_field"}) {
        SCOPED_TRACE(name);
        const v::DocumentResult d = v::verify_document(files_.at(name), trusting(false));
        for (const auto& s : d.signatures) {
            EXPECT_EQ(s.verdict, v::Verdict::Untrusted);
            EXPECT_EQ(s.reason, v::Reason::NoTrustAnchor);
        }
        EXPECT_EQ(quillora::verification_exit_code({d}), 3);
    }
}

// Exit codes as the fixtures show them: 0 for a valid document, 1 for an invalid or unreadable
// one, and 4 for a document with no signature.
TEST_F(Verify, ExitCodes) {
    auto code = [&](const std::string& name) {
        return quillora::verification_exit_code({v::verify_document(files_.at(name), trusting())});
    };
    EXPECT_EQ(code("valid"), 0);
    EXPECT_EQ(code("flipped"), 1);
    EXPECT_EQ(code("unsigned"), 4);
    // A path that does not exist is a result, not an exception, and it maps to the same code as an
    // invalid document.
    EXPECT_EQ(quillora::verification_exit_code({v::verify_document(*dir_ / "missing.pdf", trusting())}), 1);
}

// VerifyOptions::now replaces the clock. One day (86400 seconds) past the signer's notAfter gives
// ExpiredNoTimestamp, since "valid" has no time stamp. One day before notBefore gives NotYetValid.
TEST_F(Verify, ValidityAtTheReferenceTime) {
    const auto& signer = only(v::verify_document(files_.at("valid"), trusting())).signer;
    ASSERT_TRUE(signer);
    v::VerifyOptions later = trusting();
    later.now = signer->not_after + 86400;
    EXPECT_EQ(only(v::verify_document(files_.at("valid"), later)).reason, v::Reason::ExpiredNoTimestamp);
    v::VerifyOptions earlier = trusting();
    earlier.now = signer->not_before - 86400;
    EXPECT_EQ(only(v::verify_document(files_.at("valid"), earlier)).reason, v::Reason::NotYetValid);
}

// Signs through a local time-stamp server. Today the result is B-T with its reference time taken
// from the stamp. Later, the authority's own expiry leaves the result Indeterminate.
TEST_F(Verify, TimeStampedSignatureNeedsAStandingAuthorityAfterExpiry) {
    TsaServer tsa;
    const fs::path out = sign(files_.at("unsigned"), *dir_ / "bt.pdf", [&] {
        SignOptions o;
        o.tsa = tsa.url();
        return o;
    }());
    const v::SignatureResult now = only(v::verify_document(out, trusting()));
    EXPECT_EQ(now.verdict, v::Verdict::Valid) << now.detail;
    EXPECT_EQ(now.level, v::PadesLevel::BT);
    EXPECT_TRUE(now.reference_time_from_timestamp);
    ASSERT_TRUE(now.signer);
    // The test authority's certificate was made within minutes of the
    // signer's, for as long: a day after the signer's expiry it has expired
    // too, and no later time stamp proves when the stamp was made.
    v::VerifyOptions later = trusting();
    later.now = now.signer->not_after + 86400;
    const v::SignatureResult after = only(v::verify_document(out, later));
    EXPECT_EQ(after.verdict, v::Verdict::Indeterminate);
    EXPECT_EQ(after.reason, v::Reason::TimestampUnproven) << after.detail;
}

// Input that is not a PDF, is empty, or is cut to the first 700 bytes of "valid" must each give an
// unreadable result with a message and exit code 1.
TEST_F(Verify, BadInputIsAResultNotACrash) {
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"not_pdf", "hello, world\n"},
        {"empty", ""},
        {"truncated", read_file(files_.at("valid")).substr(0, 700)},
    };
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        const v::DocumentResult d = v::verify_document(write_pdf(*dir_ / (name + ".pdf"), bytes), trusting());
        EXPECT_FALSE(d.readable);
        EXPECT_FALSE(d.error.empty());
        EXPECT_EQ(quillora::verification_exit_code({d}), 1);
    }
    // A file encrypted with a user password cannot be opened without it. The error must say so by
    // mentioning "password".
    const fs::path locked = qpdf_encrypt(files_.at("unsigned"), *dir_ / "locked.pdf", "user-secret");
    const v::DocumentResult d = v::verify_document(locked, trusting());
    EXPECT_FALSE(d.readable);
    EXPECT_NE(d.error.find("password"), std::string::npos) << d.error;
}

// A signed widget the form does not list is still a signature, however its
// dictionary is written: the verifier reads plainly written annotations
// without qpdf, and every case below is one it must leave to qpdf. Were one
// taken for no widget, the signature would be missing from the last
// revision and reported as removed.
TEST_F(Verify, SignedWidgetOutsideTheFormIsFoundWhateverItsSyntax) {
    // The widget text is the signature field itself, a merged field and widget. The ASSERT guards
    // the premise that it carries /Subtype /Widget.
    const std::string valid = read_file(files_.at("valid"));
    const auto [field, value] = first_signature(files_.at("valid"));
    const std::string widget = object_text(files_.at("valid"), field);
    ASSERT_NE(widget.find("/Subtype /Widget"), std::string::npos) << widget;
    // Fallbacks when the catalog names the form or the page tree inline. The catalog, object 1, is
    // then the object edited.
    int form_object = 1;
    int pages_object = 2;
    std::smatch m;
    const std::string catalog = object_text(files_.at("valid"), 1);
    if (std::regex_search(catalog, m, std::regex("/AcroForm (\\d+) 0 R")))
        form_object = std::stoi(m[1]);
    if (std::regex_search(catalog, m, std::regex("/Pages (\\d+) 0 R")))
        pages_object = std::stoi(m[1]);
    // The form forgets the field; the page still lists its widget.
    const std::string no_fields =
        std::regex_replace(object_text(files_.at("valid"), form_object), std::regex("/Fields \\[[^\\]]*\\]"), "/Fields [ ]");
    // Spare number used as the parent field, or as the object holding the name /Widget.
    const int spare = next_object(files_.at("valid"));
    // The widget text with its /Subtype entry replaced by another spelling of the same or a
    // different value.
    auto subtype_as = [&](const std::string& text) {
        return std::regex_replace(widget, std::regex("/Subtype /Widget"), text);
    };
    // The widget with no field entries of its own, its field a parent.
    std::string bare = widget;
    for (const char* key : {"/FT /Sig", "/T \\(Sig1\\)"})
        bare = std::regex_replace(bare, std::regex(key), "");
    bare = std::regex_replace(bare, std::regex("/V \\d+ 0 R"), "/Parent " + std::to_string(spare) + " 0 R");
    const std::string parent = "<< /FT /Sig /T (Sig1) /V " + std::to_string(value) + " 0 R /Kids [" +
                               std::to_string(field) + " 0 R] >>";
    std::string pages = object_text(files_.at("valid"), pages_object);
    // The ASSERT checks that the regex matched. If it had not, "page_listed_twice" would silently
    // append an unchanged page tree.
    const std::string twice = std::regex_replace(pages, std::regex("/Kids \\[ *10 0 R *\\]"), "/Kids [ 10 0 R 10 0 R ]");
    ASSERT_NE(twice, pages) << pages;
    // /Count is raised to 2 to match the two entries in /Kids.
    const std::string twice_counted = std::regex_replace(twice, std::regex("/Count 1"), "/Count 2");

    // Each case is one update: the form's empty /Fields plus one rewrite of the widget, the page
    // or the page tree. Every case must still find "Sig1" as present.
    const std::vector<std::pair<std::string, std::map<int, std::string>>> cases = {
        {"plain", {{form_object, no_fields}}},
        {"escaped_value", {{form_object, no_fields}, {field, subtype_as("/Subtype /Wid#67et")}}},
        {"escaped_key", {{form_object, no_fields}, {field, subtype_as("/Sub#74ype /Widget")}}},
        {"by_reference", {{form_object, no_fields}, {field, subtype_as("/Subtype " + std::to_string(spare) + " 0 R")},
                          {spare, "/Widget"}}},
        {"comment", {{form_object, no_fields}, {field, subtype_as("/Subtype %note\n/Widget")}}},
        {"given_twice", {{form_object, no_fields}, {field, subtype_as("/Subtype /Link /Subtype /Widget")}}},
        {"decoys", {{form_object, no_fields},
                    {field, subtype_as("/QX << /Subtype /Link >> /QY (a \\) >> /Subtype /Link) /QZ [/Link] /Subtype /Widget")}}},
        {"type_from_parent", {{form_object, no_fields}, {field, bare}, {spare, parent}}},
        {"page_listed_twice", {{form_object, no_fields}, {pages_object, twice_counted}}},
        {"page_without_type",
         {{form_object, no_fields}, {10, std::regex_replace(object_text(files_.at("valid"), 10), std::regex("/Type /Page"), "")}}},
    };
    // Fails if any signature is reported removed, and if none is the present "Sig1".
    auto expect_found = [&](const std::string& name, const fs::path& pdf) {
        SCOPED_TRACE(name);
        const v::DocumentResult d = v::verify_document(pdf, trusting());
        ASSERT_TRUE(d.readable) << d.error;
        bool found = false;
        for (const auto& s : d.signatures) {
            EXPECT_FALSE(s.removed) << s.detail;
            found = found || (s.field_name == "Sig1" && !s.removed);
        }
        EXPECT_TRUE(found);
    };
    for (const auto& [name, objects] : cases)
        expect_found(name, write_pdf(*dir_ / ("loose_" + name + ".pdf"), append_objects_update(valid, objects)));

    // The same widget inside an object stream: no offset to read it at.
    {
        // qpdf keeps the names it is given: they must outlive it.
        const std::string plain = (*dir_ / "loose_plain.pdf").string();
        // Rewriting through QPDFWriter with object streams generated moves the widget into a
        // compressed object stream.
        const std::string packed = (*dir_ / "loose_packed.pdf").string();
        QPDF q;
        q.processFile(plain.c_str());
        QPDFWriter w(q, packed.c_str());
        w.setObjectStreamMode(qpdf_o_generate);
        w.write();
        // Objects are renumbered: the widget is the one the page lists.
        QPDF check;
        check.processFile(packed.c_str());
        // The first annotation of the first page is taken as the widget. This holds because the
        // case rewrote /Fields but left the page's /Annots as signing wrote it.
        QPDFObjectHandle first = check.getAllPages().at(0);
        const QPDFObjGen packed_widget = first.getKey("/Annots").getArrayItem(0).getObjGen();
        const auto table = check.getXRefTable();
        const auto entry = table.find(packed_widget);
        ASSERT_NE(entry, table.end());
        // Type 2 in qpdf's cross-reference table marks an object stored in an object stream, the
        // case with no byte offset of its own.
        EXPECT_EQ(entry->second.getType(), 2);
        expect_found("object_stream", packed);
    }
}

// Each revision's pages, read from the bytes of plainly written page objects
// or told from the last revision's list, are the pages qpdf lists when it
// reads that revision on its own.
TEST_F(Verify, PagesReadPlainlyOrToldFromTheLastRevisionAreThePagesQpdfLists) {
    // A page tree qpdf mends (a page listed twice, a page without /Type),
    // then signed again on top.
    const std::string valid = read_file(files_.at("valid"));
    // The page tree's object number comes from the catalog, with 2 as a fallback, as in the widget
    // test.
    std::smatch m;
    const std::string catalog = object_text(files_.at("valid"), 1);
    int pages_object = 2;
    if (std::regex_search(catalog, m, std::regex("/Pages (\\d+) 0 R")))
        pages_object = std::stoi(m[1]);
    const std::string pages = object_text(files_.at("valid"), pages_object);
    const std::string twice = std::regex_replace(std::regex_replace(pages, std::regex("/Kids \\[ *10 0 R *\\]"), "/Kids [ 10 0 R 10 0 R ]"),
                                                 std::regex("/Count 1"), "/Count 2");
    // The tree lists page 10 twice, a shape qpdf mends while reading. The next file drops /Type
    // /Page from the page.
    const fs::path mended = write_pdf(*dir_ / "mended_tree.pdf", append_objects_update(valid, {{pages_object, twice}}));
    const fs::path untyped = write_pdf(
        *dir_ / "untyped_page.pdf",
        append_objects_update(valid, {{10, std::regex_replace(object_text(files_.at("valid"), 10), std::regex("/Type /Page"), "")}}));
    // The page's /Annots in other spellings: by reference, with an escaped
    // key, with a null and a dictionary among the references.
    const std::string page = object_text(files_.at("valid"), 10);
    std::smatch annots;
    // Captures the page's inline /Annots array, so it can be moved into its own object or given
    // extra entries.
    ASSERT_TRUE(std::regex_search(page, annots, std::regex("/Annots (\\[[^\\]]*\\])"))) << page;
    const int array = next_object(files_.at("valid"));
    const std::string by_reference = std::regex_replace(page, std::regex("/Annots \\[[^\\]]*\\]"),
                                                        "/Annots " + std::to_string(array) + " 0 R");
    const fs::path referenced = write_pdf(*dir_ / "annots_by_reference.pdf",
                                          append_objects_update(valid, {{10, by_reference}, {array, annots[1].str()}}));
    const fs::path escaped = write_pdf(
        *dir_ / "annots_escaped.pdf",
        append_objects_update(valid, {{10, std::regex_replace(page, std::regex("/Annots"), "/Ann#6fts")}}));
    std::string mixed_list = annots[1].str();
    // After the '[', a null and an inline link dictionary are added ahead of the references. The
    // page reader must skip them and still keep the references.
    mixed_list.insert(1, " null << /Subtype /Link /Rect [0 0 1 1] >> ");
    const fs::path mixed = write_pdf(
        *dir_ / "annots_mixed.pdf",
        append_objects_update(valid, {{10, std::regex_replace(page, std::regex("/Annots \\[[^\\]]*\\]"), "/Annots " + mixed_list)}}));
    // Each shaped file alone, three of them signed again as "Sig2", plus every shared fixture.
    std::vector<fs::path> inputs = {mended, sign(mended, *dir_ / "mended_signed.pdf", field_named("Sig2")), untyped,
                                    sign(untyped, *dir_ / "untyped_signed.pdf", field_named("Sig2")), referenced,
                                    sign(referenced, *dir_ / "referenced_signed.pdf", field_named("Sig2")), escaped, mixed};
    for (const auto& [name, path] : files_)
        inputs.push_back(path);
    // Counts revisions whose pages were derived from the last revision. The test fails if no input
    // exercised derivation.
    int derived = 0;
    for (const fs::path& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        pdfsign::InputFile file(path);
        // Compares two page lists page by page. ASSERT_EQ only leaves this lambda, so the
        // remaining revisions are still checked.
        auto same_pages = [](const v::PageList& a, const v::PageList& b) {
            ASSERT_EQ(a.pages.size(), b.pages.size());
            for (std::size_t i = 0; i < b.pages.size(); ++i) {
                EXPECT_EQ(a.pages[i].page, b.pages[i].page) << "page " << i;
                EXPECT_EQ(a.pages[i].annots_array, b.pages[i].annots_array) << "page " << i;
                EXPECT_EQ(a.pages[i].annots, b.pages[i].annots) << "page " << i;
                EXPECT_EQ(a.pages[i].direct_annots, b.pages[i].direct_annots) << "page " << i;
            }
        };
        // Read from the bytes where they are plain, or by qpdf alone.
        for (std::uint64_t end : v::find_revision_ends(file).ends) {
            SCOPED_TRACE(end);
            // Each side gets its own opened revision, so the plain read and qpdf's read share no
            // state. A revision that fails to open is skipped.
            std::optional<v::OpenedRevision> a, b;
            try {
                a = v::open_revision(file, end, false);
                b = v::open_revision(file, end, false);
            } catch (const std::exception&) {
                continue;
            }
            // Plain reading limited to the bytes up to this revision's end. It is compared against
            // qpdf reading the same revision with no plain help.
            v::PlainObjects plain(file, end);
            same_pages(v::read_page_list(*a, &plain), v::read_page_list(*b));
        }
        // The last revision's page list is the source that page_list_like reuses for earlier
        // revisions.
        v::OpenedRevision last = v::open_revision(file, file.size(), true);
        const v::PageList known = v::read_page_list(last);
        for (std::uint64_t end : v::find_revision_ends(file).ends) {
            // The last revision is the source itself and is not compared with itself.
            if (end >= file.size())
                continue;
            SCOPED_TRACE(end);
            std::optional<v::OpenedRevision> rev, alone;
            try {
                rev = v::open_revision(file, end, false);
                alone = v::open_revision(file, end, false);
            } catch (const std::exception&) {
                continue; // a revision that does not open has no pages to compare
            }
            // An empty result means the page list could not be derived for this revision. Such
            // revisions are skipped and not counted.
            const auto told = v::page_list_like(known, last, *rev);
            if (!told)
                continue;
            ++derived;
            same_pages(*told, v::read_page_list(*alone));
        }
    }
    EXPECT_GT(derived, 0);
}

// Only what is plainly written counts as plainly no widget; everything
// else is left to qpdf (false), never guessed.
TEST(VerifyPlainObjects, AnswerOnlyWhenTheSyntaxIsPlain) {
    // Each row is one object text and whether plainly_not_widget may answer true. Only plain link
    // or other non-widget dictionaries pass. Widgets, escapes, references, duplicates, comments,
    // streams, junk, wrong object numbers, bad tokens and NUL bytes must all answer false.
    const std::vector<std::pair<std::string, bool>> table = {
        {"7 0 obj\n<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /XYZ 0 842 0] >>\nendobj\n", true},
        {"7 0 obj<</Subtype/Link/Border[0 0 0]/A<</S/URI/URI(http://x/\\)>>)>>>>endobj ", true},
        {"7 0 obj << /Type /Annot /Contents <48656C6C6F> /Rect [-1.5 .5 +2 3] >> endobj", true},
        {"7 0 obj << /Subtype /Widget >> endobj", false},
        {"7 0 obj << /Subtype/Widget/FT/Sig >> endobj", false},
        {"7 0 obj << /Subtype /Wid#67et >> endobj", false},
        {"7 0 obj << /Sub#74ype /Widget >> endobj", false},
        {"7 0 obj << /Subtype 9 0 R >> endobj", false},
        {"7 0 obj << /Subtype null >> endobj", false},
        {"7 0 obj << /Subtype /Link /Subtype /Widget >> endobj", false},
        {"7 0 obj << /Subtype %c\n/Link >> endobj", false},
        {"7 0 obj << /Subtype /Link /Length 0 >> stream\nendstream endobj", false},
        {"7 0 obj << /Subtype /Link >>", false},
        {"7 0 obj << /Subtype /Link >> junk endobj", false},
        {"8 0 obj << /Subtype /Link >> endobj", false},
        {"7 1 obj << /Subtype /Link >> endobj", false},
        {"7 0 obj [ /Subtype /Link ] endobj", false},
        {"7 0 obj << /A -3 0 R /Subtype /Link >> endobj", false},
        {"7 0 obj << /A 1 2 /Subtype /Link >> endobj", false},
        {"7 0 obj << /A (unclosed /Subtype /Link >> endobj", false},
        {"7 0 obj << /A <4G> /Subtype /Link >> endobj", false},
        {"7 0 obj << /A 99999999999999999999 /Subtype /Link >> endobj", false},
        {std::string("7 0 obj << /Subtype /Link\0 >> endobj", 36), false},
        {"7 0 obj << /X << /Subtype /Widget >> /Subtype /Link >> endobj", true},
        {"7 0 obj << /X << /Subtype /Link >> /Y (a \\) >> /Subtype /Link) /Subtype /Widget >> endobj", false},
        {"7 0 obj << /T (Sig) >> endobj", true},
    };
    // The object text follows a nine-byte header, so the offset passed is prefix.size(), where "7
    // 0 obj" starts.
    for (const auto& [text, expected] : table) {
        SCOPED_TRACE(text);
        const std::string prefix = "%PDF-1.7\n";
        // The buffer is shared and read-only. The name "annotation" only labels the input.
        pdfsign::InputFile file(std::make_shared<const std::string>(prefix + text), "annotation");
        v::PlainObjects bytes(file, file.size());
        EXPECT_EQ(bytes.plainly_not_widget(QPDFObjGen(7, 0), prefix.size()), expected);
    }
    // Page tree objects: /Kids, /Type and /Annots as written, or nothing.
    struct PageCase {
        std::string text;
        bool plain;
        bool kids = false;
        bool page = false;
        std::vector<QPDFObjGen> annots = {};
        bool direct = false;
        QPDFObjGen array = {};
    };
    // Expected page readings. A null or inline dictionary in /Annots is left out of `annots` and
    // sets `direct`. An indirect /Annots gives no references and names the array. A malformed
    // entry gives no reading at all.
    const std::vector<PageCase> pages = {
        {"<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 1 R] /Resources << /Font << /F1 6 0 R >> >> >>", true, false,
         true, {QPDFObjGen(4, 0), QPDFObjGen(5, 1)}},
        {"<< /Type /Page /Annots [4 0 R null << /Subtype /Link >>] >>", true, false, true, {QPDFObjGen(4, 0)}, true},
        {"<< /Type /Page /Annots 9 0 R >>", true, false, true, {}, false, QPDFObjGen(9, 0)},
        {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", true, true},
        {"<< /Parent 2 0 R >>", true},
        {"<< /Type /Page /Annots [0 0 R] >>", false},
        {"<< /Type /Page /Kids null >>", false},
        {"<< /Type /Page /Annots null >>", false},
        {"<< /Type 8 0 R >>", false},
        {"<< /Type /Page /Type /Page >>", false},
        {"<< /Type /Page /Ann#6fts [4 0 R] >>", false},
    };
    for (const PageCase& c : pages) {
        SCOPED_TRACE(c.text);
        const std::string bytes_text = "%PDF-1.7\n7 0 obj\n" + c.text + "\nendobj\n";
        pdfsign::InputFile file(std::make_shared<const std::string>(bytes_text), "page");
        v::PlainObjects objects(file, file.size());
        // Offset 9 is where "7 0 obj" begins after the nine-byte header.
        const auto read = objects.page_object(QPDFObjGen(7, 0), 9);
        ASSERT_EQ(read.has_value(), c.plain);
        if (!read)
            continue;
        EXPECT_EQ(read->has_kids, c.kids);
        EXPECT_EQ(read->typed_page, c.page);
        EXPECT_EQ(read->annots, c.annots);
        EXPECT_EQ(read->direct_annots, c.direct);
        EXPECT_EQ(read->annots_array, c.array);
    }
    {
        // An array of references only is read as those references. One with a null among them
        // gives nothing.
        const std::string arrays = "%PDF-1.7\n7 0 obj [4 0 R 5 0 R] endobj\n8 0 obj [4 0 R null] endobj\n";
        pdfsign::InputFile file(std::make_shared<const std::string>(arrays), "arrays");
        v::PlainObjects objects(file, file.size());
        EXPECT_EQ(objects.reference_array(QPDFObjGen(7, 0), 9),
                  std::optional<std::vector<QPDFObjGen>>({QPDFObjGen(4, 0), QPDFObjGen(5, 0)}));
        EXPECT_FALSE(objects.reference_array(QPDFObjGen(8, 0), arrays.find("8 0 obj")));
    }
    // Beyond the end of the revision nothing is read.
    const std::string text = "%PDF-1.7\n7 0 obj << /Subtype /Link >> endobj";
    pdfsign::InputFile file(std::make_shared<const std::string>(text), "annotation");
    // The revision ends three bytes short, cutting "endobj" to "end". The object is then not
    // complete inside the revision and must not be answered.
    v::PlainObjects bytes(file, text.size() - 3);
    EXPECT_FALSE(bytes.plainly_not_widget(QPDFObjGen(7, 0), 9));
}

// Ranges hashed through one RangeDigests, in any order and with two
// algorithms, give the digests each range gives on its own.
TEST(VerifyRangeDigests, SharedStartsGiveTheSameDigests) {
    // Three MiB of varied bytes, filled by multiplying each index and keeping higher bits, so that
    // each range digests different content.
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    pdfsign::InputFile file(std::make_shared<const std::string>(bytes), "ranges");
    const std::uint64_t n = bytes.size();
    // Each range is {first start, first length, second start, second length}. They include shared
    // first parts of different lengths, a second part reaching exactly the file's end (n -
    // 2600000), a range not starting at 0, and empty second parts.
    const std::vector<v::ByteRange> ranges = {
        {0, 2000000, 2100000, 300000}, {0, 1000, 2000, 500}, {0, 2000000, 2050000, 100}, {0, 2500000, 2600000, n - 2600000},
        {10, 100, 200, 300}, {0, 0, 5, 5}, {0, 1000, 1000, 0},
    };
    v::RangeDigests shared(file);
    // Both algorithms go through the same RangeDigests one after the other. Each result must match
    // digest_ranges computed on its own.
    for (const EVP_MD* md : {EVP_sha256(), EVP_sha1()})
        for (const auto& r : ranges) {
            SCOPED_TRACE(std::to_string(r[1]) + " " + EVP_MD_get0_name(md));
            EXPECT_EQ(shared.digest(r, md), v::digest_ranges(file, r, md));
        }
}

TEST(VerifyGap, OnlyThisDictionarysHexStringFillsTheGap) {
    TempDir d;
    // "<" at 10, ">" at 21: ten hex digits, a 3-byte DER object and a zero.
    const std::string head = "0123456789";
    // The range frames the head (bytes 0 to 9) and the four-byte "tail", so the gap is exactly
    // `gap`. `offset` is where the signature dictionary's /Contents string is said to start.
    auto gap_of = [&](const std::string& gap, std::int64_t offset, v::Reason expect) {
        const std::string bytes = head + gap + "tail";
        pdfsign::InputFile file(std::make_shared<const std::string>(bytes), "gap");
        v::RangeProblem problem;
        const v::ByteRange range{0, 10, 10 + gap.size(), 4};
        const std::string der = v::read_gap(file, range, offset, problem);
        EXPECT_EQ(problem.reason, expect) << gap << ": " << problem.detail;
        return der;
    };
    // 04 01 AB is a DER OCTET STRING of length 1 holding AB, three bytes. The trailing 00 is
    // allowed padding, so read_gap returns those three bytes.
    EXPECT_EQ(gap_of("<0401AB00>", 10, v::Reason::Ok), std::string("\x04\x01\xAB", 3));
    // The gap is well formed, but the dictionary's /Contents is said to start elsewhere, so these
    // bytes are not this signature's.
    gap_of("<0401AB00>", 18043, v::Reason::GapNotContents); // a copied dictionary elsewhere
    gap_of("(0401AB00)", 10, v::Reason::GapNotContents);
    gap_of("<0401AB0G>", 10, v::Reason::GapNotContents);
    gap_of("<0401AB07>", 10, v::Reason::ContentsMalformed); // not only zeros after the DER
    gap_of("<0405AB00>", 10, v::Reason::ContentsMalformed); // the DER runs past the gap

    v::RangeProblem problem;
    // The second part starts at 5, inside the first part, which ends at 10.
    EXPECT_FALSE(v::byte_range_from({0, 10, 5, 4}, true, 100, problem));
    EXPECT_EQ(problem.reason, v::Reason::ByteRangeMalformed);
    // The second part would end at 120 in a 100-byte file. In the next check, the first part does
    // not start at 0.
    EXPECT_FALSE(v::byte_range_from({0, 10, 20, 100}, true, 100, problem));
    EXPECT_FALSE(v::byte_range_from({1, 10, 20, 10}, true, 100, problem));
    EXPECT_FALSE(v::byte_range_from({0, 0, 0, 0}, true, 100, problem));
    // 20 + 80 ends exactly at the file size of 100, which is accepted.
    EXPECT_TRUE(v::byte_range_from({0, 10, 20, 80}, true, 100, problem));
}

// The "flipped" document rendered as English and Czech text and as JSON. The reason code, coverage
// and digest flag must appear in the JSON.
TEST_F(Verify, ReportsInBothLanguages) {
    const v::DocumentResult d = v::verify_document(files_.at("flipped"), trusting());
    const std::string en = quillora::verification_text(d, "en");
    const std::string cs = quillora::verification_text(d, "cs");
    EXPECT_NE(en.find("INVALID - The signed bytes were changed after signing."), std::string::npos) << en;
    EXPECT_NE(cs.find("NEPLATNÝ - Podepsané bajty byly po podpisu změněny."), std::string::npos) << cs;
    const nlohmann::json j = quillora::verification_json(d, "en");
    EXPECT_EQ(j["verdict"], "INVALID");
    EXPECT_EQ(j["signatures"][0]["reason"], "digest_mismatch");
    EXPECT_EQ(j["signatures"][0]["coverage"], "whole_file");
    EXPECT_EQ(j["signatures"][0]["integrity"]["digest_ok"], false);

    // What changed after a signature, and the detail of a signature a change
    // made invalid, come in the report's language too; the JSON's list stays
    // English beside the structured items.
    struct Case {
        std::string file;
        std::size_t signature;
        std::string en, cs; // a line of each report
    };
    const std::vector<Case> cases = {
        {"content_update", 0, "  Detail: changed after signing: the contents of page 1 were changed (object 11)\n",
         "  Podrobnosti: změněno po podpisu: obsah strany 1 byl změněn (objekt 11)\n"},
        {"content_update", 0, "    - the contents of page 1 were changed (object 11)\n",
         "    - obsah strany 1 byl změněn (objekt 11)\n"},
        {"two_sigs", 0, "    - signature \"Sig2\" added (visible)\n", "    - přidán podpis „Sig2“ (viditelný)\n"},
        {"p1_annot", 0, "  Detail: the certification (P=1) does not permit: Square annotation added on page 1\n",
         "  Podrobnosti: certifikace (P=1) nepovoluje: na stranu 1 přidána anotace Square\n"},
        {"p2_visible", 0, "  Detail: a visible signature field was added after the certification\n",
         "  Podrobnosti: po certifikaci bylo přidáno viditelné podpisové pole\n"},
        {"shadow_repoint", 0, "    - the contents of page 1 were changed (object 11)\n",
         "    - obsah strany 1 byl změněn (objekt 11)\n"},
    };
    // Each case checks that a known line appears in both reports. It then checks that the English
    // rendering of the detail and of each change item equals the verifier's own strings, which
    // requires items and changes to have the same length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.en);
        const v::DocumentResult doc = v::verify_document(files_.at(c.file), trusting());
        const std::string report_en = quillora::verification_text(doc, "en");
        const std::string report_cs = quillora::verification_text(doc, "cs");
        EXPECT_NE(report_en.find(c.en), std::string::npos) << report_en;
        EXPECT_NE(report_cs.find(c.cs), std::string::npos) << report_cs;
        // The English words are the verifier's own.
        const v::SignatureResult s = only(doc, c.signature);
        EXPECT_EQ(quillora::verification_detail_text(s, "en"), s.detail);
        ASSERT_EQ(s.changes.items.size(), s.changes.changes.size());
        for (std::size_t i = 0; i < s.changes.items.size(); ++i)
            EXPECT_EQ(quillora::verification_change_text(s.changes.items[i], "en"), s.changes.changes[i]);
    }

    // In Czech JSON, "list" and "detail" keep the verifier's English strings, and only "text" and
    // "detail_text" are translated.
    const nlohmann::json in_czech =
        quillora::verification_json(v::verify_document(files_.at("content_update"), trusting()), "cs");
    const nlohmann::json& changes = in_czech["signatures"][0]["changes"];
    EXPECT_EQ(changes["list"], nlohmann::json::array({"the contents of page 1 were changed (object 11)"}));
    EXPECT_EQ(changes["items"], nlohmann::json::parse(R"j([{"code": "page_content_changed", "level": "disallowed", "object": 11,
        "role": null, "page": 1, "field": null, "key": null, "type": null, "text": "obsah strany 1 byl změněn (objekt 11)"}])j"));
    EXPECT_EQ(in_czech["signatures"][0]["detail"], "changed after signing: the contents of page 1 were changed (object 11)");
    EXPECT_EQ(in_czech["signatures"][0]["detail_text"], "změněno po podpisu: obsah strany 1 byl změněn (objekt 11)");
}

} // namespace

#include "ltv_fixture.h"

#include <openssl/pem.h>

namespace {

// A key and certificate of the long-term PKI as a credential, with its
// intermediate and root.
pdfsign::Credential ltv_credential(const std::string& name) {
    // Builds a credential from `name`.key and `name`.pem in the long-term services' folder. The
    // chain holds the intermediate, then the root.
    const LtvServices& pki = ltv_services();
    pdfsign::Credential c;
    pdfsign::BioPtr key(BIO_new_file(pki.file(name + ".key").c_str(), "r"));
    c.key.reset(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
    c.certificate = read_certificate(pki.file(name + ".pem"));
    c.chain.push_back(read_certificate(pki.file("int.pem")));
    c.chain.push_back(read_certificate(pki.file("root.pem")));
    return c;
}

// Signs a new "Sig1" field. A time-stamp URL is set only for B-LT or B-LTA; `lt` asks for
// long-term validation data and `lta` for an archive time stamp on top.
fs::path ltv_sign(const fs::path& in, const fs::path& out, const std::string& signer, bool lt, bool lta) {
    pdfsign::PdfDocument doc(in);
    doc.add_signature_field("Sig1", 0, 50, 50, 200, 60);
    pdfsign::SignatureMetadata m;
    m.field_name = "Sig1";
    pdfsign::CmsOptions cms;
    if (lt || lta)
        cms.tsa_url = ltv_services().tsa_url();
    cms.long_term_validation = lt;
    cms.archive_timestamp = lta;
    doc.sign(m, ltv_credential(signer), cms, {"%(signer)s", {}}, out);
    return out;
}

// Trusts only the long-term PKI's root. `offline` decides whether revocation may be fetched from
// the services.
v::VerifyOptions ltv_trust(bool offline) {
    v::VerifyOptions o;
    o.system_trust = false;
    o.offline = offline;
    o.trust_files.push_back(ltv_services().file("root.pem"));
    return o;
}

class VerifyLongTerm : public ::testing::Test {
  protected:
    // The shared services are reset before and after each test, so no test sees state another left
    // behind.
    void SetUp() override { ltv_services().reset(); }
    void TearDown() override { ltv_services().reset(); }
    TempDir dir_;
};

// Signs the same base three ways: B-LT, B-LTA and plain B-B. It then checks the PAdES level and
// where revocation answers come from.
TEST_F(VerifyLongTerm, LevelsAndRevocationFromTheDocumentFirst) {
    const fs::path base = write_pdf(dir_ / "base.pdf", make_pdf({}));
    const fs::path lt = ltv_sign(base, dir_ / "lt.pdf", "signer", true, false);
    const fs::path lta = ltv_sign(base, dir_ / "lta.pdf", "signer", true, true);
    const fs::path bb = ltv_sign(base, dir_ / "bb.pdf", "signer", false, false);

    // Offline: B-LT and B-LTA answer from their DSS; B-B has nothing to
    // answer with and its certificates name services.
    const v::SignatureResult s_lt = only_signature(v::verify_document(lt, ltv_trust(true)));
    EXPECT_EQ(s_lt.verdict, v::Verdict::Valid) << s_lt.detail;
    EXPECT_EQ(s_lt.level, v::PadesLevel::BLT);
    ASSERT_GE(s_lt.chain.size(), 2u);
    EXPECT_EQ(s_lt.chain[0].revocation.state, v::RevocationState::Good);
    EXPECT_EQ(s_lt.chain[0].revocation.source, "DSS");
    // Adding validation data after signing is a Maintenance-level change to the earlier signature.
    EXPECT_EQ(s_lt.changes.level, v::ChangeLevel::Maintenance);

    const v::DocumentResult d_lta = v::verify_document(lta, ltv_trust(true));
    ASSERT_GE(d_lta.signatures.size(), 2u);
    EXPECT_EQ(d_lta.signatures[0].level, v::PadesLevel::BLTA);
    EXPECT_EQ(d_lta.signatures[0].verdict, v::Verdict::Valid) << d_lta.signatures[0].detail;
    // The archive time stamp appears as a second entry, of kind DocumentTimestamp, after the
    // signature it protects.
    EXPECT_EQ(d_lta.signatures[1].kind, v::SignatureKind::DocumentTimestamp);
    EXPECT_EQ(d_lta.signatures[1].verdict, v::Verdict::Valid) << d_lta.signatures[1].detail;

    const v::SignatureResult s_bb_offline = only_signature(v::verify_document(bb, ltv_trust(true)));
    EXPECT_EQ(s_bb_offline.verdict, v::Verdict::Indeterminate);
    EXPECT_EQ(s_bb_offline.reason, v::Reason::RevocationUnknown);
    // Online, the responder on 127.0.0.1 answers.
    const v::SignatureResult s_bb = only_signature(v::verify_document(bb, ltv_trust(false)));
    EXPECT_EQ(s_bb.verdict, v::Verdict::Valid) << s_bb.detail;
    EXPECT_EQ(s_bb.chain[0].revocation.source, "online");
    EXPECT_EQ(s_bb.level, v::PadesLevel::BB);
}

// The "revoked" credential's status answer is Revoked with reason keyCompromise, which makes the
// signature Invalid.
TEST_F(VerifyLongTerm, RevokedSignerIsInvalid) {
    const fs::path base = write_pdf(dir_ / "base.pdf", make_pdf({}));
    const fs::path out = ltv_sign(base, dir_ / "revoked.pdf", "revoked", false, false);
    const v::SignatureResult s = only_signature(v::verify_document(out, ltv_trust(false)));
    EXPECT_EQ(s.verdict, v::Verdict::Invalid);
    EXPECT_EQ(s.reason, v::Reason::Revoked);
    EXPECT_EQ(s.chain[0].revocation.state, v::RevocationState::Revoked);
    EXPECT_EQ(s.chain[0].revocation.revocation_reason, "keyCompromise");
    // At a time before the revocation the same answer says good.
    v::VerifyOptions before = ltv_trust(false);
    // A reference time 60 seconds before the recorded revocation makes the same status data answer
    // Good.
    before.now = s.chain[0].revocation.revoked_at - 60;
    const v::SignatureResult earlier = only_signature(v::verify_document(out, before));
    EXPECT_EQ(earlier.chain[0].revocation.state, v::RevocationState::Good) << earlier.chain[0].revocation.detail;
}

// Imports the long-term signer into an NSS database with the NSS command-line tools, then signs
// with pdfsig. The verifier must read that signature as valid, whole-file, adbe.pkcs7.detached,
// with no PAdES level.
TEST_F(VerifyLongTerm, SignatureOfAnotherProgramIsRead) {
    const LtvServices& pki = ltv_services();
    const fs::path nss = dir_ / "nss";
    fs::create_directories(nss);
    const std::string db = "sql:" + nss.string();
    ASSERT_EQ(run_command("certutil -N -d " + shell_quote(db) + " --empty-password").exit_code, 0);
    ASSERT_EQ(run_command("pk12util -i " + shell_quote(pki.file("signer.p12").string()) + " -d " + shell_quote(db) +
                          " -W secret").exit_code,
              0);
    const fs::path base = write_pdf(dir_ / "base.pdf", make_pdf({}));
    const fs::path out = dir_ / "pdfsig.pdf";
    const CommandResult r = run_command("pdfsig -add-signature -nssdir " + shell_quote(db) +
                                        " -nick 'LTV Signer' -digest SHA256 " + shell_quote(base.string()) + " " +
                                        shell_quote(out.string()));
    // The file's existence is checked instead of the exit code, and the tool's output is printed
    // if it is missing.
    ASSERT_TRUE(fs::exists(out)) << r.out << r.err;
    const v::SignatureResult s = only_signature(v::verify_document(out, ltv_trust(false)));
    EXPECT_EQ(s.verdict, v::Verdict::Valid) << s.detail;
    EXPECT_EQ(s.coverage, v::Coverage::WholeFile);
    EXPECT_EQ(s.sub_filter, "adbe.pkcs7.detached");
    EXPECT_EQ(s.level, v::PadesLevel::None);
}

} // namespace

namespace {

// Signature data replaced in place (same length, so the file stays well
// formed): deep nesting and garbage are refused with a reason, not a crash.
TEST_F(Verify, HostileSignatureDataIsInvalid) {
    // `lt` is the '<' of the signature's /Contents, ten bytes after the start of "/Contents <".
    // `digits` counts the hex digits up to the first '>'.
    const std::string valid = read_file(files_.at("valid"));
    const std::size_t lt = valid.find("/Contents <") + 10;
    const std::size_t gt = valid.find('>', lt);
    const std::size_t digits = gt - lt - 1;
    // Each "3080" starts a constructed SEQUENCE of indefinite length, nesting up to 1000 deep
    // within the available digits. The rest is zero-filled.
    std::string nested;
    for (int i = 0; i < 1000 && nested.size() + 4 <= digits; ++i)
        nested += "3080";
    const std::vector<std::tuple<std::string, std::string, v::Reason>> cases = {
        {"nested", nested + std::string(digits - nested.size(), '0'), v::Reason::ContentsMalformed},
        {"garbage", std::string(digits, 'F'), v::Reason::ContentsMalformed},
        {"zeros", std::string(digits, '0'), v::Reason::CmsUnreadable},
    };
    for (const auto& [name, hex, reason] : cases) {
        SCOPED_TRACE(name);
        std::string bytes = valid;
        // The replacement has exactly `digits` characters, so offsets and the byte range stay
        // valid and only the signature data changes.
        bytes.replace(lt + 1, digits, hex);
        const v::SignatureResult s = only_signature(v::verify_document(write_pdf(*dir_ / (name + ".pdf"), bytes), trusting()));
        EXPECT_EQ(s.verdict, v::Verdict::Invalid);
        EXPECT_EQ(s.reason, reason) << s.detail;
    }
}

// The JSON of a few fixtures, with what changes from run to run (times,
// serials, hashes, paths) left out.
// The whole JSON of a few documents against files in tests/pdfsign/golden,
// after removing what differs per run (the file's path, certificates made
// here, times, offsets). To refresh one after a deliberate change: run this
// test, read the printed document field by field, and only then paste it
// over the file.
TEST_F(Verify, GoldenJson) {
    // Drops the file path and each signature's signer, chain, times, byte range and rectangle
    // before comparing.
    auto stable = [](nlohmann::json j) {
        j.erase("file");
        for (auto& s : j["signatures"]) {
            for (const char* k : {"signer", "chain", "reference_time", "claimed_signing_time", "byte_range", "rect"})
                s.erase(k);
        }
        return j;
    };
    for (const char* name : {"content_update", "two_sigs", "p1_annot", "wrapped", "shadow_repoint"}) {
        SCOPED_TRACE(name);
        const nlohmann::json actual =
            stable(quillora::verification_json(v::verify_document(files_.at(name), trusting()), "en"));
        // The golden folder comes from the build's QUILLORA_GOLDEN_DIR definition. A missing file
        // fails the case rather than skipping it.
        const fs::path golden = fs::path(QUILLORA_GOLDEN_DIR) / (std::string(name) + ".json");
        ASSERT_TRUE(fs::exists(golden)) << golden;
        const nlohmann::json expected = nlohmann::json::parse(read_file(golden));
        EXPECT_EQ(actual, expected) << actual.dump(2);
    }
}

} // namespace

// The system's roots end a path and are named as such, whether OpenSSL reads
// them from the hashed folder or, when the environment names a bundle file,
// from that file.
TEST(VerifySystemAnchors, ASystemRootIsReachedAndNamed) {
    // The test is skipped on systems without a bundle file at this path.
    const fs::path bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (!fs::exists(bundle))
        GTEST_SKIP() << "no system bundle at " << bundle;
    const auto roots = v::load_certificates(bundle);
    ASSERT_FALSE(roots.empty());
    // The bundle's last certificate serves as the root to reach.
    X509* root = roots.back().get();

    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    // SSL_CERT_FILE and SSL_CERT_DIR are saved before the loop changes them and restored at the
    // end.
    std::vector<Saved> saved;
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    // SSL_CERT_DIR is cleared in both passes. The first pass also clears SSL_CERT_FILE, and the
    // second points it at the bundle.
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "bundle file named by SSL_CERT_FILE" : "hashed folder");
        ::unsetenv("SSL_CERT_DIR");
        if (from_file)
            ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
        // With system roots enabled, the root alone must build a trusted chain named "system TLS
        // roots". With them disabled, the same root must not be trusted.
        const v::ChainOutcome with_system = v::build_chain(v::TrustAnchors({}, true), root, {}, std::time(nullptr));
        EXPECT_TRUE(with_system.trusted) << with_system.problem;
        EXPECT_EQ(with_system.anchor_source, "system TLS roots");
        EXPECT_FALSE(v::build_chain(v::TrustAnchors({}, false), root, {}, std::time(nullptr)).trusted);
    }
    // Each variable gets back its saved value, or is unset if it had none.
    for (const Saved& s : saved)
        s.value ? ::setenv(s.name, s.value->c_str(), 1) : ::unsetenv(s.name);
}
