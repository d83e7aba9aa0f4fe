/*
 * Collects the form's object bodies in a map keyed by object number and passes them to
 * write_classic, which lays them out and writes the cross-reference table and trailer. The only
 * input is the page rotation; every field, widget and the page content are fixed. Fields and
 * widgets are listed twice, because a hierarchy parent has no widget and a widget kid is no field:
 * /AcroForm /Fields holds the top-level fields (21 stands for the Parties tree), while the page's
 * /Annots holds the widgets (22 in place of 21).
 */
#include "form_fixtures.h"

#include "pdf_fixtures.h"

#include <map>

namespace testsupport {

std::string make_signature_form_pdf(const SignatureFormShape& shape) {
    std::map<int, std::string> o;
    const std::string content = "BT /F1 24 Tf 72 720 Td (Form) Tj ET";
    // Object 22, the widget of Parties.Buyer, is reached here only through 21 and then 28, so its
    // full name is built from the /T of each ancestor.
    o[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 21 0 R 23 0 R 24 0 R 25 0 R 26 0 R 27 0 R]"
           " /DA (/Helv 0 Tf 0 g) >> >>";
    o[2] = "<< /Type /Pages /Kids [10 0 R] /Count 1 >>";
    o[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    o[4] = "<< /Title (Form fixture) >>";
    // /Rotate is written only for a non-zero value; an absent key and /Rotate 0 are treated alike
    // by readers.
    o[10] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /CropBox [10 20 585 832]" +
            (shape.rotate ? " /Rotate " + std::to_string(shape.rotate) : std::string()) +
            " /Contents 11 0 R /Resources << /Font << /F1 3 0 R >> >>"
            " /Annots [20 0 R 22 0 R 23 0 R 24 0 R 25 0 R 26 0 R 27 0 R] >>";
    // /Length must equal the byte count of the data between the stream and endstream lines, so it
    // is taken from the same string that is embedded.
    o[11] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    // Keys shared by every widget. /P binds each widget to page object 10, the page whose /Annots
    // lists it.
    const std::string widget = "/Type /Annot /Subtype /Widget /P 10 0 R";
    o[20] = "<< " + widget + " /FT /Sig /T (Merged) /F 4 /Rect [100 100 300 160] >>";
    o[21] = "<< /FT /Sig /T (Parties) /Kids [28 0 R] >>";
    // This intermediate node has a name but no /FT, so both it and its kid inherit /Sig from 21.
    // The kid 22 has no /T, so it is Buyer's widget and not a field of its own.
    o[28] = "<< /T (Buyer) /Parent 21 0 R /Kids [22 0 R] >>";
    o[22] = "<< " + widget + " /Parent 28 0 R /F 4 /Rect [320 100 520 160] >>";
    o[23] = "<< " + widget + " /FT /Sig /T (Hidden) /F 4 /Rect [0 0 0 0] >>";
    o[24] = "<< " + widget + " /FT /Sig /T (Flagged) /F 6 /Rect [100 300 300 360] >>";
    o[25] = "<< " + widget + " /FT /Sig /T (Locked) /F 4 /Rect [100 200 300 260]"
            " /Lock << /Type /SigFieldLock /Action /Include /Fields [(Name)] >> >>";
    o[26] = "<< " + widget + " /FT /Sig /T (Seeded) /F 4 /Rect [320 200 520 260]"
            " /SV << /Type /SV /Ff 2 /SubFilter [/adbe.pkcs7.sha1] >> >>";
    o[27] = "<< " + widget + " /FT /Tx /T (Name) /V (Jan) /F 4 /Rect [320 300 520 320] >>";
    // The /Info reference and the fixed /ID pair go into the trailer through write_classic's
    // trailer_extra argument.
    return write_classic(o, " /Info 4 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
}

} // namespace testsupport
