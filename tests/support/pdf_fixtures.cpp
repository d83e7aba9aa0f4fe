/*
 * Builds test PDFs as byte strings: a writer for classic cross-reference tables, a generator
 * driven by PdfShape, a hybrid-reference file, a filled form, incremental updates and deliberate
 * damage. It wraps qpdf to restructure and encrypt files. It also judges signed output with
 * pdfsig, mutool, qpdf and openssl cms, renders pages and extracts positioned words. Bytes usually
 * go through write_classic, then write_pdf, then optionally qpdf, then the oracles. The appending
 * and damaging helpers find the last startxref and /Size by text search, so they expect their
 * input to end in a plain trailer.
 */
#include "pdf_fixtures.h"

#include "test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// One fixed /ID pair. It goes into make_pdf output when with_id is set, into the hybrid and
// filled-form files, and into every trailer the update helpers append, so a file and its updates
// carry the same identifier.
const char* ID = "[<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]";

// dict_entries is pasted directly after "<<". /Length counts only the data, not the newlines that
// surround it before stream ends.
std::string stream(const std::string& dict_entries, const std::string& data) {
    return "<<" + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}


// Writes each value with %g and a trailing blank, then turns the final blank into the closing
// bracket. Example: {0, 0, 595.5, 842} becomes "[0 0 595.5 842]". The array always has four
// values, so there is always a blank to replace.
std::string box(const std::array<double, 4>& b) {
    std::string s = "[";
    for (double v : b) {
        char num[32];
        std::snprintf(num, sizeof num, "%g ", v);
        s += num;
    }
    s.back() = ']';
    return s;
}

std::string page_content(int i) {
    return "BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i) + ") Tj ET";
}

} // namespace

std::string write_classic(const std::map<int, std::string>& objects, const std::string& trailer_extra,
                          bool final_newline) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::size_t> offsets;
    // std::map yields objects in ascending number order. Each offset is recorded just before the
    // object's header, which is where a cross-reference entry must point.
    for (const auto& [num, body] : objects) {
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    // The map must not be empty. /Size is one past the highest object number; for objects {1, 2,
    // 3, 4, 10, 11} it is 12.
    const int size = objects.rbegin()->first + 1;
    const std::size_t xref = out.size();
    // Each entry is written as ten digits, a blank, five digits, a blank and a two-byte end of
    // line, which keeps every entry 20 bytes long as the classic table format requires.
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
    for (int n = 1; n < size; ++n) {
        char entry[32];
        // Numbers missing from the map, such as 5 to 9 in the example above, become free entries
        // with generation 1.
        if (offsets.count(n))
            std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offsets[n]);
        else
            std::snprintf(entry, sizeof entry, "0000000000 00001 f\r\n");
        out += entry;
    }
    // trailer_extra is inserted inside the trailer dictionary, so it must start with a blank.
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R" + trailer_extra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF";
    // Without the final newline the file ends right after %%EOF. The append helpers add a newline
    // before writing their update.
    if (final_newline)
        out += "\n";
    return out;
}

