// Signing into a form's existing empty signature fields: which objects the
// update rewrites, where the stamp goes, locks, seed values, certified forms.
#include "form_fixtures.h"
#include "oracle_expect.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/stamp/appearance.h"
#include "pdfsign/pdf/pdf_document.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

const pdfsign::StampStyle STAMP{"Signed by %(signer)s\nat %(ts)s", {}};

pdfsign::SignatureMetadata metadata(const std::string& field) {
    pdfsign::SignatureMetadata m;
    m.field_name = field;
    m.reason = "Approved";
    return m;
}

void sign_field(const fs::path& in, const std::string& field, const fs::path& out,
                pdfsign::SignatureMetadata m = {}) {
    pdfsign::PdfDocument doc(in);
    doc.use_signature_field(field);
    if (m.field_name.empty())
        m = metadata(field);
    doc.sign(m, load_credential(pki()), {}, STAMP, out);
}

// Numbers of the input's objects (those up to `highest`) that the last
// update rewrites.
std::set<int> rewritten_objects(const std::string& out, std::size_t input_size, int highest) {
    std::set<int> numbers;
    const std::string update = out.substr(input_size);
    const std::regex header(R"((\d+) 0 obj)");
    for (auto it = std::sregex_iterator(update.begin(), update.end(), header); it != std::sregex_iterator(); ++it)
        if (std::stoi((*it)[1]) <= highest)
            numbers.insert(std::stoi((*it)[1]));
    return numbers;
}

// MuPDF's change validator on `pdf`: "permitted" when every update after
// a signature stays within its DocMDP permissions and locks; empty when the
// helper is not built.
std::string mupdf_changes(const fs::path& pdf) {
#ifdef QUILLORA_MUPDF_CHANGES
    return run_command(shell_quote(QUILLORA_MUPDF_CHANGES) + " " + shell_quote(pdf.string()) + " 2>/dev/null").out;
#else
    (void)pdf;
    return {};
#endif
}

QPDFObjectHandle field_named(QPDF& q, const std::string& dotted) {
    QPDFObjectHandle node = QPDFObjectHandle::newNull();
    QPDFObjectHandle list = q.getRoot().getKey("/AcroForm").getKey("/Fields");
    std::size_t from = 0;
    while (from <= dotted.size()) {
        const std::size_t dot = dotted.find('.', from);
        const std::string part = dotted.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        for (QPDFObjectHandle f : list.aitems())
            if (f.getKey("/T").isString() && f.getKey("/T").getUTF8Value() == part)
                node = f;
        list = node.getKey("/Kids");
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    return node;
}

} // namespace

