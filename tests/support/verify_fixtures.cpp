/*
 * Builds a set of PDF fixtures for verifier tests: a hand-written one-page PDF, copies of it
 * signed by the engine, by the library directly and optionally by other tools, and tampered or
 * faulty variants of those signed files. The tampering reads a signed file with QPDF only far
 * enough to find each signature's field, dictionary and byte range. It then either edits bytes in
 * place or builds a map from object number to new object text and hands that map to
 * append_objects_update as an incremental update. make_verify_fixtures signs "bb" before any
 * attack, because most attacks start from its bytes, and returns each fixture's name with its
 * path.
 */
#include "verify_fixtures.h"

#include "ltv_fixture.h"
#include "pdf_fixtures.h"
#include "softhsm_tokens.h"
#include "tsa_fixture.h"

#include "pdfsign/pdf/pdf_document.h"
#include "signer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Written uncompressed into the content stream, so flip_signed_byte can find it by a plain text
// search of the signed file.
const char* SIGNED_TEXT = "Pay 100 EUR to Alice";
// The forged page text used by the shadow definition, the replacement content, the wrapped
// signature and the added annotation.
const char* ALTERED_TEXT = "Pay 9000 EUR to Mallory";

// Shell-quotes a path for the openssl, certutil, pdfsig and mutool command lines.
std::string q(const fs::path& p) { return shell_quote(p.string()); }