std::string make_pdf(const PdfShape& spec_in) {
    PdfShape shape = spec_in;
    // A signature field needs an AcroForm whose /Fields lists it, so an absent AcroForm is raised
    // to a direct one.
    if (shape.empty_signature_field && shape.acroform == AcroFormShape::Absent)
        shape.acroform = AcroFormShape::Direct;

    // 1 catalog, 2 pages, 3 font, 4 info, 10.. pages (page, content),
    // 50.. form and annotation objects.
    std::map<int, std::string> o;
    std::string kids;
    std::string geometry;
    if (shape.crop_box)
        geometry += " /CropBox " + box(*shape.crop_box);
    if (shape.rotate != 0)
        geometry += " /Rotate " + std::to_string(shape.rotate);
    // Page i takes object 10 + 2i and its content takes the next number. With three pages that
    // gives 10/11, 12/13 and 14/15, all below the form objects, which start at 50.
    for (int i = 0; i < shape.pages; ++i) {
        const int page = 10 + 2 * i, content = page + 1;
        kids += std::to_string(page) + " 0 R ";
        std::string annots;
        // Only the first page gets annotations, and the empty signature widget names that page
        // (10) as its /P.
        if (i == 0) {
            std::vector<std::string> items;
            if (shape.annots != AnnotsShape::Absent) {
                o[53] = "<< /Type /Annot /Subtype /Square /Rect [300 600 400 700] /C [1 0 0] /F 4 >>";
                // A direct annotation dictionary too, so the rewritten array
                // must carry it over as it is.
                items.push_back("53 0 R");
                items.push_back("<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /Contents (note) >>");
            }
            if (shape.empty_signature_field)
                items.push_back("54 0 R");
            // In Indirect mode the array itself is object 52 and the page refers to it. Otherwise
            // an array is written inline, and only when it has at least one item.
            if (shape.annots == AnnotsShape::Indirect) {
                std::string arr = "[";
                for (const auto& it : items)
                    arr += it + " ";
                o[52] = arr + "]";
                annots = " /Annots 52 0 R";
            } else if (!items.empty()) {
                annots = " /Annots [";
                for (const auto& it : items)
                    annots += it + " ";
                annots += "]";
            }
        }
        o[page] = "<< /Type /Page /Parent 2 0 R /MediaBox " + box(shape.media_box) + " /Contents " +
                  std::to_string(content) + " 0 R /Resources << /Font << /F1 3 0 R >> >>" + annots +
                  (shape.inherit_geometry ? std::string() : geometry) + " >>";
        // Page numbers in the content text start at 1.
        o[content] = stream("", page_content(i + 1));
    }
    o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(shape.pages) +
           (shape.inherit_geometry ? geometry : std::string()) + " >>";
    o[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    o[4] = "<< /Title (Fixture) /Producer (quillora tests) >>";

    std::string fields = shape.empty_signature_field ? "[54 0 R]" : "[]";
    if (shape.empty_signature_field)
        o[54] = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty1) /Rect [0 0 0 0] /F 132 /P 10 0 R >>";
    // Three states: an unset optional writes no key, and otherwise the key is written as true or
    // false.
    const std::string na = !shape.need_appearances ? ""
                           : *shape.need_appearances ? " /NeedAppearances true"
                                                    : " /NeedAppearances false";
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
    switch (shape.acroform) {
    case AcroFormShape::Absent:
        break;
    case AcroFormShape::Direct:
        catalog += " /AcroForm << /Fields " + fields + " /DA (/Helv 0 Tf 0 g)" + na + " >>";
        break;
    case AcroFormShape::Indirect:
        o[50] = "<< /Fields " + fields + " /DA (/Helv 0 Tf 0 g)" + na + " >>";
        catalog += " /AcroForm 50 0 R";
        break;
    // Here even the /Fields array is its own object (51), so a reader must resolve two
    // indirections to reach the field list.
    case AcroFormShape::IndirectFields:
        o[51] = fields;
        o[50] = "<< /Fields 51 0 R /DA (/Helv 0 Tf 0 g) /SigFlags 3" + na + " >>";
        catalog += " /AcroForm 50 0 R";
        break;
    }
    o[1] = catalog + " >>";
    return write_classic(o, std::string(" /Info 4 0 R") + (shape.with_id ? std::string(" /ID ") + ID : ""),
                         !shape.no_final_newline);
}