// One table over the shapes a field comes in: the field gets the signature
// as /V, visible widgets an appearance upright on the page, and nothing
// else changes but the form's /SigFlags.
TEST(SignFields, FillsEachShapeOfEmptyFieldInPlace) {
    struct Case {
        std::string field;
        int rotate;
        std::set<int> rewritten; // input objects the update rewrites
        int widget;              // object number of the widget
        bool visible;
        std::string matrix;      // the stamp's /Matrix
    };
    const std::vector<Case> cases = {
        {"Merged", 0, {1, 20}, 20, true, "[ 1 0 0 1 0 0 ]"},
        {"Parties.Buyer", 0, {1, 28, 22}, 22, true, "[ 1 0 0 1 0 0 ]"},
        {"Merged", 90, {1, 20}, 20, true, "[ 0 1 -1 0 0 0 ]"},
        {"Parties.Buyer", 270, {1, 28, 22}, 22, true, "[ 0 -1 1 0 0 0 ]"},
        {"Hidden", 0, {1, 23}, 23, false, ""},
        {"Flagged", 0, {1, 24}, 24, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + " on a page turned " + std::to_string(c.rotate));
        TempDir d;
        const std::string input = make_signature_form_pdf({c.rotate});
        const fs::path in = write_pdf(d / "in.pdf", input);
        sign_field(in, c.field, d / "out.pdf");
        const std::string out = read_file(d / "out.pdf");
        ASSERT_EQ(out.compare(0, input.size(), input), 0);
        expect_every_signature_valid(verify_with_oracles(d / "out.pdf", pki()), 1);
        EXPECT_EQ(rewritten_objects(out, input.size(), 28), c.rewritten);

        QPDF q;
        q.processFile((d / "out.pdf").string().c_str());
        EXPECT_EQ(q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 7);
        QPDFObjectHandle page = q.getAllPages().front();
        EXPECT_EQ(page.getKey("/Annots").getArrayNItems(), 7);
        QPDFObjectHandle field = field_named(q, c.field);
        ASSERT_TRUE(field.getKey("/V").isDictionary());
        EXPECT_EQ(field.getKey("/V").getKey("/Reason").getUTF8Value(), "Approved");
        QPDFObjectHandle widget = q.getObject(c.widget, 0);
        EXPECT_EQ(widget.getKey("/AP").isDictionary(), c.visible);
        if (c.visible) {
            EXPECT_EQ(widget.getKey("/AP").getKey("/N").getDict().getKey("/Matrix").unparse(), c.matrix);
            // The stamp shows inside the field, wherever the page turns it.
            pdfsign::PdfDocument reread(d / "out.pdf");
            for (const auto& f : reread.signature_fields()) {
                if (f.name != c.field)
                    continue;
                EXPECT_TRUE(f.has_value);
                const PageImage image = render_page(d / "out.pdf", 1, Renderer::Poppler);
                const int cx = static_cast<int>(f.x + f.width / 2);
                const int cy = image.height - static_cast<int>(f.y + f.height / 2);
                EXPECT_NE(image.at(cx, cy), (std::array<int, 3>{255, 255, 255}));
            }
        }
        const std::string pdfsig = run_command("pdfsig " + shell_quote((d / "out.pdf").string())).out;
        EXPECT_NE(pdfsig.find("Signature Field Name: " + c.field), std::string::npos) << pdfsig;
    }
}

TEST(SignFields, ListsFieldsWithPageAndDisplayedBox) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_signature_form_pdf({90}));
    pdfsign::PdfDocument doc(in);
    std::map<std::string, pdfsign::SignatureFieldInfo> by_name;
    for (const auto& f : doc.signature_fields())
        by_name[f.name] = f;
    ASSERT_EQ(by_name.size(), 6u);
    EXPECT_FALSE(by_name.count("Name"));
    const auto& merged = by_name.at("Merged");
    EXPECT_EQ(merged.page, 0);
    EXPECT_TRUE(merged.visible);
    // Turned a quarter: [100 100 300 160] within the crop box [10 20 585 832]
    // shows 60 wide and 200 high, 80 from the left and 285 from the bottom.
    EXPECT_DOUBLE_EQ(merged.x, 80);
    EXPECT_DOUBLE_EQ(merged.y, 285);
    EXPECT_DOUBLE_EQ(merged.width, 60);
    EXPECT_DOUBLE_EQ(merged.height, 200);
    EXPECT_FALSE(by_name.at("Hidden").visible);
    EXPECT_FALSE(by_name.at("Flagged").visible);
    EXPECT_TRUE(by_name.at("Parties.Buyer").visible);
}

