/*
 * Builds the rule fixtures: signed PDFs, each followed by one incremental update. In each pair,
 * the legitimate file makes a change that a given rule lets through, and its attack twin, marked
 * invalid, adds something more. base_pdf writes a small tagged form document by fixed object
 * numbers. sign adds and signs a new field with the library under test. Signed reads a signed file
 * with qpdf, so its helpers can print current objects with keys changed. update appends those
 * objects as a classic-table section chained by /Prev. make_rule_fixtures ties these together,
 * writing every file into one directory and returning one RuleFixture per file.
 */
#include "rule_fixtures.h"

#include "pdf_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/pdf/pdf_document.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// /Length counts only `data`, not the newline written before endstream. For example, data "abc"
// with no extra gives "<< /Length 3 >>", then stream, abc and endstream on their own lines.
// `dict_extra` must start with a space, since it is glued straight after the length.
std::string stream_object(const std::string& dict_extra, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n" + data + "\nendstream";
}

// For example, ref(60) is "60 0 R"; update() also writes every object as generation 0.
std::string ref(int n) { return std::to_string(n) + " 0 R"; }

// What the catalog and the trailer name besides the usual.
struct Extras {
    // Adds objects 40 and 41, two separate arrays that both name certificate stream 42, so a later
    // update can extend each one in place.
    bool dss = false;            ///< a DSS with an indirect /Certs and a /VRI entry's indirect /Cert
    bool dss_on_annots = false;  ///< a DSS whose /Certs is the page's /Annots array
    bool metadata = false;       ///< XMP metadata in object 50
    bool metadata_on_contents = false; ///< /Metadata naming the page's content stream
    bool info_on_comment = false;      ///< the trailer's /Info naming the comment
    bool info_on_resources = false;    ///< the trailer's /Info naming the page's resources
    bool untagged = false;             ///< no structure tree
};