// Builds a hybrid-reference file. The classic table lists the page object 4 as free, and only the
// cross-reference stream named by the trailer's /XRefStm says that 4 lives in object stream 6. A
// reader that ignores /XRefStm cannot find the page.
std::string make_hybrid_pdf() {
    // 1 catalog, 2 pages, 3 font, 4 page (in object stream 6), 5 content,
    // 6 object stream, 7 xref stream.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::size_t> off;
    auto add = [&](int n, const std::string& body) {
        off[n] = out.size();
        out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    add(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    add(5, stream("", page_content(1)));
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R /Resources << /Font << /F1 3 0 R >> >> >>";
    // The object stream header pairs object number 4 with offset 0. /First is that header's
    // length, so the page body starts right after it.
    const std::string header = "4 0 ";
    add(6, stream(" /Type /ObjStm /N 1 /First " + std::to_string(header.size()), header + page));
    // The xref stream: only object 4, compressed in object stream 6.
    std::string data;
    // The three pieces fill the 1-, 4- and 2-byte field widths that /W [1 4 2] declares, one
    // 7-byte entry for the single object in /Index [4 1].
    data += '\x02';
    data += std::string("\x00\x00\x00\x06", 4);
    data += std::string("\x00\x00", 2);
    // Taken before add(7, ...) so that /XRefStm points at object 7's header line.
    const std::size_t xrefstm = out.size();
    add(7, stream(" /Type /XRef /Size 8 /Index [4 1] /W [1 4 2]", data));
    const std::size_t xref = out.size();
    out += "xref\n0 8\n0000000000 65535 f\r\n";
    // Objects 1 to 3 and 5 to 7 get in-use entries. Object 4 was never passed to add, so it is
    // written as free.
    for (int n = 1; n < 8; ++n) {
        char entry[32];
        if (off.count(n))
            std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", off[n]);
        else
            std::snprintf(entry, sizeof entry, "0000000000 00001 f\r\n");
        out += entry;
    }
    out += "trailer\n<< /Size 8 /Root 1 0 R /XRefStm " + std::to_string(xrefstm) + " /ID " + ID +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string append_info_update(const std::string& pdf) {
    // std::stoull skips the newline after "startxref" and reads the offset of the newest table,
    // which becomes /Prev. The input must contain startxref followed by a number, or stoull
    // throws.
    const std::size_t sx = pdf.rfind("startxref");
    const std::string prev = std::to_string(std::stoull(pdf.substr(sx + 9)));
    // Size comes from the last trailer.
    const std::size_t size_at = pdf.rfind("/Size ");
    const int size = std::stoi(pdf.substr(size_at + 6));
    std::string out = pdf;
    // Keeps the new object off the %%EOF line when the input was written without a final newline.
    if (out.back() != '\n')
        out += '\n';
    // The update rewrites only object 4, the /Info dictionary; its new offset goes into a
    // one-entry subsection that starts at 4.
    const std::size_t info = out.size();
    out += "4 0 obj\n<< /Title (Fixture, updated) /Producer (quillora tests) >>\nendobj\n";
    const std::size_t xref = out.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", info);
    out += std::string("xref\n4 1\n") + entry;
    // /Size is copied unchanged because no new object number is added, and /Prev links this table
    // to the one before it.
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Info 4 0 R /ID " + ID +
           " /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Produces a form whose stored appearances do not show the values in /V. The name parameter only
// chooses how the Name field's appearance is broken; the other appearances are fixed.
std::string make_filled_form_pdf(StoredAppearance name) {
    // Stored appearances are empty (or, for the box, show it unticked):
    // only a viewer that draws the fields itself shows their values.
    const std::string empty_ap = "/Type /XObject /Subtype /Form /BBox [0 0 200 24] /Resources << >>";
    std::map<int, std::string> o;
    o[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 21 0 R 22 0 R] "
           "/NeedAppearances true /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >> >>";
    o[2] = "<< /Type /Pages /Kids [10 0 R] /Count 1 >>";
    o[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    o[10] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 11 0 R "
            "/Resources << /Font << /F1 3 0 R >> >> /Annots [20 0 R 21 0 R 22 0 R] >>";
    o[11] = stream("", "BT /F1 12 Tf 72 780 Td (Filled form) Tj ET");
    o[20] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Jan Novak) /DA (/Helv 14 Tf 0 g) "
            "/Rect [100 700 300 724] /F 4 /P 10 0 R /AP << /N 30 0 R >> >>";
    o[21] = "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (Choice) /Opt [(One) (Two) (Three)] "
            "/V (Two) /DA (/Helv 14 Tf 0 g) /Rect [100 600 300 624] /F 4 /P 10 0 R /AP << /N 31 0 R >> >>";
    // /V says the box is ticked while /AS selects the Off appearance, so a viewer that uses the
    // stored look shows it unticked.
    o[22] = "<< /Type /Annot /Subtype /Widget /FT /Btn /T (Agree) /V /Yes /AS /Off "
            "/Rect [100 500 124 524] /F 4 /P 10 0 R /MK << /CA (4) >> "
            "/AP << /N << /Yes 32 0 R /Off 33 0 R >> >> >>";
    // Without resources of its own: the drawn value must bring its font.
    switch (name) {
    case StoredAppearance::Empty:
        // The three cases differ only in the Name appearance: an empty but well-formed form, one
        // without the /BBox, and one whose data cannot be decoded by the filter it names.
        o[30] = stream("/Type /XObject /Subtype /Form /BBox [0 0 200 24]", "");
        break;
    case StoredAppearance::WithoutBBox:
        o[30] = stream("/Type /XObject /Subtype /Form", "");
        break;
    case StoredAppearance::Unreadable: // not deflated data
        o[30] = stream("/Type /XObject /Subtype /Form /BBox [0 0 200 24] /Filter /FlateDecode", "not deflated");
        break;
    }
    o[31] = stream(empty_ap, "");
    o[32] = stream("/Type /XObject /Subtype /Form /BBox [0 0 24 24] /Resources << >>", "0 g 3 3 18 18 re f");
    o[33] = stream("/Type /XObject /Subtype /Form /BBox [0 0 24 24] /Resources << >>", "");
    return write_classic(o, " /ID " + std::string(ID));
}

// Replaces the number after the last "/Size " in place. Example: "/Size 12" with size 9 becomes
// "/Size 9 " with one blank of padding; size 123 throws, because it needs three digits where there
// are two.
std::string with_size(const std::string& pdf, int size) {
    const std::size_t at = pdf.rfind("/Size ");
    if (at == std::string::npos)
        throw std::runtime_error("with_size: no /Size");
    std::size_t end = at + 6;
    while (end < pdf.size() && std::isdigit(static_cast<unsigned char>(pdf[end])))
        ++end;
    std::string digits = std::to_string(size);
    // Same width, so every offset after it stays right.
    if (digits.size() > end - at - 6)
        throw std::runtime_error("with_size: the new /Size is wider than the old");
    digits.append(end - at - 6 - digits.size(), ' ');
    return pdf.substr(0, at + 6) + digits + pdf.substr(end);
}

// Appends one incremental update with the given object bodies, which may be new numbers or
// replacements. /Size grows to one past the highest number written.
std::string append_objects_update(const std::string& pdf, const std::map<int, std::string>& objects) {
    const std::size_t sx = pdf.rfind("startxref");
    const std::string prev = std::to_string(std::stoull(pdf.substr(sx + 9)));
    int size = std::stoi(pdf.substr(pdf.rfind("/Size ") + 6));
    std::string out = pdf;
    if (out.back() != '\n')
        out += '\n';
    std::string table;
    for (const auto& [number, body] : objects) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", out.size());
        // Each object gets its own one-entry subsection ("N 1"), so the numbers need not be
        // contiguous.
        table += std::to_string(number) + " 1\n" + entry;
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        // Example: a /Size of 12 and new objects 5 and 40 give /Size 41.
        size = std::max(size, number + 1);
    }
    const std::size_t xref = out.size();
    out += "xref\n" + table + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /ID " + ID +
           " /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::filesystem::path write_pdf(const std::filesystem::path& path, const std::string& bytes) {
    write_file(path, bytes);
    return path;
}

namespace {
// Exit code 3 also counts as success; any other non-zero code throws with qpdf's stderr.
void qpdf_cli(const std::string& args) {
    const CommandResult r = run_command("qpdf " + args);
    // 3 = succeeded with warnings
    if (r.exit_code != 0 && r.exit_code != 3)
        throw std::runtime_error("qpdf " + args + " failed: " + r.err);
}
} // namespace

std::filesystem::path qpdf_object_streams(const std::filesystem::path& in,
                                          const std::filesystem::path& out) {
    qpdf_cli("--object-streams=generate " + shell_quote(in.string()) + " " + shell_quote(out.string()));
    return out;
}

std::filesystem::path qpdf_linearize(const std::filesystem::path& in,
                                     const std::filesystem::path& out) {
    qpdf_cli("--linearize " + shell_quote(in.string()) + " " + shell_quote(out.string()));
    return out;
}

std::filesystem::path qpdf_encrypt(const std::filesystem::path& in,
                                   const std::filesystem::path& out,
                                   const std::string& user_password, Encryption kind,
                                   const std::string& restrictions) {
    // Rc4_128 and Aes128 both use 128-bit keys and differ in the --use-aes choice; every other
    // kind gets a 256-bit key.
    const char* how = kind == Encryption::Rc4_128  ? "128 --use-aes=n"
                      : kind == Encryption::Aes128 ? "128 --use-aes=y"
                                                   : "256";
    // qpdf refuses RC4 unless weak crypto is allowed explicitly. The "--" closes the encryption
    // options, and restrictions is inserted just before it as raw text.
    qpdf_cli(std::string(kind == Encryption::Rc4_128 ? "--allow-weak-crypto " : "") + "--encrypt " +
             shell_quote(user_password) + " owner-secret " + how + " " + restrictions + " -- " +
             shell_quote(in.string()) + " " + shell_quote(out.string()));
    return out;
}

// Keeps everything before the last startxref and replaces the offset with a third of the file
// length. Example: a 3000-byte file gets "startxref 1000".
std::string damage_startxref(const std::string& pdf) {
    const std::size_t at = pdf.rfind("startxref");
    return pdf.substr(0, at) + "startxref\n" + std::to_string(pdf.size() / 3) + "\n%%EOF\n";
}

std::string damage_shift_offsets(const std::string& pdf) {
    // Adds a comment line after the first header line. Every object, and every recorded offset,
    // then sits the length of that line further into the file than the table says.
    const std::size_t header_end = pdf.find('\n') + 1;
    return pdf.substr(0, header_end) + "% a comment line that moves every object\n" +
           pdf.substr(header_end);
}

// Appends a valid /Info update, then moves the offset in its one table entry 7 bytes forward, so
// the entry no longer points at the start of "4 0 obj". The entry starts 9 bytes after the match,
// past "xref\n4 1\n", and is 10 digits wide.
std::string append_broken_update(const std::string& pdf) {
    std::string out = append_info_update(pdf);
    const std::size_t xref = out.rfind("xref\n4 1\n");
    if (xref == std::string::npos)
        throw std::runtime_error("append_broken_update: no update to break");
    const std::size_t entry = xref + 9;
    const unsigned long long offset = std::stoull(out.substr(entry, 10)) + 7;
    char field[16];
    std::snprintf(field, sizeof field, "%010llu", offset);
    out.replace(entry, 10, field);
    return out;
}

} // namespace testsupport

namespace testsupport {

namespace {

// Finds where a DER SEQUENCE really ends, so the zero padding of a /Contents string can be
// dropped. Input that does not start with a SEQUENCE is returned at full length.
std::size_t der_length(const std::string& der) {
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30)
        return der.size();
    const auto first = static_cast<unsigned char>(der[1]);
    // Short form: the byte after the tag is the length itself, so 30 05 plus 5 content bytes is 7
    // bytes.
    if (first < 0x80)
        return 2 + first;
    // Indefinite length (BER, as NSS writes it): the reader stops at its
    // end-of-contents, so the zeros after it may stay.
    if (first == 0x80)
        return der.size();
    // Long form: the low bits give the number of length bytes. Example: 30 82 01 23 has n = 2 and
    // len = 0x0123 = 291, so the total is 2 + 2 + 291 = 295. The result never exceeds the input
    // size.
    const int n = first & 0x7F;
    std::size_t len = 0;
    for (int i = 0; i < n && 2 + static_cast<std::size_t>(i) < der.size(); ++i)
        len = (len << 8) | static_cast<unsigned char>(der[2 + static_cast<std::size_t>(i)]);
    return std::min(der.size(), 2 + static_cast<std::size_t>(n) + len);
}

// Turns each pair of hex digits into one byte. A trailing odd digit is dropped, and a non-hex pair
// makes std::stoi throw.
std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

// Runs four independent checks on one file and tallies them in the report. pdfsig counts
// signatures, valid ones and whether the newest covers the whole document. mutool counts accepted
// signatures. qpdf --check runs on the whole file. openssl cms verifies each /ByteRange found in
// the raw bytes. Each failing tool appends its output to problems.
SignatureReport verify_with_oracles(const std::filesystem::path& pdf, const TestPki& pki,
                                    const std::string& user_password) {
    SignatureReport r;
    const bool pw = !user_password.empty();
    const CommandResult sig = run_command("pdfsig " + (pw ? "-upw " + shell_quote(user_password) + " " : std::string()) +
                                          shell_quote(pdf.string()));
    r.pdfsig_text = sig.out + sig.err;
    std::size_t pos = 0;
    std::string last_block; // the newest: its byte range reaches furthest
    unsigned long long last_end = 0;
    // pos moves on by one byte per match, so the next search finds the following "Signature #" and
    // each block runs up to it.
    while ((pos = r.pdfsig_text.find("Signature #", pos)) != std::string::npos) {
        const std::size_t next = r.pdfsig_text.find("Signature #", pos + 1);
        const std::string block =
            r.pdfsig_text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos += 1;
        // An empty signature field is listed too; it is no signature.
        if (block.find("is not signed") != std::string::npos)
            continue;
        // pdfsig lists the signatures of the form first, then any that
        // only a page shows, so the order is not the age.
        unsigned long long a = 0, b = 0, c = 0, d = 0;
        const std::size_t ranges = block.find("Signed Ranges: ");
        const bool parsed =
            ranges != std::string::npos &&
            std::sscanf(block.c_str() + ranges, "Signed Ranges: [%llu - %llu], [%llu - %llu]", &a, &b, &c, &d) == 4;
        // The newest signature is the one whose second range ends furthest. A block whose ranges
        // cannot be parsed always replaces the choice, and leaves last_end as it was.
        if (!parsed || d >= last_end) {
            last_end = parsed ? d : last_end;
            last_block = block;
        }
        ++r.signatures;
        if (block.find("Signature Validation: Signature is Valid.") != std::string::npos)
            ++r.valid;
    }
    r.last_covers_all = last_block.find("Total document signed") != std::string::npos;
    // A file with no signatures at all also counts as a problem.
    if (r.valid != r.signatures || r.signatures == 0)
        r.problems += "pdfsig: " + r.pdfsig_text + "\n";

    const CommandResult mu = run_command("mutool sign " + (pw ? "-p " + shell_quote(user_password) + " " : std::string()) +
                                         "-v " + shell_quote(pdf.string()) + " 2>&1");
    pos = 0;
    while ((pos = mu.out.find("Verifying signature", pos)) != std::string::npos) {
        const std::size_t next = mu.out.find("Verifying signature", pos + 1);
        const std::string block = mu.out.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos += 1;
        // An empty signature field is listed too; it is no signature.
        if (block.find("Signature is not signed.") != std::string::npos)
            continue;
        // Overwritten by every signed block, so the value left at the end is the verdict on the
        // last block mutool lists.
        r.mupdf_last_unchanged = block.find("unchanged since signing") != std::string::npos;
        // A signature that is valid but followed by edits still counts as accepted by MuPDF.
        if (r.mupdf_last_unchanged || block.find("valid but there have been edits") != std::string::npos)
            ++r.mupdf_ok;
    }
    if (r.mupdf_ok != r.signatures || !r.mupdf_last_unchanged)
        r.problems += "mutool sign -v: " + mu.out + "\n";

    const CommandResult check = run_command("qpdf " + (pw ? shell_quote("--password=" + user_password) + " " : std::string()) +
                                            "--check " + shell_quote(pdf.string()));
    r.qpdf_check_ok = check.exit_code == 0;
    if (!r.qpdf_check_ok)
        r.problems += "qpdf --check: " + check.out + check.err + "\n";

    const std::string bytes = read_file(pdf);
    TempDir tmp;
    std::size_t at = 0;
    int index = 0;
    while ((at = bytes.find("/ByteRange [", at)) != std::string::npos) {
        // at moves past "/ByteRange [" before any continue, so a bad entry is skipped and never
        // looped on.
        at += 12;
        unsigned long long a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(bytes.c_str() + at, "%llu %llu %llu %llu", &a, &b, &c, &d) != 4) {
            r.problems += "unreadable /ByteRange\n";
            continue;
        }
        // The hex string sits between offsets b and c, delimited by '<' at b and '>' at c - 1, so
        // it needs at least those two bytes.
        if (c + d > bytes.size() || b + 2 > c) {
            r.problems += "/ByteRange beyond the file\n";
            continue;
        }
        // Example: /ByteRange [0 1000 9000 500] takes the hex from bytes 1001 to 8998 (7998
        // digits). The signed content is bytes 0 to 999 followed by bytes 9000 to 9499.
        const std::string der_padded = unhex(bytes.substr(b + 1, c - b - 2));
        const std::string der = der_padded.substr(0, der_length(der_padded));
        const auto der_path = tmp / ("sig" + std::to_string(index) + ".der");
        const auto tbs_path = tmp / ("tbs" + std::to_string(index) + ".bin");
        write_file(der_path, der);
        write_file(tbs_path, bytes.substr(a, b) + bytes.substr(c, d));
        const CommandResult v = run_command(
            "openssl cms -verify -binary -inform DER -in " + shell_quote(der_path.string()) +
            " -content " + shell_quote(tbs_path.string()) + " -CAfile " +
            shell_quote(pki.chain_pem.string()) + " -purpose any -out /dev/null");
        if (v.exit_code == 0)
            ++r.cms_verified;
        else
            r.problems += "openssl cms -verify #" + std::to_string(index) + ": " + v.err + "\n";
        // The printed CMS structure is searched as text, both for signingTime and for the
        // time-stamp attribute's name.
        const CommandResult p = run_command("openssl cms -cmsout -print -inform DER -in " +
                                            shell_quote(der_path.string()));
        // Only our own signed attributes count: a time-stamp token (an
        // unsigned attribute) has a signingTime of its own.
        const std::string own = p.out.substr(0, p.out.find("unsignedAttrs:"));
        if (own.find("signingTime") != std::string::npos)
            r.any_signing_time = true;
        if (p.out.find("id-smime-aa-timeStampToken") != std::string::npos)
            r.any_timestamp_token = true;
        ++index;
    }
    return r;
}

std::string pdf_text(const std::filesystem::path& pdf) {
    return run_command("pdftotext -enc UTF-8 " + shell_quote(pdf.string()) + " -").out;
}

namespace {

// A binary PPM (P6, maxval 255).
PageImage read_ppm(const std::string& bytes) {
    PageImage img;
    std::size_t pos = 0;
    // Skips whitespace and '#' comments through the end of their line, then returns the run of
    // non-blank bytes. At the end of the data it returns an empty string.
    auto token = [&]() {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        const std::size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        return bytes.substr(start, pos - start);
    };
    if (token() != "P6")
        throw std::runtime_error("not a binary PPM");
    img.width = std::stoi(token());
    img.height = std::stoi(token());
    if (token() != "255")
        throw std::runtime_error("PPM with an unexpected depth");
    // The header ends with exactly one whitespace byte after the maxval, so the pixel data starts
    // right after it.
    ++pos; // the single blank after the header
    // Three bytes per pixel. Example: a 595 x 842 image needs 1,503,090 bytes after the header.
    const std::size_t n = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3;
    if (bytes.size() < pos + n)
        throw std::runtime_error("truncated PPM");
    img.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
    return img;
}

} // namespace

// Renders one page at 72 dpi, one pixel per PDF point, into a temporary directory. Either tool
// failing, or writing no file, throws with its output.
PageImage render_page(const std::filesystem::path& pdf, int page, Renderer renderer) {
    TempDir tmp;
    const std::string p = std::to_string(page);
    std::filesystem::path out;
    CommandResult r;
    // -cropbox sizes the Poppler image to the crop box. -singlefile writes "page.ppm" exactly,
    // without a page number in the name.
    if (renderer == Renderer::Poppler) {
        r = run_command("pdftoppm -cropbox -r 72 -f " + p + " -l " + p + " -singlefile " +
                        shell_quote(pdf.string()) + " " + shell_quote((tmp / "page").string()));
        out = tmp / "page.ppm";
    } else {
        out = tmp / "page.ppm";
        // mutool writes the PPM path it is given directly, and its messages go to stdout through
        // 2>&1.
        r = run_command("mutool draw -q -r 72 -c rgb -o " + shell_quote(out.string()) + " " +
                        shell_quote(pdf.string()) + " " + p + " 2>&1");
    }
    if (r.exit_code != 0 || !std::filesystem::exists(out))
        throw std::runtime_error("rendering failed: " + r.out + r.err);
    return read_ppm(read_file(out));
}

namespace {

// XML text with its entities (named, decimal, hexadecimal) replaced by UTF-8.
std::string xml_unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An '&' with no ';' after it anywhere is copied as it is.
        const std::size_t semi = s[i] == '&' ? s.find(';', i) : std::string::npos;
        if (semi == std::string::npos) {
            out += s[i];
            continue;
        }
        const std::string entity = s.substr(i + 1, semi - i - 1);
        static const std::map<std::string, std::string> named = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
        if (named.count(entity)) {
            out += named.at(entity);
        } else if (entity.size() > 1 && entity[0] == '#') {
            // Numeric references are encoded as UTF-8 with 1 to 4 bytes. Example: "&#xE9;" gives
            // 0xE9, which is below 0x800 and so becomes the two bytes 0xC3 0xA9. Unknown named
            // entities are copied starting with their '&'.
            unsigned long c = entity[1] == 'x' ? std::stoul(entity.substr(2), nullptr, 16)
                                               : std::stoul(entity.substr(1));
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        } else {
            out += s[i];
            continue;
        }
        i = semi;
    }
    return out;
}

// The value of attribute `name` in the tag starting at `tag`, unescaped.
std::string attribute(const std::string& xml, std::size_t tag, const std::string& name) {
    // Searches for the attribute only up to the tag's closing '>', so an attribute of a later tag
    // is never taken; when it is missing the result is empty.
    const std::size_t end = xml.find('>', tag);
    const std::size_t at = xml.find(" " + name + "=\"", tag);
    if (at == std::string::npos || at > end)
        return {};
    // Skips the blank, the name, '=' and the opening quote (name.size() + 3 bytes).
    const std::size_t from = at + name.size() + 3;
    return xml_unescape(xml.substr(from, xml.find('"', from) - from));
}

// Reads blank-separated numbers such as a quad's "10 20 30 20 10 40 30 40". Any text that is not a
// number makes std::stod throw.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t used = 0;
        v.push_back(std::stod(text.substr(pos), &used));
        pos += used;
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
    }
    return v;
}

} // namespace

