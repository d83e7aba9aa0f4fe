// Signing tagged documents: the new widget joins the logical structure (a
// /Form element with an object reference, a parent-tree entry, the next key
// raised) and carries alternate text, so the signed copy stays accessible.
// Parent trees of several shapes; an untagged document stays as it was.
#include "oracle_expect.h"
#include "pdf_fixtures.h"
#include "signer.h"
#include "test_support.h"

#include "pdfsign/verify/verifier.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The same non-ASCII test identity is used for both signatures and for the verifier's trust
// anchor.
const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

const quillora::PDFSigner& signer() {
    static const quillora::PDFSigner s(pki().p12, std::nullopt, pki().password);
    return s;
}

// Each call signs a 200 by 60 box at y 100 on the first page. The second signature passes x 100 to
// keep clear of the first. The ASSERT only returns from this helper, so the caller carries on
// after a failure.
void sign(const fs::path& in, const fs::path& out, double x = 350) {
    testing::internal::CaptureStdout();
    const bool ok = signer().sign_with_visible_signature(in, out, {0, x, 100, 200, 60}, std::nullopt, {}, false);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << said;
}

// One parent-tree layout for tagged_pdf. The first new widget must get expected_key, and the
// second gets expected_key + 1.
struct TaggedShape {
    const char* name;
    std::string parent_tree;            // object 7 and what it needs
    std::map<int, std::string> extra;   // further objects
    int next_key;                       // /ParentTreeNextKey as written
    int expected_key;                   // the key the widget must get
    const char* lang;                   // /Lang of the catalog; null: none
    bool marked = true;                 // /MarkInfo /Marked
};