// Object numbers are fixed so the rule cases can rewrite them: 1 catalog, 2 page tree, 3 and 4 the
// Helvetica and Courier fonts, 5 the form, 6 to 9 the structure tree, 10 the one page, 11 its
// text, 12 its resources, 13 and 14 the form's resources, 15 the page's /Annots, 20 to 30 fields
// and a comment, and 51 the document information.
std::string base_pdf(const Extras& x = {}) {
    const bool with_dss = x.dss, with_dss_on_annots = x.dss_on_annots;
    std::map<int, std::string> o;
    // The untagged catalog has no /StructTreeRoot or /MarkInfo, so the untagged R3 case has to
    // create both.
    std::string catalog = x.untagged ? "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R"
                                     : "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R /StructTreeRoot 6 0 R"
                                       " /MarkInfo << /Marked true >>";
    if (x.metadata)
        catalog += " /Metadata 50 0 R";
    if (x.metadata_on_contents)
        catalog += " /Metadata 11 0 R";
    if (with_dss)
        catalog += " /DSS << /Certs 40 0 R /VRI << /ABCDEF0123456789ABCDEF0123456789ABCDEF01 << /Cert 41 0 R >> >> >>";
    if (with_dss_on_annots)
        catalog += " /DSS << /Certs 15 0 R >>";
    o[1] = catalog + " >>";
    o[2] = "<< /Type /Pages /Kids [10 0 R] /Count 1 >>";
    o[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    o[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";
    // /Fields names the empty signature field 20, the combo box 22 (field and widget in one
    // dictionary) and the text field 23, whose widget 25 is reached only through 23's /Kids; the
    // /Helv in /DA is bound in object 14.
    o[5] = "<< /Fields [20 0 R 22 0 R 23 0 R] /DA (/Helv 0 Tf 0 g) /DR 13 0 R >>";
    o[6] = "<< /Type /StructTreeRoot /K 7 0 R /ParentTree 8 0 R /ParentTreeNextKey 1 >>";
    o[7] = "<< /Type /StructElem /S /Document /P 6 0 R /K [9 0 R] >>";
    o[8] = "<< /Nums [] >>";
    o[9] = "<< /Type /StructElem /S /P /P 7 0 R /K [] >>";
    // /Annots is indirect (object 15), so annots_plus rewrites that array rather than the page,
    // unless the signer has changed it.
    o[10] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 11 0 R /Resources 12 0 R /Annots 15 0 R >>";
    o[11] = stream_object("", "BT /F1 24 Tf 72 400 Td (Pay 100 EUR to Alice) Tj ET");
    o[12] = "<< /Font << /F1 3 0 R >> >>";
    o[13] = "<< /Font 14 0 R >>";
    o[14] = "<< /Helv 3 0 R >>";
    // The page's annotations are the three widgets 20, 22 and 25 and the text comment 30; field 23
    // itself is not an annotation.
    o[15] = "[20 0 R 22 0 R 25 0 R 30 0 R]";
    // This field stays unsigned: sign() adds and fills a field of its own, named Sig1 by default.
    o[20] = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [320 450 520 510] /F 4 /P 10 0 R >>";
    // /V (One) agrees with /I [0], the zero-based index of (One) in /Opt; R5 moves both to Two.
    o[22] = "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (Choice) /Opt [(One) (Two) (Three)] /V (One) /I [0]"
            " /DA (/Helv 12 Tf 0 g) /Rect [100 600 300 624] /F 4 /P 10 0 R >>";
    // /Kids is an indirect array, the shape that the R9 cases copy for a new field.
    o[23] = "<< /FT /Tx /T (Name) /DA (/Helv 12 Tf 0 g) /Kids 24 0 R >>";
    o[24] = "[25 0 R]";
    o[25] = "<< /Type /Annot /Subtype /Widget /Rect [100 700 300 724] /F 4 /P 10 0 R >>";
    o[30] = "<< /Type /Annot /Subtype /Text /Rect [72 780 92 800] /Contents (A note) /F 4 /P 10 0 R >>";
    if (with_dss) {
        o[40] = "[42 0 R]";
        o[41] = "[42 0 R]";
        o[42] = stream_object("", "certificate one");
    }
    if (x.metadata)
        o[50] = stream_object(" /Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    // Written even when the trailer's /Info names another object.
    o[51] = "<< /Title (Rules fixture) >>";
    // /Info names the comment when info_on_comment is set, otherwise the page's resources when
    // info_on_resources is set, otherwise object 51. Both /ID halves are the same fixed string,
    // and update() copies it into every later trailer.
    return write_classic(o, std::string(" /Info ") + (x.info_on_comment ? "30 0 R" : x.info_on_resources ? "12 0 R" : "51 0 R") +
                                " /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
}

// Options for one signature made with the library under test. The defaults give an approval
// signature (certify false) on a new field named Sig1.
struct Signing {
    std::string field = "Sig1";
    bool certify = false;
    // Passed as the DocMDP permission level; these fixtures use 2 and 1.
    int p = 2;
    double x = 50, y = 50; // lower left of a 200 x 60 box
};

// Opens `in` and adds a new 200 x 60 signature field at (x, y). It then signs the field with the
// test PKI's credential and an appearance text holding a %(signer)s placeholder, and writes the
// result to `out`. Returning `out` lets calls be nested inside Signed(...).
fs::path sign(const fs::path& in, const fs::path& out, const Signing& s = {}) {
    pdfsign::PdfDocument doc(in);
    doc.add_signature_field(s.field, 0, s.x, s.y, 200, 60);
    pdfsign::SignatureMetadata m;
    m.field_name = s.field;
    m.reason = "Testing";
    m.certify = s.certify;
    m.docmdp_permissions = s.p;
    doc.sign(m, load_credential(test_pki()), {}, {"Signed by %(signer)s", {}}, out);
    return out;
}

// A signed file read back, to write updates against what it holds now.
struct Signed {
    // Reads the whole file and lets qpdf parse it from memory with warnings off. The bytes are
    // kept so that update() appends to exactly what was signed.
    explicit Signed(const fs::path& file) : bytes(read_file(file)) {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("signed", bytes.data(), bytes.size());
    }
    // Declared before `pdf`, so it is filled before the constructor body hands its buffer to qpdf,
    // and it is destroyed only after the QPDF object.
    std::string bytes;
    QPDF pdf;

    // The newest trailer's /Size, which is the first unused object number; each case numbers its
    // new objects from here. For example, with /Size 60 a new widget gets 60 and its element 61.
    int next() { return static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue()); }
    QPDFObjectHandle object(int n) { return pdf.getObject(n, 0); }

    // Object `n` as text with keys replaced (an empty value drops the key)
    // or added.
    std::string with(int n, const std::map<std::string, std::string>& overrides) {
        // Existing keys keep their current values, printed by unparse, unless overridden; an empty
        // override drops the key.
        QPDFObjectHandle d = object(n);
        std::string out = "<<";
        for (const auto& key : d.getKeys()) {
            auto o = overrides.find(key);
            if (o == overrides.end())
                out += " " + key + " " + d.getKey(key).unparse();
            else if (!o->second.empty())
                out += " " + key + " " + o->second;
        }
        // Overrides for keys the object lacks are appended after the existing keys, in the map's
        // sorted key order. For example, with(10, {{"/Tabs", "/S"}}) keeps every page key and ends
        // with /Tabs /S.
        for (const auto& [key, value] : overrides)
            if (!d.hasKey(key) && !value.empty())
                out += " " + key + " " + value;
        return out + " >>";
    }

    // Array object `n` without `drop` and with `add` at its end.
    std::string array(int n, std::optional<int> drop, const std::string& add = "") {
        // Items are kept as written. Only an indirect reference to object `drop` is left out, so a
        // direct item is never dropped, and a nullopt `drop` keeps every item.
        std::string out = "[";
        for (auto& item : object(n).aitems())
            if (!(drop && item.isIndirect() && item.getObjectID() == *drop))
                out += item.unparse() + " ";
        return out + add + "]";
    }

    // The form's /Fields as now written, plus `add`.
    std::map<int, std::string> fields_plus(const std::string& add) {
        // /Fields is read from the current catalog, since the signer may have added its own field
        // or made the array indirect.
        QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
        std::string text = "[";
        for (auto& f : fields.aitems())
            text += f.unparse() + " ";
        text += add + "]";
        // An indirect /Fields array is rewritten on its own. A direct one means rewriting the form
        // dictionary, which is taken to still be object 5.
        if (fields.isIndirect())
            return {{fields.getObjectID(), text}};
        return {{5, with(5, {{"/Fields", text}})}};
    }

    // The page's /Annots (object 15 unless the signer moved it) plus `add`.
    std::map<int, std::string> annots_plus(const std::string& add) {
        // /Annots is read as the signer left it; an indirect array is rewritten through array(),
        // which keeps every item.
        QPDFObjectHandle annots = object(10).getKey("/Annots");
        if (annots.isIndirect())
            return {{annots.getObjectID(), array(annots.getObjectID(), std::nullopt, add)}};
        std::string text = "[";
        for (auto& a : annots.aitems())
            text += a.unparse() + " ";
        // With a direct /Annots the page itself is rewritten, which is why R3 checks whether
        // object 10 is already in its map.
        return {{10, with(10, {{"/Annots", text + add + "]"}})}};
    }
    int annots_object() { return object(10).getKey("/Annots").getObjectID(); }
};

// `pdf` plus one incremental update with `objects` and the objects `freed`.
std::string update(const std::string& pdf, const std::map<int, std::string>& objects, const std::set<int>& freed = {}) {
    // /Prev is the number after the last startxref: stoull skips the line break before it and
    // stops at the next one. For example, "startxref\n1234\n%%EOF" gives /Prev 1234.
    const std::size_t sx = pdf.rfind("startxref");
    const std::string prev = std::to_string(std::stoull(pdf.substr(sx + 9)));
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("x", pdf.data(), pdf.size());
    // qpdf reads the newest trailer's /Size, which grows below to cover new numbers, and its /ID,
    // which the new trailer repeats unchanged.
    int size = static_cast<int>(q.getTrailer().getKey("/Size").getIntValue());
    const std::string id = q.getTrailer().getKey("/ID").unparse();
    std::string out = pdf;
    // Without this, a file ending right after %%EOF would run the first new object onto that line.
    if (out.back() != '\n')
        out += '\n';
    std::map<int, std::string> entries;
    for (const auto& [number, body] : objects) {
        char entry[32];
        // Each entry holds the object's byte offset in the fixed 20-byte form; offset 1234 gives
        // "0000001234 00000 n" plus CR LF. `out.size()` is read before the object is appended, so
        // it is where the object starts.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", out.size());
        entries[number] = entry;
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        // /Size must exceed the highest number in use: with /Size 60 and a new object 60 it
        // becomes 61, while rewriting an old number leaves it unchanged.
        size = std::max(size, number + 1);
    }
    // A freed object gets a free entry with generation 1. Since `entries` is a map, freeing a
    // number that `objects` also holds replaces its in-use entry.
    for (int n : freed)
        entries[n] = "0000000000 00001 f\r\n";
    // Object 0 heads the free list as usual. After it comes one single-entry subsection per
    // number, in ascending order, so the numbers need not be contiguous.
    std::string table = "xref\n0 1\n0000000000 65535 f\r\n";
    for (const auto& [number, entry] : entries)
        table += std::to_string(number) + " 1\n" + entry;
    const std::size_t xref = out.size();
    // The trailer names /Root 1 0 R and the old /ID, and /Prev chains it to the previous section.
    // startxref points to the new table, whose offset was taken before the table was appended.
    out += table + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /ID " + id + " /Prev " + prev +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// For a number present in several parts, the last part wins.
std::map<int, std::string> merged(std::initializer_list<std::map<int, std::string>> parts) {
    std::map<int, std::string> out;
    for (const auto& p : parts)
        for (const auto& [k, v] : p)
            out[k] = v;
    return out;
}

// Header for the R4 and R5 appearance streams. Its 200 x 24 box matches the text field's and combo
// box's rects, both 200 wide and 24 high.
const std::string FORM_XOBJECT_DICT = " /Type /XObject /Subtype /Form /BBox [0 0 200 24]";

} // namespace

// Writes the base document and three signed versions of it: approval, certification with P=2 and
// certification with P=1. Then, for each rule, it adds a legitimate case and one or more attack
// twins, each an update on one of those or on a signed variant of base_pdf. In every case here
// `legitimate` and `valid` are passed equal.
std::vector<RuleFixture> make_rule_fixtures(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<RuleFixture> out;
    const fs::path base = write_pdf(dir / "base.pdf", base_pdf());
    const fs::path approval = sign(base, dir / "approval.pdf");
    Signing p2;
    p2.certify = true;
    const fs::path certified2 = sign(base, dir / "certified_p2.pdf", p2);
    Signing p1 = p2;
    p1.p = 1;
    const fs::path certified1 = sign(base, dir / "certified_p1.pdf", p1);

    // `add` writes `bytes` to name.pdf in `dir`; `add_file` records a file already written, as for
    // the R8 cases that the library signs directly.
    auto add = [&](const std::string& name, const std::string& rule, bool legitimate, const std::string& bytes,
                   bool valid, const std::string& what) {
        out.push_back({name, rule, legitimate, write_pdf(dir / (name + ".pdf"), bytes), valid, what});
    };
    auto add_file = [&](const std::string& name, const std::string& rule, bool legitimate, const fs::path& file,
                        bool valid, const std::string& what) { out.push_back({name, rule, legitimate, file, valid, what}); };

    // R1: the page written again, its resources a new object of equal value.
    {
        Signed s(approval);
        // The resources move to the first free number with the same font binding; the attack's
        // copy binds /F1 to Courier (object 4) instead of Helvetica (object 3).
        const int res = s.next();
        add("r1_equal_copy", "R1", true,
            update(s.bytes, {{10, s.with(10, {{"/Resources", ref(res)}})}, {res, "<< /Font << /F1 3 0 R >> >>"}}), true,
            "page rewritten with its resources copied to a new object");
        add("r1_equal_copy_attack", "R1", false,
            update(s.bytes, {{10, s.with(10, {{"/Resources", ref(res)}})}, {res, "<< /Font << /F1 4 0 R >> >>"}}), false,
            "page rewritten with a copy of its resources that binds /F1 to another font");
    }
    // R2: /Tabs, /StructParents, /ITXT; the twin also changes the media box.
    {
        Signed s(approval);
        add("r2_page_entries", "R2", true,
            update(s.bytes, {{10, s.with(10, {{"/Tabs", "/S"}, {"/StructParents", "1"}})},
                             {2, s.with(2, {{"/ITXT", "(5.5.13)"}})}}),
            true, "page gains /Tabs /S and /StructParents, /Pages gains iText's /ITXT");
        // The text is drawn at y 400, so a media box only 380 high leaves it off the page.
        add("r2_page_entries_attack", "R2", false,
            update(s.bytes, {{10, s.with(10, {{"/Tabs", "/S"}, {"/MediaBox", "[0 0 595 380]"}})}}), false,
            "page gains /Tabs /S and a media box that cuts the signed text off");
        // /Kids still holds one page, so /Count 2 disagrees with the tree.
        add("r2_itxt_attack", "R2", false, update(s.bytes, {{2, s.with(2, {{"/ITXT", "(5.5.13)"}, {"/Count", "2"}})}}),
            false, "/Pages gains /ITXT and a wrong /Count");
        // The same page entries that R2 allows after an approval signature are marked invalid
        // after a certification with P=1.
        Signed c(certified1);
        add("r2_page_entries_after_p1", "R2", false,
            update(c.bytes, {{10, c.with(10, {{"/Tabs", "/S"}, {"/StructParents", "1"}})}}), false,
            "the same page entries after a certification with P=1");
    }
    // R3: a new empty signature field in the tagged document, with its
    // /Form element; the twin also gives an old element /ActualText.
    {
        Signed s(approval);
        const int w = s.next(), e = w + 1;
        // On top of what the signature itself added to the structure (its
        // own widget's element and key).
        const long long key = s.object(6).getKey("/ParentTreeNextKey").getIntValue();
        std::string kids, nums;
        for (auto& kid : s.object(7).getKey("/K").aitems())
            kids += kid.unparse() + " ";
        for (auto& item : s.object(8).getKey("/Nums").aitems())
            nums += item.unparse() + " ";
        // fields_plus and annots_plus come first, so the explicit objects after them win on any
        // shared number. The Document element 7 gains the new /Form element after its existing
        // kids.
        auto objects = merged(
            {s.fields_plus(ref(w)), s.annots_plus(ref(w)),
             {{w, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Later) /Rect [320 300 520 360] /F 4 /P 10 0 R"
                  " /StructParent " + std::to_string(key) + " >>"},
              {e, "<< /Type /StructElem /S /Form /P 7 0 R /K << /Type /OBJR /Obj " + ref(w) + " >> >>"},
              {7, s.with(7, {{"/K", "[" + kids + ref(e) + "]"}})},
              {8, "<< /Nums [" + nums + std::to_string(key) + " " + ref(e) + "] >>"},
              {6, s.with(6, {{"/ParentTreeNextKey", std::to_string(key + 1)}})}}});
        // The page may have been rewritten by the annots: add /Tabs to what is there.
        if (objects.count(10))
            objects[10].insert(objects[10].rfind(">>"), " /Tabs /S ");
        else
            objects[10] = s.with(10, {{"/Tabs", "/S"}});
        add("r3_structure", "R3", true, update(s.bytes, objects), true,
            "new signature field with a /Form element, parent-tree key and /Tabs");
        // Object 9 is the document's existing paragraph element; `objects` still holds every
        // legitimate change.
        objects[9] = s.with(9, {{"/ActualText", "(Pay 9000 EUR to Mallory)"}});
        add("r3_structure_attack", "R3", false, update(s.bytes, objects), false,
            "the same, and an old element gains /ActualText");
        auto mcid = objects;
        mcid.erase(9);
        // In place of the /Form element for the widget, the new element names marked-content id 0
        // on page 10 with replacement text.
        mcid[e] = "<< /Type /StructElem /S /P /P 7 0 R /K 0 /Pg 10 0 R /ActualText (Pay 9000 EUR to Mallory) >>";
        add("r3_marked_content_attack", "R3", false, update(s.bytes, mcid), false,
            "the same, the new element claiming the page's marked content with other text");
    }
    // R3 on an untagged document: the tree created for the new field; the
    // twin's new element claims the page's text with other words.
    {
        Extras untagged;
        untagged.untagged = true;
        Signed s(sign(write_pdf(dir / "base_untagged.pdf", base_pdf(untagged)), dir / "untagged.pdf"));
        // Three new numbers: the widget, its /Form element and the new structure tree root. The
        // widget's key 0 is the first entry of the new parent tree, so the next key is 1.
        const int w = s.next(), e = w + 1, root = w + 2;
        auto objects = merged(
            {s.fields_plus(ref(w)), s.annots_plus(ref(w)),
             {{w, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Later) /Rect [320 300 520 360] /F 4 /P 10 0 R"
                  " /StructParent 0 >>"},
              {e, "<< /Type /StructElem /S /Form /P " + ref(root) + " /K << /Type /OBJR /Obj " + ref(w) + " >> >>"},
              {root, "<< /Type /StructTreeRoot /K [" + ref(e) + "] /ParentTree << /Nums [0 " + ref(e) +
                         "] >> /ParentTreeNextKey 1 >>"},
              {1, s.with(1, {{"/StructTreeRoot", ref(root)}, {"/MarkInfo", "<< /Marked true >>"}})}}});
        add("r3_structure_created", "R3", true, update(s.bytes, objects), true,
            "new signature field in an untagged document, the structure tree created for it");
        // Same tree, but the element is a /P naming marked content 0 on page 10 beside the widget,
        // with /ActualText that differs from what the page draws.
        objects[e] = "<< /Type /StructElem /S /P /P " + ref(root) + " /Pg 10 0 R /K [0 << /Type /OBJR /Obj " + ref(w) +
                     " >>] /ActualText (Pay 9000 EUR to Mallory) >>";
        add("r3_structure_created_attack", "R3", false, update(s.bytes, objects), false,
            "the same, the new element claiming the page's marked content with other text");
    }
    // R4: a field filled in a font the form did not have; the twin rebinds
    // the font every field already uses.
    {
        Signed s(certified2);
        const int ap = s.next();
        // Draws (Bob) with /F2 from the stream's own resources, bound to Courier, a font the
        // form's /DR (object 14) did not list.
        const std::string appearance =
            stream_object(FORM_XOBJECT_DICT + " /Resources << /Font << /F2 4 0 R >> >>", "/Tx BMC BT /F2 12 Tf 2 6 Td (Bob) Tj ET EMC");
        // Shared by all three cases: field 23 gets /V (Bob), and its widget 25 gets an /AP naming
        // the new stream.
        std::map<int, std::string> fill = {{23, s.with(23, {{"/V", "(Bob)"}})},
                                           {25, s.with(25, {{"/AP", "<< /N " + ref(ap) + " >>"}})},
                                           {ap, appearance}};
        auto legit = fill;
        // /DR gains /F2 and keeps /Helv bound to Helvetica.
        legit[14] = "<< /Helv 3 0 R /F2 4 0 R >>";
        add("r4_form_font", "R4", true, update(s.bytes, legit), true, "field filled, /DR gains a font (P=2)");
        auto attack = fill;
        // /Helv, the font every field's /DA names, now points to Courier.
        attack[14] = "<< /Helv 4 0 R /F2 4 0 R >>";
        add("r4_form_font_attack", "R4", false, update(s.bytes, attack), false,
            "field filled, /DR binds /Helv to another font (P=2)");
        auto need = fill;
        // The form dictionary, object 5, gains /NeedAppearances true on top of the same fill.
        need[5] = s.with(5, {{"/NeedAppearances", "true"}});
        add("r4_need_appearances_attack", "R4", false, update(s.bytes, need), false,
            "field filled, /NeedAppearances turned on (P=2)");
    }
    // R5: a combo box filled: /V, /I and its appearance.
    {
        Signed s(certified2);
        const int ap = s.next();
        const std::string appearance = stream_object(FORM_XOBJECT_DICT + " /Resources << /Font << /Helv 3 0 R >> >>",
                                                     "/Tx BMC BT /Helv 12 Tf 2 6 Td (Two) Tj ET EMC");
        add("r5_choice", "R5", true,
            update(s.bytes, {{22, s.with(22, {{"/V", "(Two)"}, {"/I", "[1]"}, {"/AP", "<< /N " + ref(ap) + " >>"}})},
                             {ap, appearance}}),
            true, "combo box filled: /V, /I, /AP (P=2)");
        // /Opt is (One) (Two) (Three), so /I [1] agrees with /V (Two), while /I [2] selects Three.
        add("r5_choice_attack", "R5", false,
            update(s.bytes, {{22, s.with(22, {{"/V", "(Two)"}, {"/I", "[2]"}, {"/AP", "<< /N " + ref(ap) + " >>"}})},
                             {ap, appearance}}),
            false, "combo box /V says Two, /I selects Three (P=2)");
    }
    // R6: a comment with its appearance named in /Names /AP; the twin names
    // a script to run on opening instead.
    {
        Signed s(approval);
        // The stamp and its form XObject take the first two free numbers; apart from them, only
        // /Annots and the catalog change.
        const int a = s.next(), ap = a + 1;
        auto objects = merged({s.annots_plus(ref(a)),
                               {{a, "<< /Type /Annot /Subtype /Stamp /Rect [400 700 500 760] /F 4 /P 10 0 R /AP << /N " +
                                        ref(ap) + " >> >>"},
                                {ap, stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 100 60]", "0 0 1 rg 0 0 100 60 re f")}}});
        auto legit = objects;
        // The catalog gains /Names holding only an /AP name tree that names the stamp's
        // appearance.
        legit[1] = s.with(1, {{"/Names", "<< /AP << /Names [(stamp-1) " + ref(ap) + "] >> >>"}});
        add("r6_names_ap", "R6", true, update(s.bytes, legit), true, "stamp added, /Names gains only /AP");
        auto attack = objects;
        // The same /Names also holds a /JavaScript name tree whose script sets the combo box's
        // value.
        attack[1] = s.with(1, {{"/Names", "<< /AP << /Names [(stamp-1) " + ref(ap) +
                                              "] >> /JavaScript << /Names [(open) << /S /JavaScript /JS "
                                              "(this.getField\\('Choice'\\).value = 'Three';) >>] >> >>"}});
        add("r6_names_ap_attack", "R6", false, update(s.bytes, attack), false,
            "stamp added, /Names gains /AP and a script run on opening");
    }
    // R7: a comment deleted and freed; the twin deletes a form widget.
    {
        Signed s(approval);
        // Number of the page's /Annots array after signing; the cases below rewrite it without the
        // dropped item.
        const int annots = s.annots_object();
        add("r7_annotation_removed", "R7", true, update(s.bytes, {{annots, s.array(annots, 30)}}, {30}), true,
            "comment removed from /Annots and freed");
        // Object 22 is both the combo box field and its widget. It is freed and left off /Annots
        // while /Fields still names it.
        add("r7_widget_removed_attack", "R7", false, update(s.bytes, {{annots, s.array(annots, 22)}}, {22}), false,
            "the combo box's widget removed and freed");
        // No object is rewritten, only the free entry for 30, so /Annots still lists a freed
        // object.
        add("r7_still_listed_attack", "R7", false, update(s.bytes, {}, {30}), false,
            "comment freed while the page still lists it");
        Signed c(certified2);
        const int c_annots = c.annots_object();
        // The removal allowed after the approval signature is marked invalid after a certification
        // with P=2.
        add("r7_annotation_removed_after_p2", "R7", false, update(c.bytes, {{c_annots, c.array(c_annots, 30)}}, {30}),
            false, "comment removed after a certification with P=2");
    }
    // R8: a signed signature field after P=2 (our own signer); the twins
    // put it over the combo box, or leave it empty. (After P=1 our signer
    // refuses to sign; the verifier fixtures have pdfsig do it.)
    {
        Signing countersign;
        // The countersignature's box spans x 50 to 250 and y 150 to 210, clear of every field in
        // base_pdf.
        countersign.field = "Countersignature";
        countersign.y = 150;
        add_file("r8_signed_field_after_p2", "R8", true, sign(certified2, dir / "r8_signed_field_after_p2.pdf", countersign),
                 true, "new signed visible signature field after P=2");
        Signing over = countersign;
        // Moved to x 110, y 590, the box [110 590 310 650] overlaps the combo box at [100 600 300
        // 624].
        over.x = 110;
        over.y = 590;
        add_file("r8_signed_field_over_field_attack", "R8", false,
                 sign(certified2, dir / "r8_signed_field_over_field_attack.pdf", over), false,
                 "new signed signature field drawn over the combo box after P=2");
        Signed s(certified2);
        // An unsigned signature widget under its own new number, added to both /Fields and /Annots
        // after the P=2 certification.
        const int w = s.next();
        add("r8_empty_field_after_p2_attack", "R8", false,
            update(s.bytes, merged({s.fields_plus(ref(w)), s.annots_plus(ref(w)),
                                    {{w, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /Rect [320 300 520 360] /F 4"
                                         " /P 10 0 R >>"}}})),
            false, "new empty visible signature field after P=2");
    }
    // R9: a new signature field whose widget only its /Kids names.
    {
        Signed s(approval);
        // Three new numbers: the field, its indirect /Kids array and the widget. /Fields gains the
        // field and /Annots gains the widget; the two cases differ only in /FT.
        const int f = s.next(), kids = f + 1, w = f + 2;
        auto shaped = [&](const std::string& type) {
            return update(s.bytes, merged({s.fields_plus(ref(f)), s.annots_plus(ref(w)),
                                           {{f, "<< /FT " + type + " /T (Kids) /Kids " + ref(kids) + " >>"},
                                            {kids, "[" + ref(w) + "]"},
                                            {w, "<< /Type /Annot /Subtype /Widget /Rect [320 300 520 360] /F 4 /P 10 0 R >>"}}}));
        };
        add("r9_kids_widget", "R9", true, shaped("/Sig"), true,
            "new signature field, its widget (no /Parent) in an indirect /Kids");
        add("r9_kids_widget_attack", "R9", false, shaped("/Tx"), false, "the same shape for a new text field");
    }
    // DSS: arrays of an earlier update extended in place (after P=1); the
    // twin's DSS array is the page's /Annots, extended with a comment.
    {
        // {true} sets only `dss`, so the catalog's DSS names arrays 40 and 41; the file is signed
        // with P=1.
        const fs::path with_dss = write_pdf(dir / "base_dss.pdf", base_pdf({true}));
        const fs::path dss_p1 = sign(with_dss, dir / "dss_p1.pdf", p1);
        Signed s(dss_p1);
        const int cert = s.next();
        // Both arrays keep their old numbers and now name the first certificate stream and the new
        // one.
        add("dss_in_place", "DSS", true,
            update(s.bytes, {{40, "[42 0 R " + ref(cert) + "]"}, {41, "[42 0 R " + ref(cert) + "]"},
                             {cert, stream_object("", "certificate two")}}),
            true, "the DSS's /Certs and a /VRI entry's /Cert extended in place (P=1)");
        // {false, true} sets only `dss_on_annots`, so the DSS's /Certs is array 15, the page's
        // /Annots.
        const fs::path annots_dss = write_pdf(dir / "base_dss_annots.pdf", base_pdf({false, true}));
        const fs::path annots_p1 = sign(annots_dss, dir / "dss_annots_p1.pdf", p1);
        Signed t(annots_p1);
        const int a = t.next();
        // The comment's rect [72 380 400 430] covers the line the signed text is drawn on at y
        // 400.
        add("dss_in_place_attack", "DSS", false,
            update(t.bytes, merged({t.annots_plus(ref(a)),
                                    {{a, "<< /Type /Annot /Subtype /FreeText /Rect [72 380 400 430] /DA (/Helv 18 Tf 1 0 0 rg)"
                                         " /Contents (Pay 9000 EUR to Mallory) /F 4 /P 10 0 R >>"}}})),
            false, "a comment added to /Annots, which the DSS also lists as its /Certs (P=1)");
    }
    // Laxer roles (metadata, document information) never excuse what an
    // object draws: the twins name the page's contents as the metadata and
    // the comment as the document information.
    {
        Extras xmp;
        xmp.metadata = true;
        // Object 50 holds the XMP metadata; after a P=1 certification the legitimate update
        // rewrites it along with the document information, object 51.
        Signed s(sign(write_pdf(dir / "base_xmp.pdf", base_pdf(xmp)), dir / "xmp_p1.pdf", p1));
        add("metadata_updated", "roles", true,
            update(s.bytes, {{50, stream_object(" /Type /Metadata /Subtype /XML",
                                                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- later --></x:xmpmeta>")},
                             {51, "<< /Title (Rules fixture) /ModDate (D:20260101000000Z) >>"}}),
            true, "XMP metadata and document information updated (P=1)");
        Extras on_contents;
        on_contents.metadata_on_contents = true;
        // /Metadata names content stream 11, so the twin rewrites the page's drawn text while
        // typing the stream as metadata; this file is signed as an approval.
        Signed t(sign(write_pdf(dir / "base_xmp_contents.pdf", base_pdf(on_contents)), dir / "xmp_contents.pdf"));
        add("metadata_on_contents_attack", "roles", false,
            update(t.bytes, {{11, stream_object(" /Type /Metadata /Subtype /XML",
                                                "BT /F1 24 Tf 72 400 Td (Pay 9000 EUR to Mallory) Tj ET")}}),
            false, "the page's content stream, named as the metadata, rewritten");
        Extras on_comment;
        on_comment.info_on_comment = true;
        // /Info names comment 30; the twin changes what the comment says and opens it.
        Signed u(sign(write_pdf(dir / "base_info_comment.pdf", base_pdf(on_comment)), dir / "info_comment_p1.pdf", p1));
        add("info_on_comment_attack", "roles", false,
            update(u.bytes, {{30, u.with(30, {{"/Contents", "(Pay 9000 EUR to Mallory)"}, {"/Open", "true"}})}}), false,
            "the comment, named as the document information, rewritten (P=1)");
        Extras on_resources;
        on_resources.info_on_resources = true;
        Signed r(sign(write_pdf(dir / "base_info_resources.pdf", base_pdf(on_resources)), dir / "info_resources.pdf"));
        // /Info names resources 12; under that role, the twin rebinds /F1 to Courier.
        add("info_on_resources_attack", "roles", false, update(r.bytes, {{12, "<< /Font << /F1 4 0 R >> >>"}}), false,
            "the page's resources, named as the document information, bind /F1 to another font");
    }
    // The fixtures come back in creation order, and every file stays in `dir`.
    return out;
}

} // namespace testsupport
