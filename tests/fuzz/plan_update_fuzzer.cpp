// libFuzzer target over the path that reads an untrusted PDF and plans the
// signing update: open from memory (repairing a damaged input when it has no
// signatures), list the signature fields, place a field on a page, and lay
// out the update short of the signature itself.
//
// Besides the sanitizers, it checks two things: every failure reaches the
// caller as pdfsign::Error (a foreign exception escaping would be a message
// the user cannot read), and an update planned over an input taken as
// intact opens in qpdf without a single repair in what it touches and
// lists the new field.
//
// The verifier reads the same input: it must come back with a result for
// anything, never an exception, whatever the file claims about its
// signatures.
//
// Built and run by scripts/fuzz-pdf; not part of the normal build.
#include "pdfsign/stamp/font_subset.h"
#include "pdfsign/crypto/ossl.h"
#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/output/files.h"
#include "pdfsign/verify/verifier.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

// The signed file's reader view: strict, no repairs, the field listed.
void check_update(const std::string& input, const std::string& update) {
    const std::string combined = input + update;
    QPDF q;
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(false);
    try {
        q.processMemoryFile("planned update", combined.data(), combined.size());
        // What the update wrote or refers to, read through: the form, the
        // new field with its value and appearance, and the page it is on.
        // (Objects the update does not touch are checked at open only as
        // far as their cross-reference entries go.)
        QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
        if (!fields.isArray() || fields.getArrayNItems() < 1)
            finding("the planned update has no /Fields");
        for (auto& field : fields.aitems())
            (void)field.getTypeCode();
        QPDFObjectHandle widget = fields.getArrayItem(fields.getArrayNItems() - 1);
        if (!widget.getKey("/T").isString() ||
            widget.getKey("/T").getUTF8Value() != "Signature_fuzz")
            finding("the new field is not the last of /Fields");
        (void)widget.getKey("/V").getKey("/ByteRange").getTypeCode();
        (void)widget.getKey("/AP").getKey("/N").getDict().getTypeCode();
        QPDFObjectHandle annots = widget.getKey("/P").getKey("/Annots");
        if (annots.isArray())
            for (auto& annot : annots.aitems())
                (void)annot.getTypeCode();
    } catch (const std::exception& e) {
        finding(std::string("the planned update does not open strictly: ") + e.what());
    }
    if (q.anyWarnings())
        finding("the planned update needs repairs: " + q.getWarnings().front().getMessageDetail());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const pdfsign::TrueTypeFont font(pdfsign::find_stamp_font());
    if (size > 1 << 20)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        const pdfsign::InputFile file(std::make_shared<const std::string>(input), "fuzz input");
        pdfsign::verify::VerifyOptions options;
        options.system_trust = false;
        options.offline = true;
        (void)pdfsign::verify::verify_document(file, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the verifier threw: %s\n", e.what());
        std::abort();
    }
    try {
        pdfsign::PdfDocument doc(input, "fuzz input");
        (void)doc.signature_fields();
        (void)doc.certification_level();
        const bool signed_before = doc.has_signatures();
        if (doc.page_count() < 1)
            return 0;
        // The last page, a box in its displayed lower-right corner (smaller
        // on a small page, as a box must lie wholly on the page): exercises
        // the mapping for every rotation and crop box the input has.
        const int page = doc.page_count() - 1;
        const auto [w, h] = doc.displayed_page_size(page);
        const double bw = std::min(200.0, w), bh = std::min(60.0, h);
        doc.add_signature_field("Signature_fuzz", page, w - bw, 0, bw, bh);
        pdfsign::SignatureMetadata m;
        m.field_name = "Signature_fuzz";
        m.reason = "Fuzz \xC5\x99";
        m.certify = !signed_before && (size & 1);
        m.docmdp_permissions = 1;
        m.signing_time = std::chrono::system_clock::time_point(std::chrono::seconds(1797237067));
        m.reserved_contents_bytes = 64;
        const std::string update = doc.plan_update(m, "Fuzz \xC5\x81\nTimestamp", font);
        if (!doc.repaired())
            check_update(input, update);
    } catch (const pdfsign::Error&) {
        // A refusal with a message: the expected outcome for most inputs.
    }
    return 0;
}