// A signature field's page in a page tree of nested nodes: found from the
// page its widget's /P names when that page lists the widget, else from
// whichever page lists it first.
TEST(SignFields, FieldsAreOnThePageThatListsThemInAnyPageTree) {
    // Pages 10..16 in reading order, under nodes of every kind: one whose
    // kids are all pages (3), and ones whose kids are nodes and pages (2, 4).
    //   2 [ 3 [10 11 12]  13  4 [ 5 [14 15]  16 ] ]
    const std::map<int, int> parent = {{10, 3}, {11, 3}, {12, 3}, {13, 2}, {14, 5}, {15, 5}, {16, 4}};
    struct Case {
        const char* what;
        std::set<int> listed_on; // pages whose /Annots hold the widget
        int p;                   // the widget's /P (0: none)
        int without_parent;      // a page that lacks /Parent (0: none)
        int page;                // expected, from 0
    };
    const Case cases[] = {
        {"in a node of pages", {11}, 11, 0, 1},
        {"beside a node", {13}, 13, 0, 3},
        {"two nodes down", {15}, 15, 0, 5},
        {"last page", {16}, 16, 0, 6},
        {"no /P", {16}, 0, 0, 6},
        {"/P names a page that does not list it", {14}, 12, 0, 4},
        {"listed twice, /P names the later page", {12, 15}, 15, 0, 5},
        {"listed twice, no /P", {15, 12}, 0, 0, 2},
        {"its page lacks /Parent", {14}, 14, 14, 4},
    };
    for (const Case& c : cases) {
        std::map<int, std::string> o;
        o[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [50 0 R] >> >>";
        o[2] = "<< /Type /Pages /Kids [3 0 R 13 0 R 4 0 R] /Count 7 >>";
        o[3] = "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >>";
        o[4] = "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 16 0 R] /Count 3 >>";
        o[5] = "<< /Type /Pages /Parent 4 0 R /Kids [14 0 R 15 0 R] /Count 2 >>";
        for (const auto& [page, node] : parent)
            o[page] = "<< /Type /Page" +
                      (page == c.without_parent ? std::string() : " /Parent " + std::to_string(node) + " 0 R") +
                      " /MediaBox [0 0 595 842]" + (c.listed_on.count(page) ? " /Annots [50 0 R]" : "") + " >>";
        o[50] = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig) /F 4 /Rect [100 100 300 160]" +
                (c.p ? " /P " + std::to_string(c.p) + " 0 R" : std::string()) + " >>";
        TempDir d;
        const fs::path in = write_pdf(d / "in.pdf", write_classic(o));
        // Object streams too: a page read there reads the objects beside it.
        for (const fs::path& file : {in, qpdf_object_streams(in, d / "streams.pdf")}) {
            const pdfsign::PdfDocument doc(file);
            const auto fields = doc.signature_fields();
            ASSERT_EQ(fields.size(), 1u) << c.what;
            EXPECT_EQ(fields[0].page, c.page) << c.what << " in " << file.filename();
            EXPECT_TRUE(fields[0].visible) << c.what;
            EXPECT_DOUBLE_EQ(fields[0].x, 100) << c.what;
        }
    }
}

TEST(SignFields, DisplayedBoxInvertsTheWidgetGeometry) {
    for (int rotate : {0, 90, 180, 270}) {
        pdfsign::PageFrame frame;
        const double box[4] = {10, 20, 585, 832};
        std::copy(box, box + 4, frame.box);
        frame.rotate = rotate;
        const pdfsign::WidgetGeometry g = pdfsign::widget_geometry(frame, 30, 40, 200, 60);
        const pdfsign::DisplayedBox back = pdfsign::displayed_box(frame, g.rect);
        EXPECT_DOUBLE_EQ(back.x, 30) << rotate;
        EXPECT_DOUBLE_EQ(back.y, 40) << rotate;
        EXPECT_DOUBLE_EQ(back.width, 200) << rotate;
        EXPECT_DOUBLE_EQ(back.height, 60) << rotate;
    }
}

TEST(SignFields, LockBecomesTheSignaturesFieldMdpReference) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_signature_form_pdf());
    sign_field(in, "Locked", d / "out.pdf");
    expect_every_signature_valid(verify_with_oracles(d / "out.pdf", pki()), 1);
    QPDF q;
    q.processFile((d / "out.pdf").string().c_str());
    QPDFObjectHandle refs = field_named(q, "Locked").getKey("/V").getKey("/Reference");
    ASSERT_TRUE(refs.isArray());
    ASSERT_EQ(refs.getArrayNItems(), 1);
    QPDFObjectHandle r = refs.getArrayItem(0);
    EXPECT_FALSE(r.isIndirect());
    EXPECT_EQ(r.getKey("/TransformMethod").unparse(), "/FieldMDP");
    EXPECT_EQ(r.getKey("/TransformParams").getKey("/Action").unparse(), "/Include");
    ASSERT_EQ(r.getKey("/TransformParams").getKey("/Fields").getArrayNItems(), 1);
    EXPECT_EQ(r.getKey("/TransformParams").getKey("/Fields").getArrayItem(0).getUTF8Value(), "Name");