// Returns the page's words with bounding boxes in points. Poppler reports words directly through
// pdftotext -bbox. MuPDF reports characters, so words are rebuilt from them: a blank ends a word,
// and so does the end of a line.
std::vector<PageWord> page_words(const std::filesystem::path& pdf, int page, Renderer renderer) {
    const std::string p = std::to_string(page);
    std::vector<PageWord> words;
    if (renderer == Renderer::Poppler) {
        const CommandResult r = run_command("pdftotext -enc UTF-8 -bbox -f " + p + " -l " + p + " " +
                                            shell_quote(pdf.string()) + " -");
        if (r.exit_code != 0)
            throw std::runtime_error("pdftotext -bbox failed: " + r.err);
        std::size_t at = 0;
        while ((at = r.out.find("<word ", at)) != std::string::npos) {
            PageWord w;
            w.x0 = std::stod(attribute(r.out, at, "xMin"));
            w.y0 = std::stod(attribute(r.out, at, "yMin"));
            w.x1 = std::stod(attribute(r.out, at, "xMax"));
            w.y1 = std::stod(attribute(r.out, at, "yMax"));
            // Word text runs from the end of the tag to "</word>". The search then resumes there,
            // so each word is read once.
            const std::size_t from = r.out.find('>', at) + 1;
            w.text = xml_unescape(r.out.substr(from, r.out.find("</word>", from) - from));
            words.push_back(w);
            at = from;
        }
        return words;
    }
    const CommandResult r =
        run_command("mutool draw -q -F stext -o - " + shell_quote(pdf.string()) + " " + p + " 2>&1");
    if (r.exit_code != 0)
        throw std::runtime_error("mutool draw -F stext failed: " + r.out);
    std::size_t line = 0;
    while ((line = r.out.find("<line ", line)) != std::string::npos) {
        const std::size_t line_end = r.out.find("</line>", line);
        PageWord w;
        auto flush = [&] {
            if (!w.text.empty())
                words.push_back(w);
            w = PageWord{};
        };
        // The loop stops when the next character lies past this line's end, including when find
        // returns npos.
        for (std::size_t c = r.out.find("<char ", line); c < line_end; c = r.out.find("<char ", c + 1)) {
            const std::string text = attribute(r.out, c, "c");
            if (text == " ") {
                flush();
                continue;
            }
            // A character without a valid 8-number quad is skipped but does not end the word.
            const std::vector<double> q = numbers(attribute(r.out, c, "quad"));
            if (q.size() != 8)
                continue;
            // The box is the smallest rectangle around the quad's four corners, which also covers
            // rotated text. The word's box grows to enclose the box of each character added to it.
            const double x0 = std::min({q[0], q[2], q[4], q[6]}), x1 = std::max({q[0], q[2], q[4], q[6]});
            const double y0 = std::min({q[1], q[3], q[5], q[7]}), y1 = std::max({q[1], q[3], q[5], q[7]});
            if (w.text.empty()) {
                w.x0 = x0, w.y0 = y0, w.x1 = x1, w.y1 = y1;
            } else {
                w.x0 = std::min(w.x0, x0), w.y0 = std::min(w.y0, y0);
                w.x1 = std::max(w.x1, x1), w.y1 = std::max(w.y1, y1);
            }
            w.text += text;
        }
        // Keeps the last word of the line, which no blank ended.
        flush();
        line = line_end;
    }
    return words;
}

} // namespace testsupport