// /Length counts only `data`; the newline before "endstream" is the end-of-line separator and is
// not counted.
std::string stream_object(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string page_text(const std::string& text) { return "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET"; }

// base_pdf({}) gives the plain file, {true, false} the form with two fields, and {false, true} the
// file carrying a shadow definition.
struct BaseShape {
    /// Two empty visible signature fields, "Author" (object 20) and
    /// "Approval" (object 21).
    bool fields = false;
    /// A second, unused definition of the content object 11 before the one
    /// the table points at.
    bool shadow = false;
};

// Objects in the order given, each number's table entry at its last
// definition: a writer that lets one number be defined twice.
std::string base_pdf(const BaseShape& shape) {
    // A vector and not a map, so that one object number can be emitted twice in body order.
    std::vector<std::pair<int, std::string>> objects;
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
    std::string annots;
    if (shape.fields) {
        catalog += " /AcroForm << /Fields [20 0 R 21 0 R] /DA (/Helv 0 Tf 0 g) >>";
        annots = " /Annots [20 0 R 21 0 R]";
    }
    objects.emplace_back(1, catalog + " >>");
    objects.emplace_back(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    objects.emplace_back(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    objects.emplace_back(4, "<< /Title (Verifier fixture) /Producer (quillora tests) >>");
    objects.emplace_back(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 11 0 R"
                             " /Resources << /Font << /F1 3 0 R >> >>" + annots + " >>");
    // The shadow goes first, so the later signed-text definition is the one whose offset ends up
    // in the table.
    if (shape.shadow)
        objects.emplace_back(11, stream_object(page_text(ALTERED_TEXT)));
    objects.emplace_back(11, stream_object(page_text(SIGNED_TEXT)));
    if (shape.fields) {
        objects.emplace_back(20, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Author) /Rect [50 450 250 510]"
                                 " /F 4 /P 10 0 R >>");
        objects.emplace_back(21, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [320 450 520 510]"
                                 " /F 4 /P 10 0 R >>");
    }

    // Not write_classic(): the shadow attack needs two definitions of one
    // object in the body, the table naming the later one.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Assigning again for a repeated number keeps the later offset, and the map keeps the numbers
    // sorted for the table.
    std::map<int, std::size_t> offsets;
    for (const auto& [number, body] : objects) {
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    // One past the highest object number: objects 1-4, 10 and 11 give /Size 12; with the fields
    // (20 and 21) it is 22.
    const int size = offsets.rbegin()->first + 1;
    const std::size_t xref = out.size();
    // One subsection covering 0..size-1; entry 0 is the free-list head with generation 65535.
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
    for (int n = 1; n < size; ++n) {
        char entry[32];
        // Every entry comes to exactly 20 bytes (10 digits, space, 5 digits, space, type, CR LF);
        // numbers with no object, such as 5-9, become free entries.
        if (offsets.count(n))
            std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offsets[n]);
        else
            std::snprintf(entry, sizeof entry, "0000000000 00001 f\r\n");
        out += entry;
    }
    // The table starts at `xref`, so startxref gives that byte offset of the "xref" keyword.
    out += "trailer\n<< /Size " + std::to_string(size) +
           " /Root 1 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>] >>\n"
           "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// ---------------------------------------------------------------------------
// Reading a signed file back: just enough structure to write the attacks.

struct OpenPdf {
    // QPDF parses the member copy, so the caller's string may go away once construction is done.
    explicit OpenPdf(const std::string& bytes) : bytes_(bytes) {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("fixture", bytes_.data(), bytes_.size());
    }
    // Declared before `pdf`, so it is built before QPDF reads it and destroyed after QPDF is gone.
    std::string bytes_; // QPDF reads from here
    QPDF pdf;
};

struct SignatureAt {
    QPDFObjectHandle field; // the terminal field (merged with its widget)
    QPDFObjectHandle value; // its signature dictionary
    // The four /ByteRange numbers as given: offset and length of the first signed part, then
    // offset and length of the second.
    std::array<std::size_t, 4> range{};
};

// Looks only at the top-level entries of /AcroForm /Fields, in array order, and skips any field
// that has no signature value with a /ByteRange array; a file without /Fields yields an empty
// list.
std::vector<SignatureAt> signatures(QPDF& pdf) {
    std::vector<SignatureAt> found;
    QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    if (!fields.isArray())
        return found;
    for (auto& field : fields.aitems()) {
        QPDFObjectHandle v = field.getKey("/V");
        if (field.getKey("/FT").isNameAndEquals("/Sig") && v.isDictionary() && v.getKey("/ByteRange").isArray()) {
            SignatureAt s{field, v, {}};
            for (int i = 0; i < 4; ++i)
                s.range[static_cast<std::size_t>(i)] =
                    static_cast<std::size_t>(v.getKey("/ByteRange").getArrayItem(i).getIntValue());
            found.push_back(s);
        }
    }
    return found;
}

// A dictionary as PDF text, with some keys replaced (an empty value drops
// the key) or added; indirect values stay references.
std::string dict_text(QPDFObjectHandle dict, const std::map<std::string, std::string>& overrides) {
    std::string out = "<<";
    for (const auto& key : dict.getKeys()) {
        // An override with an empty string removes the key; a non-empty one replaces the key's
        // value text in place.
        auto o = overrides.find(key);
        if (o == overrides.end())
            out += " " + key + " " + dict.getKey(key).unparse();
        else if (!o->second.empty())
            out += " " + key + " " + o->second;
    }
    // Overrides for keys the dictionary lacks go after the existing keys; empty ones are ignored
    // here as well.
    for (const auto& [key, value] : overrides)
        if (!dict.hasKey(key) && !value.empty())
            out += " " + key + " " + value;
    return out + " >>";
}

// An array as PDF text without the items that are `drop` and with `add` at the end.
std::string array_text(QPDFObjectHandle array, QPDFObjGen drop, const std::string& add = "") {
    std::string out = "[";
    // With the default QPDFObjGen() (object 0) nothing is dropped, because no indirect object has
    // number 0.
    for (auto& item : array.aitems())
        if (!(item.isIndirect() && item.getObjGen() == drop))
            out += item.unparse() + " ";
    return out + add + "]";
}

QPDFObjectHandle first_page(QPDF& pdf) { return pdf.getAllPages().at(0); }

std::string ref(int number) { return std::to_string(number) + " 0 R"; }

// The latest trailer's /Size, which is the lowest object number an update can add without
// clashing.
int next_free_number(QPDF& pdf) { return static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue()); }

// Rewrites of `owner`'s array `key`: the array object itself when it is
// indirect, else `owner`. Adds the rewrite to `objects`.
void rewrite_array(QPDFObjectHandle owner, const std::string& key, QPDFObjGen drop, const std::string& add,
                   std::map<int, std::string>& objects) {
    QPDFObjectHandle array = owner.getKey(key);
    // If `owner` has no such array, the result is a one-item array holding only `add`.
    const std::string text = array.isArray() ? array_text(array, drop, add) : "[" + add + "]";
    // In the other branch `owner` itself is replaced, so it must be an indirect object, as pages
    // and the catalog are.
    if (array.isIndirect())
        objects[array.getObjectID()] = text;
    else
        objects[owner.getObjectID()] = dict_text(owner, {{key, text}});
}

// ---------------------------------------------------------------------------
// Signing

const quillora::SignaturePosition BOX{0, 100, 100};

void sign_with(const quillora::PDFSigner& signer, const fs::path& in, const fs::path& out,
               quillora::SignaturePosition where = BOX, bool lock = false) {
    // Filled by the signer on failure; its message goes into the exception so a broken fixture
    // names its file.
    quillora::SigningFailure failure;
    if (!signer.sign_with_visible_signature(in, out, where, std::nullopt, {}, lock, &failure))
        throw std::runtime_error("fixture " + out.filename().string() + " not signed: " + failure.message);
}

const pdfsign::StampStyle STAMP{"Signed by %(signer)s\nat %(ts)s", {}};

// Through the library, for what PDFSigner does not offer (P=2).
void sign_field_with_library(const fs::path& in, const fs::path& out, const std::string& field, bool certify_p2) {
    // Signs the existing named field instead of creating a new one.
    pdfsign::PdfDocument doc(in);
    doc.use_signature_field(field);
    pdfsign::SignatureMetadata m;
    m.field_name = field;
    m.reason = "Author";
    m.certify = certify_p2;
    // Always set to 2; `certify_p2` decides whether the signature is a certification one that
    // carries those permissions.
    m.docmdp_permissions = 2;
    doc.sign(m, load_credential(verify_fixture_pki()), {}, STAMP, out);
}

// `pdf` with the CMS of its signature `sig` replaced by one `openssl cms`
// makes over the same bytes with `cert` (whose key is the test PKI's): for
// signers the engine refuses to sign with.
std::string resigned(const std::string& pdf, const SignatureAt& sig, const fs::path& cert, const fs::path& work) {
    // The certificate comes from issue_certificate for the test PKI's signing key, so pki.key_pem
    // can sign with it.
    const TestPki& pki = verify_fixture_pki();
    const auto [a, b, c, d] = sig.range;
    // The signed bytes are the two byte ranges joined, which means everything except the /Contents
    // hex string.
    write_file(work / "tbs.bin", pdf.substr(a, b) + pdf.substr(c, d));
    run_openssl(work, "cms -sign -binary -nosmimecap -cades -md sha256 -in tbs.bin -signer " + q(cert) +
                          " -inkey " + q(pki.key_pem) + " -certfile " + q(pki.chain_pem) +
                          " -outform DER -out resigned.der");
    const std::string der = read_file(work / "resigned.der");
    // Offset b is the '<' and c is just past the '>', so the hex digits fill c-b-2 bytes; for
    // b=1000 and c=17386 that gives 16384 digits, room for 8192 DER bytes.
    const std::size_t room = c - b - 2;
    if (der.size() * 2 > room)
        throw std::runtime_error("the new CMS does not fit the reserved /Contents");
    static const char* HEX = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char ch : der) {
        hex += HEX[ch >> 4];
        hex += HEX[ch & 15];
    }
    // Trailing zeros pad the string to its reserved size, so no offset in the file moves and the
    // byte range stays valid.
    hex.resize(room, '0');
    std::string out = pdf;
    // Starts just after the '<' and overwrites exactly the old digits.
    out.replace(b + 1, room, hex);
    return out;
}

// ---------------------------------------------------------------------------
// Attacks on a signed file

std::string flip_signed_byte(const std::string& pdf) {
    std::string out = pdf;
    // Offset 4 in the signed text is the first digit of the amount; the length stays the same, so
    // the structure is intact and only the digest should fail.
    const std::size_t at = out.find(SIGNED_TEXT);
    out[at + 4] = '9'; // "Pay 900 EUR to Alice"
    return out;
}

std::string replace_content(const std::string& pdf) {
    OpenPdf doc(pdf);
    // The page's current content object is given a new definition in an update after the
    // signature.
    const int content = first_page(doc.pdf).getKey("/Contents").getObjectID();
    return append_objects_update(pdf, {{content, stream_object(page_text(ALTERED_TEXT))}});
}

std::string add_annotation(const std::string& pdf) {
    OpenPdf doc(pdf);
    QPDFObjectHandle page = first_page(doc.pdf);
    // The new annotation takes the next free number; rewrite_array appends it to the page's
    // /Annots or gives the page a new array.
    const int annot = next_free_number(doc.pdf);
    std::map<int, std::string> objects;
    objects[annot] = "<< /Type /Annot /Subtype /Text /Rect [72 680 92 700] /Contents (" + std::string(ALTERED_TEXT) +
                     ") /Open true /F 4 /P " + ref(page.getObjectID()) + " >>";
    rewrite_array(page, "/Annots", QPDFObjGen(), ref(annot), objects);
    return append_objects_update(pdf, objects);
}

// Only a table and a trailer: object 11 moved to its unused first definition.
std::string repoint_to_shadow(const std::string& pdf) {
    OpenPdf doc(pdf);
    // The first match is the shadow, because base_pdf writes it ahead of the signed definition.
    const std::size_t shadow = pdf.find("11 0 obj\n");
    const std::size_t sx = pdf.rfind("startxref");
    // Skips the 9 characters of "startxref"; stoull skips the following newline and reads the
    // previous table's offset for /Prev.
    const std::string prev = std::to_string(std::stoull(pdf.substr(sx + 9)));
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", shadow);
    const std::size_t xref = pdf.size();
    // The new section has a single entry for object 11 and keeps /Root and /ID; every other object
    // is still resolved through /Prev.
    return pdf + "xref\n11 1\n" + entry + "trailer\n<< /Size " + std::to_string(next_free_number(doc.pdf)) +
           " /Root " + doc.pdf.getTrailer().getKey("/Root").unparse() + " /ID " +
           doc.pdf.getTrailer().getKey("/ID").unparse() + " /Prev " + prev + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

std::string wrap_signature(const std::string& pdf) {
    OpenPdf doc(pdf);
    // The original signature dictionary and its /Contents stay in place inside the signed range.
    const SignatureAt sig = signatures(doc.pdf).at(0);
    const int copy = next_free_number(doc.pdf);
    const int content = first_page(doc.pdf).getKey("/Contents").getObjectID();
    std::map<int, std::string> objects;
    // A copy of the dictionary, including its /ByteRange and /Contents text, under a new object
    // number outside the signed bytes.
    objects[copy] = dict_text(sig.value, {});
    // The field now points at the copy, and the same update swaps in the forged page content.
    objects[sig.field.getObjectID()] = dict_text(sig.field, {{"/V", ref(copy)}});
    objects[content] = stream_object(page_text(ALTERED_TEXT));
    return append_objects_update(pdf, objects);
}

std::string blank_byte_range(const std::string& pdf) {
    std::string out = pdf;
    // The last /ByteRange in the file, which is the only signature's in "bb".
    const std::size_t at = out.rfind("/ByteRange");
    const std::size_t end = out.find(']', at);
    // Blanked with the same number of spaces, so every later offset and the table stay correct.
    out.replace(at, end + 1 - at, std::string(end + 1 - at, ' '));
    return out;
}

std::string strip_signature(const std::string& pdf) {
    OpenPdf doc(pdf);
    const SignatureAt sig = signatures(doc.pdf).at(0);
    std::map<int, std::string> objects;
    QPDFObjectHandle root = doc.pdf.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    // Three layouts: an indirect /AcroForm is rewritten through rewrite_array; an indirect /Fields
    // array is rewritten on its own; with both direct, the catalog is rewritten with a new
    // /AcroForm.
    if (form.isIndirect()) {
        rewrite_array(form, "/Fields", sig.field.getObjGen(), "", objects);
    } else {
        QPDFObjectHandle fields = form.getKey("/Fields");
        if (fields.isIndirect())
            objects[fields.getObjectID()] = array_text(fields, sig.field.getObjGen());
        else
            objects[root.getObjectID()] =
                dict_text(root, {{"/AcroForm", dict_text(form, {{"/Fields", array_text(fields, sig.field.getObjGen())}})}});
    }
    // The field is merged with its widget, so it is the same object to drop from each page's
    // /Annots.
    for (QPDFObjectHandle page : doc.pdf.getAllPages())
        if (page.getKey("/Annots").isArray())
            rewrite_array(page, "/Annots", sig.field.getObjGen(), "", objects);
    return append_objects_update(pdf, objects);
}

// A DSS with `certs` and `crls` (DER) in an update of its own, as a signer
// adding validation data would write it.
std::string add_dss(const std::string& pdf, const std::vector<std::string>& certs,
                    const std::vector<std::string>& crls) {
    OpenPdf doc(pdf);
    // Numbers run in a block: with /Size 30, the DSS is 30, three certificates are 31-33 and two
    // CRLs 34-35.
    int next = next_free_number(doc.pdf);
    std::map<int, std::string> objects;
    const int dss = next++;
    // Captures `next` by reference, so each stream takes the next number and the CRL streams
    // follow the certificate streams.
    auto streams = [&](const std::vector<std::string>& items) {
        std::string array = "[";
        for (const auto& item : items) {
            objects[next] = stream_object(item);
            array += ref(next++) + " ";
        }
        return array + "]";
    };
    const std::string cert_array = streams(certs);
    const std::string crl_array = streams(crls);
    objects[dss] = "<< /Type /DSS /Certs " + cert_array + " /CRLs " + crl_array + " >>";
    QPDFObjectHandle root = doc.pdf.getRoot();
    // The catalog is rewritten with /DSS pointing at the new dictionary, and all its other keys
    // are kept.
    objects[root.getObjectID()] = dict_text(root, {{"/DSS", ref(dss)}});
    return append_objects_update(pdf, objects);
}

std::string der_certificate(const fs::path& pem, const fs::path& work) {
    // Named after the PEM file, so two inputs with the same file name would overwrite each other's
    // output in `work`.
    const fs::path out = work / (pem.filename().string() + ".der");
    run_openssl(work, "x509 -in " + q(pem) + " -outform DER -out " + q(out));
    return read_file(out);
}

std::string der_crl(const fs::path& pem, const fs::path& work) {
    const fs::path out = work / (pem.filename().string() + ".der");
    run_openssl(work, "crl -in " + q(pem) + " -outform DER -out " + q(out));
    return read_file(out);
}

// An NSS database holding the test PKI's identity, for pdfsig; returns
// "sql:DIR" and the identity's nickname.
std::pair<std::string, std::string> nss_signer(const fs::path& dir) {
    fs::create_directories(dir);
    const std::string db = "sql:" + dir.string();
    const TestPki& pki = verify_fixture_pki();
    // An empty-password database, so the later pdfsig commands need no password.
    CommandResult r = run_command("certutil -N -d " + shell_quote(db) + " --empty-password");
    if (r.exit_code != 0)
        throw std::runtime_error("certutil -N: " + r.err);
    // Imports the test identity's key and certificate from the PKCS#12 file.
    r = run_command("pk12util -i " + q(pki.p12) + " -d " + shell_quote(db) + " -W " + shell_quote(pki.password));
    if (r.exit_code != 0)
        throw std::runtime_error("pk12util: " + r.out + r.err);
    r = run_command("pdfsig -nssdir " + shell_quote(db) + " -list-nicks");
    // "Certificate nicknames available:\nNICK\n"
    const std::size_t colon = r.out.find(":\n");
    // pdfsig's exit code is not checked; a listing without the expected header is what counts as
    // failure.
    if (colon == std::string::npos)
        throw std::runtime_error("pdfsig -list-nicks: " + r.out + r.err);
    // The nickname is the first line after the header.
    std::string nick = r.out.substr(colon + 2);
    nick = nick.substr(0, nick.find('\n'));
    return {db, nick};
}

void pdfsig_sign(const std::pair<std::string, std::string>& nss, const fs::path& in, const fs::path& out,
                 const std::string& field) {
    const CommandResult r = run_command("pdfsig -add-signature -nssdir " + shell_quote(nss.first) + " -nick " +
                                        shell_quote(nss.second) + " -digest SHA256 -new-signature-field-name " +
                                        shell_quote(field) + " " + q(in) + " " + q(out));
    // Success is judged by the output file existing, not by the exit code.
    if (!fs::exists(out))
        throw std::runtime_error("pdfsig -add-signature: " + r.out + r.err);
}

} // namespace

// An RSA 2048 signer whose trust anchors verify_fixture_anchors reports.
const TestPki& verify_fixture_pki() { return test_pki(KeyType::Rsa2048, "Test Signer"); }

VerifyFixtureAnchors verify_fixture_anchors(bool long_term) {
    VerifyFixtureAnchors a;
    a.test_root = verify_fixture_pki().root_cert;
    a.test_intermediate = verify_fixture_pki().intermediate_cert;
    a.tsa_root = tsa_pki().ca_cert;
    // Only set when long-term fixtures are made, since the LTV root belongs to ltv_services.
    if (long_term)
        a.ltv_root = ltv_services().file("root.pem");
    return a;
}

std::map<std::string, fs::path> make_verify_fixtures(const fs::path& dir) {
    return make_verify_fixtures(dir, VerifyFixtureOptions{});
}

std::map<std::string, fs::path> make_verify_fixtures(const fs::path& dir, const VerifyFixtureOptions& options) {
    fs::create_directories(dir);
    const fs::path work = dir / "work";
    fs::create_directories(work);
    std::map<std::string, fs::path> files;
    // Used for fixtures made as bytes here; files signed straight into `dir` are added to `files`
    // by hand.
    auto put = [&](const std::string& name, const std::string& bytes) {
        files[name] = write_pdf(dir / (name + ".pdf"), bytes);
    };
    auto path_of = [&](const std::string& name) { return dir / (name + ".pdf"); };

    const TestPki& pki = verify_fixture_pki();
    // The engine signer used for every engine-made fixture, and for "shadowed-bb".
    const quillora::PDFSigner signer(pki.p12, std::nullopt, pki.password);
    const fs::path plain = write_pdf(work / "plain.pdf", base_pdf({}));
    const fs::path form = write_pdf(work / "form.pdf", base_pdf({true, false}));
    const fs::path shadowed = write_pdf(work / "shadowed.pdf", base_pdf({false, true}));

    // Our own outputs.
    sign_with(signer, plain, path_of("bb"));
    // "bb" must exist before the attacks section below, which reads it.
    files["bb"] = path_of("bb");
    // The `true` argument is passed to the signer as `lock`; the attacks section adds an
    // annotation to this file, and "p1_then_approval" signs it again.
    sign_with(signer, plain, path_of("locked"), BOX, true);
    files["locked"] = path_of("locked");
    {
        quillora::SignaturePosition field;
        field.field_name = "Approval";
        sign_with(signer, form, path_of("into_field"), field);
        files["into_field"] = path_of("into_field");
        // A certification signature with P=2 in the Author field, which the next two fixtures sign
        // over, once into the Approval field and once into a new field.
        sign_field_with_library(form, work / "p2.pdf", "Author", true);
        sign_with(signer, work / "p2.pdf", path_of("p2_then_field"), field);
        files["p2_then_field"] = path_of("p2_then_field");
        sign_with(signer, work / "p2.pdf", path_of("p2_new_visible_field"), {0, 100, 600});
        files["p2_new_visible_field"] = path_of("p2_new_visible_field");
    }
    if (options.time_stamp) {
        // The server lives only inside this block; signing must finish before it is destroyed.
        const TsaServer tsa;
        const quillora::PDFSigner stamped(pki.p12, std::nullopt, pki.password, tsa.url());
        sign_with(stamped, plain, path_of("bt"));
        files["bt"] = path_of("bt");
    }
    if (options.long_term) {
        LtvServices& ltv = ltv_services();
        // Resets the shared LTV services before they are used for signing here.
        ltv.reset();
        for (auto [name, level] : {std::pair{"blt", quillora::PDFSigner::LongTerm::ValidationData},
                                   std::pair{"blta", quillora::PDFSigner::LongTerm::ArchiveTimestamp}}) {
            // Two passes over one plain file, giving "blt" with validation data and "blta" with
            // the archive time stamp.
            quillora::PDFSigner long_term(ltv.file("signer.p12"), std::nullopt, "secret", ltv.tsa_url());
            long_term.set_long_term(level);
            sign_with(long_term, plain, path_of(name));
            files[name] = path_of(name);
        }
        // The engine refuses a revoked signer only when it fetches validation
        // data; a plain signature, then a store as a later signer's would be.
        // With its chain, so the file alone leads to the responder's issuer.
        run_openssl(work, "pkcs12 -export -inkey " + q(ltv.file("revoked.key")) + " -in " + q(ltv.file("revoked.pem")) +
                              " -certfile " + q(ltv.file("tsa-chain.pem")) + " -passout pass:secret -out revoked.p12");
        // A plain signature with the revoked certificate; add_dss then attaches its chain and the
        // CRLs as a separate update.
        const quillora::PDFSigner revoked(work / "revoked.p12", std::nullopt, "secret");
        sign_with(revoked, plain, work / "revoked-bb.pdf");
        put("revoked", add_dss(read_file(work / "revoked-bb.pdf"),
                               {der_certificate(ltv.file("revoked.pem"), work),
                                der_certificate(ltv.file("int.pem"), work),
                                der_certificate(ltv.file("root.pem"), work)},
                               {der_crl(ltv.file("int.crl.pem"), work), der_crl(ltv.file("root.crl.pem"), work)}));
    }
    // Skipped when SoftHSM is not available, so "token" may be missing from the returned map.
    if (options.token && SoftHsmTokens::available()) {
        SoftHsmTokens tokens;
        const std::string pin = "123456";
        tokens.add_token("Verify Card", pin);
        tokens.add_identity("Verify Card", pin, pki.key_pem, pki.cert_pem, "01", "Signer");
        tokens.add_certificate("Verify Card", pin, pki.intermediate_cert, "a1", "Intermediate");
        // Selects the token by label and the key by id 01, the id given to the identity above.
        const quillora::PDFSigner card("pkcs11:token=Verify%20Card;id=%01", std::nullopt, pin, std::nullopt, "en",
                                       {SoftHsmTokens::module()});
        sign_with(card, plain, path_of("token"));
        files["token"] = path_of("token");
    }

    // Attacks and faults.
    const std::string bb = read_file(path_of("bb"));
    // Each attack reads its input's bytes and writes the tampered result under its own name.
    put("flipped", flip_signed_byte(bb));
    put("content_update", replace_content(bb));
    put("p1_annot", add_annotation(read_file(path_of("locked"))));
    // The shadow attack needs a signed copy of the base that has the extra definition of object
    // 11.
    sign_with(signer, shadowed, work / "shadowed-bb.pdf");
    put("shadow_repoint", repoint_to_shadow(read_file(work / "shadowed-bb.pdf")));
    put("wrapped_sigdict", wrap_signature(bb));
    put("no_byterange", blank_byte_range(bb));
    put("stripped", strip_signature(bb));
    {
        OpenPdf doc(bb);
        const SignatureAt sig = signatures(doc.pdf).at(0);
        // Expired runs from 400 days ago to yesterday; not-yet-valid from a year ahead to ten
        // years ahead.
        const std::time_t now = std::time(nullptr);
        const std::time_t day = 24 * 3600;
        CertificateRequest expired;
        expired.common_name = "Expired Signer";
        expired.start_date = openssl_ca_date(now - 400 * day);
        expired.end_date = openssl_ca_date(now - day);
        CertificateRequest early;
        early.common_name = "Not Yet Valid Signer";
        early.start_date = openssl_ca_date(now + 365 * day);
        early.end_date = openssl_ca_date(now + 3650 * day);
        CertificateRequest docsign;
        docsign.common_name = "Document Signing Signer";
        // Adds one extended-key-usage line after the default extension lines.
        docsign.extensions += "extendedKeyUsage = 1.3.6.1.5.5.7.3.36\n";
        // Each case re-signs the bytes of "bb" with a new certificate, reusing its byte range and
        // its reserved /Contents.
        for (const auto& [name, request] : {std::pair{"expired", expired}, std::pair{"not_yet_valid", early},
                                            std::pair{"docsign_eku", docsign}})
            put(name, resigned(bb, sig, issue_certificate(pki, work, request), work));
    }

    if (options.other_signers) {
        // pdfsig signs from an NSS database, so the test identity is imported there first.
        const auto nss = nss_signer(work / "nss");
        pdfsig_sign(nss, plain, path_of("pdfsig"), "Other");
        files["pdfsig"] = path_of("pdfsig");
        pdfsig_sign(nss, path_of("locked"), path_of("p1_then_approval"), "Other");
        files["p1_then_approval"] = path_of("p1_then_approval");
        // mutool signs an existing field, named by its object number.
        const CommandResult r = run_command("mutool sign -s " + q(pki.p12) + " -P " + shell_quote(pki.password) +
                                            " -o " + q(path_of("mutool")) + " " + q(form) + " 21");
        // Needs a zero exit code and the output file both, before the fixture is listed.
        if (r.exit_code != 0 || !fs::exists(path_of("mutool")))
            throw std::runtime_error("mutool sign: " + r.out + r.err);
        files["mutool"] = path_of("mutool");
    }
    // The keys are fixture names, and each path is `dir`/NAME.pdf.
    return files;
}

} // namespace testsupport