// This builds a one-page tagged file. Its parts are catalog 1, page 3 with /StructParents 0 and
// one MCID 0 sequence, the /Document element 6 with its /P child 9, and the shape's parent tree as
// object 7. Numbers 1 to 9 overwrite any extra object with the same number.
std::string tagged_pdf(const TaggedShape& s) {
    std::map<int, std::string> o = s.extra;
    o[1] = std::string("<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked ") +
           (s.marked ? "true" : "false") + " >>" + (s.lang ? std::string(" /Lang (") + s.lang + ")" : "") + " >>";
    o[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
           "/Resources << /Font << /F1 8 0 R >> >> /StructParents 0 >>";
    const std::string content = "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 720 Td (Hello) Tj ET EMC\n";
    o[4] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
    o[5] = "<< /Type /StructTreeRoot /K 6 0 R /ParentTree 7 0 R /ParentTreeNextKey " + std::to_string(s.next_key) + " >>";
    o[6] = "<< /Type /StructElem /S /Document /P 5 0 R /K [9 0 R] >>";
    o[7] = s.parent_tree;
    o[8] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    o[9] = "<< /Type /StructElem /S /P /P 6 0 R /Pg 3 0 R /K 0 >>";
    return write_classic(o);
}

// The value of `key` in the number tree `node`.
QPDFObjectHandle number_tree_get(QPDFObjectHandle node, long long key, int depth = 0) {
    // The depth limit of 8 stops a cyclic /Kids chain from recursing forever. A node that is not a
    // dictionary yields null.
    if (depth > 8 || !node.isDictionary())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle nums = node.getKey("/Nums");
    // /Nums holds key, value pairs. Pairs with a non-integer key are skipped, and a trailing
    // unpaired item is ignored.
    if (nums.isArray())
        for (int i = 0; i + 1 < nums.getArrayNItems(); i += 2)
            if (nums.getArrayItem(i).isInteger() && nums.getArrayItem(i).getIntValue() == key)
                return nums.getArrayItem(i + 1);
    // /Limits is never consulted. Every kid is searched in order, and the first non-null hit is
    // returned.
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
        for (auto& kid : kids.aitems()) {
            QPDFObjectHandle v = number_tree_get(kid, key, depth + 1);
            if (!v.isNull())
                return v;
        }
    return QPDFObjectHandle::newNull();
}

// The signature widgets of page 1, in /Annots order.
std::vector<QPDFObjectHandle> signature_widgets(QPDF& q) {
    std::vector<QPDFObjectHandle> found;
    QPDFObjectHandle page = q.getAllPages().at(0);
    for (auto& a : page.getKey("/Annots").aitems())
        if (a.getKey("/FT").isNameAndEquals("/Sig"))
            found.push_back(a);
    return found;
}

// Our verifier's verdict, with what decided it when it is not VALID.
std::pair<pdfsign::verify::Verdict, std::string> our_verdict(const fs::path& pdf) {
    // Only the test root is trusted, with system roots off and no network, so the verdict depends
    // on the test PKI alone.
    pdfsign::verify::VerifyOptions o;
    o.system_trust = false;
    o.offline = true;
    o.trust_files.push_back(pki().root_cert);
    const auto doc = pdfsign::verify::verify_document(pdf, o);
    std::string why = doc.error;
    // After the document error, the field name and detail of each signature that is not valid are
    // appended.
    for (const auto& s : doc.signatures)
        if (s.verdict != pdfsign::verify::Verdict::Valid)
            why += s.field_name + ": " + s.detail + "; ";
    return {doc.verdict, why};
}

// In kids_and_low_next_key the leaves hold keys 0, 5 and 7, so the widget gets 8, one past the
// highest key, even though the next key says 3. In high_keys the stated 4001 is already above 4000
// and is used as written.
const std::vector<TaggedShape>& shapes() {
    static const std::vector<TaggedShape> list = {
        {"one_leaf", "<< /Nums [0 [9 0 R]] >>", {}, 1, 1, "cs-CZ"},
        // Split into kids, the next key stated too low: the key must still
        // be above every key the tree holds.
        {"kids_and_low_next_key", "<< /Kids [10 0 R 11 0 R] >>",
         {{10, "<< /Limits [0 0] /Nums [0 [9 0 R]] >>"}, {11, "<< /Limits [5 7] /Nums [5 9 0 R 7 9 0 R] >>"}}, 3, 8,
         "en-GB"},
        {"high_keys", "<< /Nums [0 [9 0 R] 4000 9 0 R] >>", {}, 4001, 4001, nullptr},
    };
    return list;
}

class SignTagged : public testing::TestWithParam<TaggedShape> {};

// The file is signed twice, so the checks cover a first widget and a second one added to an
// already-extended structure. Their keys must be consecutive.
TEST_P(SignTagged, WidgetJoinsTheStructureAndStaysValid) {
    const TaggedShape& shape = GetParam();
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", tagged_pdf(shape));
    const fs::path once = d / "once.pdf";
    const fs::path twice = d / "twice.pdf";
    sign(in, once);
    sign(once, twice, 100);

    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(twice.c_str());
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle str = root.getKey("/StructTreeRoot");
    auto widgets = signature_widgets(q);
    ASSERT_EQ(widgets.size(), 2u);
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        SCOPED_TRACE(i);
        QPDFObjectHandle w = widgets[i];
        ASSERT_TRUE(w.getKey("/StructParent").isInteger());
        const long long key = w.getKey("/StructParent").getIntValue();
        // Widgets come in /Annots order with the first signature first, so the i-th widget has key
        // expected_key + i.
        EXPECT_EQ(key, shape.expected_key + static_cast<long long>(i));
        QPDFObjectHandle element = number_tree_get(str.getKey("/ParentTree"), key);
        ASSERT_TRUE(element.isDictionary());
        EXPECT_TRUE(element.getKey("/S").isNameAndEquals("/Form"));
        // The element's /K is an object-reference dictionary whose /Obj points back at this
        // widget.
        EXPECT_EQ(element.getKey("/K").getKey("/Obj").getObjGen(), w.getObjGen());
        EXPECT_TRUE(element.getKey("/K").getKey("/Type").isNameAndEquals("/OBJR"));
        // Appended to the document's top element, which lists it.
        QPDFObjectHandle top = element.getKey("/P");
        // Object 6 is the /Document element that tagged_pdf writes.
        EXPECT_EQ(top.getObjGen(), QPDFObjGen(6, 0));
        bool listed = false;
        for (auto& kid : top.getKey("/K").aitems())
            listed = listed || kid.getObjGen() == element.getObjGen();
        EXPECT_TRUE(listed);
        const std::string tu = w.getKey("/TU").getUTF8Value();
        // The alternate text follows the catalog's /Lang. A language starting with cs gets the
        // Czech wording, and any other language, or none, gets the English.
        const bool czech = shape.lang && std::string(shape.lang).rfind("cs", 0) == 0;
        EXPECT_EQ(tu.rfind(czech ? "Digitální podpis: Jiří Dvořák, " : "Digital signature: Jiří Dvořák, ", 0), 0u) << tu;
    }
    // Two widgets were added, so the next key ends two past expected_key.
    EXPECT_EQ(str.getKey("/ParentTreeNextKey").getIntValue(), shape.expected_key + 2);
    QPDFObjectHandle page = q.getAllPages().at(0);
    // /Tabs /S makes the page's tab order follow the structure.
    EXPECT_TRUE(page.getKey("/Tabs").isNameAndEquals("/S"));
    // The old entry is untouched.
    EXPECT_EQ(number_tree_get(str.getKey("/ParentTree"), 0).getArrayItem(0).getObjGen(), QPDFObjGen(9, 0));

    // Both the independent verifiers and the library's own verifier must accept both signatures.
    expect_every_signature_valid(verify_with_oracles(twice, pki()), 2);
    const auto [verdict, why] = our_verdict(twice);
    EXPECT_EQ(verdict, pdfsign::verify::Verdict::Valid) << why;
}

INSTANTIATE_TEST_SUITE_P(Shapes, SignTagged, testing::ValuesIn(shapes()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// With /MarkInfo /Marked false, the widget must get no /StructParent and no /TU. The page must get
// no /Tabs, and /ParentTreeNextKey must keep one_leaf's value of 1.
TEST(SignTaggedUntagged, DocumentWithoutMarkedContentStaysAsItWas) {
    TempDir d;
    TaggedShape shape = shapes().front();
    shape.marked = false;
    const fs::path in = write_pdf(d / "in.pdf", tagged_pdf(shape));
    const fs::path out = d / "out.pdf";
    sign(in, out);
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(out.c_str());
    auto widgets = signature_widgets(q);
    ASSERT_EQ(widgets.size(), 1u);
    EXPECT_FALSE(widgets[0].hasKey("/StructParent"));
    EXPECT_FALSE(widgets[0].hasKey("/TU"));
    EXPECT_EQ(q.getRoot().getKey("/StructTreeRoot").getKey("/ParentTreeNextKey").getIntValue(), 1);
    QPDFObjectHandle page = q.getAllPages().at(0);
    EXPECT_FALSE(page.hasKey("/Tabs"));
}

} // namespace