#ifdef QUILLORA_MUPDF_CHANGES
    // The locked field stays as signed; changing it afterwards is caught.
    EXPECT_EQ(mupdf_changes(d / "out.pdf"), "permitted\n");
    const std::string changed = append_objects_update(
        read_file(d / "out.pdf"),
        {{27, "<< /Type /Annot /Subtype /Widget /P 10 0 R /FT /Tx /T (Name) /V (Eva) /F 4 /Rect [320 300 520 320] >>"}});
    write_pdf(d / "changed.pdf", changed);
    EXPECT_EQ(mupdf_changes(d / "changed.pdf").rfind("not permitted", 0), 0u);
#endif
}

TEST(SignFields, UnusableFieldsAreRefusedByName) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_signature_form_pdf());
    sign_field(in, "Merged", d / "signed.pdf");
    struct Case {
        fs::path input;
        std::string field;
        std::string message;
    };
    const std::vector<Case> cases = {
        {in, "Nobody", "The document has no signature field named \"Nobody\""},
        {in, "Name", "The field \"Name\" is not a signature field"},
        {in, "Parties", "The field \"Parties\" is not a signature field"},
        {d / "signed.pdf", "Merged", "The signature field \"Merged\" is already signed"},
    };
    for (const Case& c : cases) {
        pdfsign::PdfDocument doc(c.input);
        try {
            doc.use_signature_field(c.field);
            FAIL() << c.field << " was accepted";
        } catch (const pdfsign::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A seed value the signature cannot meet: refused when signing, and
    // nothing is written.
    try {
        sign_field(in, "Seeded", d / "seeded.pdf");
        FAIL() << "a required SubFilter was ignored";
    } catch (const pdfsign::Error& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("\"Seeded\""), std::string::npos) << m;
        EXPECT_NE(m.find("/SubFilter"), std::string::npos) << m;
    }
    EXPECT_FALSE(fs::exists(d / "seeded.pdf"));
}

