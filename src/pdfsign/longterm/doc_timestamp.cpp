// The time stamp's field is invisible (an empty rectangle) and goes on the
// first page, as other signers place theirs: validators list it with the
// signatures, and readers that look for fields through the pages find it.
#include "pdfsign/longterm/doc_timestamp.h"

#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/pdf/pdf_syntax.h"
#include "pdfsign/output/signed_file_check.h"

#include <openssl/rand.h>

namespace pdfsign {

namespace {

// Width of the /ByteRange array from its '[' up to the ']': "[0 0 0 0" plus 56 spaces now, four
// real numbers padded with spaces later, so filling it in moves no offset.
constexpr std::size_t BYTE_RANGE_WIDTH = 64;
// Bytes reserved for the time-stamp token at first; in hex they take twice as many characters
// between the angle brackets.
constexpr std::size_t TOKEN_ROOM = 16384;

// The incremental update as bytes that go right after the current end of the output, with offsets
// counted in the whole file.
struct Plan {
    std::string bytes;
    std::uint64_t contents_at = 0, contents_end = 0;
};

// Builds the update that adds an invisible signature field on the first page with a /DocTimeStamp
// dictionary, a placeholder of 2*contents_bytes hex zeros and a filled-in /ByteRange; each call
// allocates object numbers afresh from the same starting point.
Plan plan(PdfDocument::Impl& d, std::size_t contents_bytes) {
    QPDF& q = *d.qpdf;
    const ObjectCrypt* crypt = d.encrypted ? &d.crypt : nullptr;
    auto owner_of = [crypt](QPDFObjectHandle h) { return Owner{crypt, h.getObjectID(), h.getGeneration()}; };
    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle root = q.getRoot();
    // New objects are numbered above both the highest object seen and a plausible /Size; a /Size
    // outside 1 to 8388606 is ignored.
    int next = std::max(1, d.max_object + 1);
    if (QPDFObjectHandle size = trailer.getKey("/Size");
        size.isInteger() && size.getIntValue() > 0 && size.getIntValue() < 8388607)
        next = std::max<int>(next, static_cast<int>(size.getIntValue()));
    auto allocate = [&next] {
        if (next >= 8388607)
            throw Error("The document has too many objects to add a time stamp");
        return next++;
    };
    if (d.pages < 1)
        throw Error("The document has no page to hold the time stamp's field");
    if (!root.isIndirect())
        throw Error(ErrorKind::Damaged, "The PDF file is damaged: its catalog is not an object of its own");

    const int sig_num = allocate();
    const int widget_num = allocate();
    const int ap_num = allocate();
    std::vector<PreparedUpdate::Object> objects;

    // If the name is already a field, "_2", "_3" and so on are appended until it is free; each try
    // reads the clock again.
    std::string name = "Timestamp_" + pdf_date(std::chrono::system_clock::now()).substr(2, 14);
    for (int n = 2; d.field_names.count(name); ++n)
        name = "Timestamp_" + pdf_date(std::chrono::system_clock::now()).substr(2, 14) + "_" + std::to_string(n);
    const QPDFObjGen page_og = d.page_object(0);
    // Strings are written through an Owner carrying the document's crypt (null when unencrypted)
    // and the number and generation of the object they sit in.
    const Owner widget_owner{crypt, widget_num, 0};
    objects.push_back({widget_num,
                       "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + widget_owner.string(name) + " /V " +
                           ref(sig_num) + " /F 132 /Rect [0 0 0 0] /P " +
                           ref(page_og.getObj(), page_og.getGen()) + " /AP << /N " + ref(ap_num) + " >> >>",
                       0});
    // The appearance is an empty form XObject with a zero bounding box, matching the zero
    // rectangle.
    objects.push_back({ap_num, stream_body(" /Type /XObject /Subtype /Form /BBox [0 0 0 0]", ""), 0});

    // The page gains the widget in /Annots (the array object itself when
    // it is one of its own).
    QPDFObjectHandle page = q.getObject(page_og);
    QPDFObjectHandle annots = page.getKey("/Annots");
    // An indirect /Annots array is rewritten as its own object; otherwise the page is rewritten
    // with the widget added to its /Annots.
    if (annots.isIndirect() && annots.isArray())
        objects.push_back({annots.getObjectID(), array_plus(annots, ref(widget_num), owner_of(annots)),
                           annots.getGeneration()});
    else
        objects.push_back({page_og.getObj(),
                           dict_with(page, {{"/Annots", array_plus(annots, ref(widget_num), owner_of(page))}},
                                     owner_of(page)),
                           page_og.getGen()});

    // The form gains the field, and says that it holds signatures.
    QPDFObjectHandle form = root.getKey("/AcroForm");
    std::optional<std::string> catalog_form; // a new /AcroForm of the catalog
    // Three cases: an indirect form is updated in place (its /Fields object alone when that is
    // indirect too, plus /SigFlags unless already 3); a direct form is rebuilt inside the catalog;
    // no form means a new form object that the catalog points to.
    if (form.isIndirect() && form.isDictionary()) {
        QPDFObjectHandle fields = form.getKey("/Fields");
        const bool flags_set = form.getKey("/SigFlags").isInteger() && form.getKey("/SigFlags").getIntValue() == 3;
        if (fields.isIndirect() && fields.isArray()) {
            objects.push_back({fields.getObjectID(), array_plus(fields, ref(widget_num), owner_of(fields)),
                               fields.getGeneration()});
            if (!flags_set)
                objects.push_back({form.getObjectID(), dict_with(form, {{"/SigFlags", "3"}}, owner_of(form)),
                                   form.getGeneration()});
        } else {
            objects.push_back({form.getObjectID(),
                               dict_with(form,
                                         {{"/Fields", array_plus(fields, ref(widget_num), owner_of(form))},
                                          {"/SigFlags", "3"}},
                                         owner_of(form)),
                               form.getGeneration()});
        }
    } else if (form.isDictionary()) {
        catalog_form = dict_with(
            form, {{"/Fields", array_plus(form.getKey("/Fields"), ref(widget_num), owner_of(root))}, {"/SigFlags", "3"}},
            owner_of(root));
    } else {
        const int form_num = allocate();
        objects.push_back({form_num, "<< /Fields [ " + ref(widget_num) + " ] /SigFlags 3 >>", 0});
        catalog_form = ref(form_num);
    }
    // The catalog is rewritten only when its /AcroForm entry itself changes.
    if (catalog_form)
        objects.push_back({root.getObjectID(), dict_with(root, {{"/AcroForm", catalog_form}}, owner_of(root)),
                           root.getGeneration()});

    std::string trailer_entries, id0, id1;
    trailer_entries = carried_trailer_entries(trailer);
    // The first /ID element is kept and the second is 16 new random bytes; without a usable /ID
    // both stay empty and no /ID is written.
    if (QPDFObjectHandle id = trailer.getKey("/ID");
        id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString()) {
        id0 = id.getArrayItem(0).getStringValue();
        id1.assign(16, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(id1.data()), 16);
    }
    // An xref stream needs an object number of its own; a table needs none.
    const int xref_num = d.xref_kind == XrefKind::Stream ? allocate() : 0;

    const std::uint64_t base = d.input->size();
    // A newline goes first when the input does not end with an end-of-line.
    UpdateBuilder b(base, d.ends_with_eol ? "" : "\n");
    const std::string head = "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 /ByteRange ";
    const std::uint64_t sig_at = b.add_object(
        sig_num, head + "[0 0 0 0" + std::string(BYTE_RANGE_WIDTH - 8, ' ') + "] /Contents <" +
                     std::string(2 * contents_bytes, '0') + "> >>");
    for (const auto& obj : objects)
        b.add_object(obj.number, obj.body, obj.generation);
    b.finish(d.xref_kind, trailer_entries, next, d.startxref, id0, id1, xref_num);

    Plan p;
    // Treats what add_object returns as the offset of the body's first byte. With br_at 1000 and
    // contents_bytes 16384: contents_at 1076 (64 plus 12 for "] /Contents "), contents_end 33846,
    // and the last range runs from there to the update's end.
    const std::uint64_t br_at = sig_at + head.size();
    p.contents_at = br_at + BYTE_RANGE_WIDTH + std::string("] /Contents ").size();
    p.contents_end = p.contents_at + 2 * contents_bytes + 2;
    std::string br = "[0 " + std::to_string(p.contents_at) + " " + std::to_string(p.contents_end) + " " +
                     std::to_string(b.end_offset() - p.contents_end);
    // Padding to the width keeps the replaced text exactly as long as the placeholder.
    br.resize(BYTE_RANGE_WIDTH, ' ');
    p.bytes = std::move(b.bytes());
    // Offsets count from the start of the file, while p.bytes starts at base.
    p.bytes.replace(static_cast<std::size_t>(br_at - base), BYTE_RANGE_WIDTH, br);
    // Guards the offset arithmetic above: the gap must start at '<' and end at '>'.
    if (p.bytes[static_cast<std::size_t>(p.contents_at - base)] != '<' ||
        p.bytes[static_cast<std::size_t>(p.contents_end - 1 - base)] != '>')
        throw Error("Internal error: time stamp placeholder misplaced");
    return p;
}

} // namespace

// Time-stamps the output as written so far: reopens it, hashes it, plans an update around a
// reserved gap, gets a token for the hash of everything outside the gap, writes it, then reads the
// file back and checks it. Returns the gap's contents, the token padded with zero bytes to the
// reserved room.
std::string append_document_timestamp(TempOutput& out, const std::string& tsa_url, const TsaAccount& account,
                                      std::chrono::seconds timeout) {
    PdfDocument::Impl d;
    open_for_update(d, *out.reader());
    guarded([&] {
        d.inspect(false);
        return 0;
    });
    const std::uint64_t base = out.size();
    std::size_t room = TOKEN_ROOM;
    // What stands written is hashed once; each attempt adds its own update.
    EvpMdCtxPtr prefix(EVP_MD_CTX_new());
    if (!prefix || EVP_DigestInit_ex(prefix.get(), EVP_sha256(), nullptr) != 1)
        throw Error(openssl_error_text("Cannot start SHA-256"));
    {
        const auto reader = out.reader();
        std::vector<char> buffer(1 << 20);
        for (std::uint64_t at = 0; at < base;) {
            const std::size_t got = reader->read_at(
                at, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), base - at)));
            // A read that returns nothing before base throws instead of hashing a short file.
            if (got == 0 || EVP_DigestUpdate(prefix.get(), buffer.data(), got) != 1)
                throw Error("Cannot hash the document for its time stamp");
            at += got;
        }
    }
    // If the token is too big, room grows to its size plus 4096, the update is planned again with
    // the new gap, and a new token is fetched, since the hash changes with the layout; a second
    // token too big throws. A 17000-byte token gives room 21096.
    for (int attempt = 0;; ++attempt) {
        const Plan p = guarded([&] { return plan(d, room); });
        // The file as it will be, but the token: what stands written, then
        // the update around its gap.
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), prefix.get()) != 1)
            throw Error(openssl_error_text("Cannot hash the document"));
        // Offsets within p.bytes; the hash skips [contents_at, contents_end), the brackets
        // included.
        const std::size_t gap_from = static_cast<std::size_t>(p.contents_at - base);
        const std::size_t gap_to = static_cast<std::size_t>(p.contents_end - base);
        Sha256Digest digest{};
        unsigned len = 0;
        if (EVP_DigestUpdate(ctx.get(), p.bytes.data(), gap_from) != 1 ||
            EVP_DigestUpdate(ctx.get(), p.bytes.data() + gap_to, p.bytes.size() - gap_to) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size())
            throw Error(openssl_error_text("Cannot hash the document"));

        const std::vector<unsigned char> token = fetch_timestamp_token(tsa_url, digest, timeout, nullptr, account);
        if (token.size() > room) {
            if (attempt == 1)
                throw Error("The document time stamp is larger than the space reserved for it (" +
                            std::to_string(token.size()) + " bytes)");
            room = token.size() + 4096;
            continue;
        }
        std::string contents(token.begin(), token.end());
        // Zero padding fills the reserved room, so the hex text is as long as the placeholder of
        // zeros.
        contents.resize(room, '\0');
        std::string bytes = p.bytes;
        const std::string hex = pdf_hex_string(contents);
        // Only the digits between the brackets are replaced, so the file's length and offsets stay
        // as planned.
        bytes.replace(gap_from + 1, hex.size() - 2, std::string_view(hex).substr(1, hex.size() - 2));
        out.append(bytes);
        // Flushed before reading back so the checks see the written bytes.
        out.flush_to_disk();

        // Read back: the file parses, and the token covers exactly what the
        // byte range names, which reaches the end of the file.
        const auto written = out.reader();
        // The file must end exactly where the byte range's last part ends.
        if (written->size() != p.contents_end + (p.bytes.size() - gap_to))
            throw Error("The time-stamped file does not end where its byte range does");
        try {
            check_signature_bytes(*written, {0, p.contents_at, p.contents_end, written->size() - p.contents_end},
                                  contents);
        } catch (const Error& e) {
            throw Error(std::string("The document time stamp does not cover the file as written: ") + e.what());
        }
        // The result must also parse as a document open for update; this Impl is only for that
        // check.
        PdfDocument::Impl check;
        open_for_update(check, *written);
        guarded([&] {
            check.inspect(false);
            return 0;
        });
        return contents;
    }
}

} // namespace pdfsign