// A form certified "form filling and signing allowed" (DocMDP P=2) takes a
// signature in its empty field with the certification intact: the update
// changes only the field, its widget and what the signature adds.
TEST(SignFields, CertifiedFormKeepsItsCertification) {
    struct Case {
        std::string author, approver; // fields certified, then signed
        std::set<int> rewritten;      // input objects the approval rewrites
    };
    const std::vector<Case> cases = {
        {"Parties.Buyer", "Merged", {20}},
        {"Merged", "Parties.Buyer", {28, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.author + " certified, then " + c.approver + " signed");
        TempDir d;
        const fs::path in = write_pdf(d / "form.pdf", make_signature_form_pdf());
        pdfsign::SignatureMetadata author = metadata(c.author);
        author.certify = true;
        author.docmdp_permissions = 2;
        sign_field(in, c.author, d / "certified.pdf", author);
        const std::string certified = read_file(d / "certified.pdf");
        {
            pdfsign::PdfDocument doc(d / "certified.pdf");
            EXPECT_EQ(doc.certification_level(), 2);
        }
        sign_field(d / "certified.pdf", c.approver, d / "out.pdf");
        // pdfsig lists the fields in form order, not in signing order: the
        // newer signature is the one that covers the whole file.
        const SignatureReport r = verify_with_oracles(d / "out.pdf", pki());
        EXPECT_EQ(r.signatures, 2) << r.problems;
        EXPECT_EQ(r.valid, 2) << r.problems;
        EXPECT_EQ(r.mupdf_ok, 2) << r.problems;
        EXPECT_EQ(r.cms_verified, 2) << r.problems;
        EXPECT_TRUE(r.qpdf_check_ok) << r.problems;
        const std::size_t newer = r.pdfsig_text.find("Signature Field Name: " + c.approver);
        ASSERT_NE(newer, std::string::npos) << r.pdfsig_text;
        const std::size_t after = r.pdfsig_text.find("Signature #", newer);
        EXPECT_NE(r.pdfsig_text.substr(newer, after - newer).find("Total document signed"), std::string::npos)
            << r.pdfsig_text;
        // The catalog (and /Perms with it) is not touched: /SigFlags is set.
        EXPECT_EQ(rewritten_objects(read_file(d / "out.pdf"), certified.size(), 28), c.rewritten);
        pdfsign::PdfDocument doc(d / "out.pdf");
        EXPECT_EQ(doc.certification_level(), 2);
#ifdef QUILLORA_MUPDF_CHANGES
        EXPECT_EQ(mupdf_changes(d / "out.pdf"), "permitted\n");
        // A new field instead changes the page, which the certification's
        // validator does not allow: the oracle can tell.
        pdfsign::PdfDocument again(d / "certified.pdf");
        again.add_signature_field("Added", 0, 300, 500, 200, 60);
        again.sign(metadata("Added"), load_credential(pki()), {}, STAMP, d / "added.pdf");
        EXPECT_EQ(mupdf_changes(d / "added.pdf").rfind("not permitted", 0), 0u);
#endif
    }
}

// ---- The command line: --list-fields and --field ----

namespace {

CommandResult cli(const std::string& args, const std::string& stdin_text = {}) {
    return run_command_with_input(shell_quote(QUILLORA_SIGN_BIN) + " " + args, stdin_text);
}

} // namespace

TEST(SignFieldsCli, ListsFieldsAndSignsIntoOneByName) {
    TempDir d;
    const fs::path in = write_pdf(d / "form.pdf", make_signature_form_pdf({90}));
    const std::string cert = " --cert " + shell_quote(pki().p12.string()) + " --password-stdin";
    const CommandResult signed_run =
        cli(shell_quote(in.string()) + cert + " --field Parties.Buyer --output " + shell_quote((d / "out.pdf").string()),
            pki().password);
    ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
    expect_every_signature_valid(verify_with_oracles(d / "out.pdf", pki()), 1);

    // Turned a quarter within the crop box [10 20 585 832]: the box of each
    // field as the reader sees the page.
    const CommandResult list = cli("--list-fields " + shell_quote((d / "out.pdf").string()));
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "Merged\t1\t[80 285 140 485]\tempty\n"
                        "Parties.Buyer\t1\t[80 65 140 265]\tsigned\n"
                        "Hidden\t1\t[-20 585 -20 585]\tempty\n"
                        "Flagged\t1\t[280 285 340 485]\tempty\n"
                        "Locked\t1\t[180 285 240 485]\tempty\n"
                        "Seeded\t1\t[180 65 240 265]\tempty\n");

    // Wrong names and a signed field: exit 1 with the reason, nothing written.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Nobody", "no signature field named \"Nobody\""},
        {"Name", "\"Name\" is not a signature field"},
        {"Parties.Buyer", "\"Parties.Buyer\" is already signed"},
    };
    for (const auto& [field, reason] : refused) {
        const CommandResult r = cli(shell_quote((d / "out.pdf").string()) + cert + " --field " + shell_quote(field) +
                                        " --output " + shell_quote((d / "again.pdf").string()),
                                    pki().password);
        EXPECT_EQ(r.exit_code, 1) << field;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(d / "again.pdf")) << field;
    }
    // A field excludes a box.
    const CommandResult both = cli(shell_quote(in.string()) + cert + " --field Merged --page 1 --x 1 --y 1",
                                   pki().password);
    EXPECT_EQ(both.exit_code, 2) << both.err;
}
