#include "pdfsign/pdf_document.h"

#include "pdfsign/appearance.h"
#include "pdfsign/files.h"
#include "pdfsign/font_subset.h"
#include "pdfsign/incremental_writer.h"
#include "pdfsign/pdf_syntax.h"
#include "pdfsign/signed_file_check.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace pdfsign {

namespace {

using Changes = std::map<std::string, std::optional<std::string>>;

// Serializes a qpdf object as this update writes it: references stay
// references, strings become hex (qpdf hands out their decoded bytes).
std::string serialize(QPDFObjectHandle h, bool top = false) {
    if (!top && h.isIndirect())
        return std::to_string(h.getObjectID()) + " " + std::to_string(h.getGeneration()) + " R";
    if (h.isNull())
        return "null";
    if (h.isBool())
        return h.getBoolValue() ? "true" : "false";
    if (h.isInteger())
        return std::to_string(h.getIntValue());
    if (h.isReal() || h.isName())
        return h.unparse();
    if (h.isString())
        return pdf_hex_string(h.getStringValue());
    if (h.isArray()) {
        std::string s = "[";
        bool first = true;
        for (auto& item : h.aitems()) {
            if (!first)
                s += ' ';
            s += serialize(item);
            first = false;
        }
        return s + "]";
    }
    if (h.isStream())
        throw Error("Internal error: a stream object cannot be rewritten");
    if (h.isDictionary()) {
        std::string s = "<<";
        for (auto& [key, value] : h.ditems()) {
            if (value.isNull())
                continue;
            s.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(serialize(value));
        }
        return s + " >>";
    }
    throw Error("Internal error: an object of this type cannot be written");
}

// A dictionary with some keys replaced (value), added, or removed (nullopt).
std::string dict_with(QPDFObjectHandle dict, const Changes& changes) {
    std::string s = "<<";
    if (dict.isDictionary()) {
        for (auto& [key, value] : dict.ditems()) {
            if (changes.count(key) || value.isNull())
                continue;
            s.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(serialize(value));
        }
    }
    for (const auto& [key, value] : changes)
        if (value)
            s.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(*value);
    return s + " >>";
}

// An array with one more element.
std::string array_plus(QPDFObjectHandle array, const std::string& extra) {
    std::string s = "[";
    if (array.isArray())
        for (auto& item : array.aitems())
            s += serialize(item) + " ";
    return s + extra + "]";
}

std::string ref(int number, int generation = 0) {
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

bool is_pdf_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The value of the last "startxref" of the file. Scans back over the whole
// tail: linearized files carry a dummy "startxref 0" near the top and some
// writers leave kilobytes of trailing data after %%EOF.
std::uint64_t last_startxref(const InputFile& in) {
    static const std::string keyword = "startxref";
    constexpr std::size_t chunk = 64 * 1024;
    std::uint64_t end = in.size();
    while (end > 0) {
        const std::uint64_t begin = end > chunk ? end - chunk : 0;
        const std::string window = in.read_string(begin, static_cast<std::size_t>(end - begin));
        const std::size_t at = window.rfind(keyword);
        if (at != std::string::npos) {
            const std::string tail = in.read_string(begin + at + keyword.size(), 64);
            std::size_t i = 0;
            while (i < tail.size() && is_pdf_space(tail[i]))
                ++i;
            std::size_t j = i;
            while (j < tail.size() && std::isdigit(static_cast<unsigned char>(tail[j])))
                ++j;
            if (j == i)
                throw Error("The PDF file is damaged: its last startxref has no offset");
            return std::stoull(tail.substr(i, j - i));
        }
        if (begin == 0)
            break;
        // Overlap so a keyword cut by the window edge is still found.
        end = begin + keyword.size() - 1;
    }
    throw Error("The PDF file is damaged: no startxref found");
}

// Fully qualified names and values of every field under /AcroForm /Fields.
void walk_fields(QPDFObjectHandle node, const std::string& parent_name,
                 std::optional<std::string> inherited_ft, bool inherited_value,
                 std::set<QPDFObjGen>& seen, std::set<std::string>& names,
                 std::vector<SignatureFieldInfo>& sig_fields, int depth) {
    if (!node.isDictionary() || depth > 64)
        return;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
        return;
    std::string name = parent_name;
    QPDFObjectHandle t = node.getKey("/T");
    if (t.isString())
        name = parent_name.empty() ? t.getUTF8Value() : parent_name + "." + t.getUTF8Value();
    if (node.getKey("/FT").isName())
        inherited_ft = node.getKey("/FT").getName();
    QPDFObjectHandle v = node.getKey("/V");
    const bool has_value = inherited_value || !v.isNull();
    if (!name.empty())
        names.insert(name);

    // Kids that are fields (have /T) make this a non-terminal field; kids
    // without /T are widgets of this field.
    bool has_field_kids = false;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
        for (auto& kid : kids.aitems())
            if (kid.isDictionary() && kid.hasKey("/T"))
                has_field_kids = true;
    if (has_field_kids) {
        for (auto& kid : kids.aitems())
            if (kid.isDictionary() && kid.hasKey("/T"))
                walk_fields(kid, name, inherited_ft, has_value, seen, names, sig_fields, depth + 1);
        return;
    }
    if (inherited_ft && *inherited_ft == "/Sig")
        sig_fields.push_back({name, has_value && (v.isDictionary() || inherited_value)});
}

struct PendingField {
    std::string name;
    int page_index;
    double x, y, width, height;
};

// ByteRange placeholder: wide enough for four offsets of any file this
// program meets, patched in place once the layout is known.
constexpr std::size_t BYTE_RANGE_WIDTH = 64;

} // namespace

struct PdfDocument::Impl {
    std::filesystem::path path;
    std::optional<InputFile> input;
    QPDF qpdf;
    std::uint64_t startxref = 0;
    XrefKind xref_kind = XrefKind::Table;
    bool ends_with_eol = true;
    bool input_warnings = false;
    std::vector<QPDFObjGen> pages;
    std::vector<SignatureFieldInfo> sig_fields;
    std::set<std::string> field_names;
    int docmdp = 0;
    std::vector<PendingField> pending;
};

PdfDocument::PdfDocument(const std::filesystem::path& input) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.path = input;
    d.input.emplace(input);
    const InputFile& in = *d.input;

    const std::string head = in.read_string(0, 1024);
    if (head.rfind("%PDF-", 0) != 0) {
        // Bytes before the header shift every offset the file states; the
        // update would inherit that ambiguity.
        if (head.find("%PDF-") != std::string::npos)
            throw Error("The PDF file has data before its header; it cannot be signed");
        throw Error("The file is not a PDF document");
    }
    const std::string last = in.read_string(in.size() - std::min<std::uint64_t>(in.size(), 1), 1);
    d.ends_with_eol = !last.empty() && (last[0] == '\n' || last[0] == '\r');
    d.startxref = last_startxref(in);

    d.qpdf.setSuppressWarnings(true);
    try {
        d.qpdf.processFile(input.c_str());
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw Error("The document is encrypted and needs a password to open; it cannot be signed");
        throw Error("The file is not a valid PDF document: " + e.getMessageDetail());
    } catch (const std::exception& e) {
        throw Error(std::string("The file is not a valid PDF document: ") + e.what());
    }
    // An encrypted file that opens without a password would need every new
    // string and stream encrypted with the document's key: not done yet.
    if (d.qpdf.isEncrypted())
        throw Error("The document is encrypted; signing encrypted documents is not supported");

    try {
        // Classify the section the last startxref points at: the update's
        // section must be of the same kind.
        const std::string at = in.read_string(d.startxref, 64);
        std::size_t i = 0;
        while (i < at.size() && is_pdf_space(at[i]))
            ++i;
        if (at.compare(i, 4, "xref") == 0) {
            d.xref_kind = XrefKind::Table; // hybrid too: a table without /XRefStm
        } else {
            std::size_t j = i;
            while (j < at.size() && (std::isdigit(static_cast<unsigned char>(at[j])) || is_pdf_space(at[j])))
                ++j;
            if (j == i || at.compare(j, 3, "obj") != 0 ||
                !d.qpdf.getTrailer().getKey("/Type").isNameAndEquals("/XRef"))
                throw Error("The PDF file is damaged: its startxref does not point at a cross-reference section");
            d.xref_kind = XrefKind::Stream;
        }

        QPDFObjectHandle root = d.qpdf.getRoot();
        for (auto& page : d.qpdf.getAllPages())
            d.pages.push_back(page.getObjGen());

        QPDFObjectHandle acroform = root.getKey("/AcroForm");
        if (acroform.isDictionary()) {
            QPDFObjectHandle fields = acroform.getKey("/Fields");
            std::set<QPDFObjGen> seen;
            if (fields.isArray())
                for (auto& field : fields.aitems())
                    walk_fields(field, "", std::nullopt, false, seen, d.field_names, d.sig_fields, 0);
        }

        // A certification in force: /Perms /DocMDP -> signature -> the
        // DocMDP reference's /P (2 when absent).
        QPDFObjectHandle docmdp = root.getKey("/Perms").getKey("/DocMDP");
        if (docmdp.isDictionary()) {
            d.docmdp = 2;
            QPDFObjectHandle refs = docmdp.getKey("/Reference");
            if (refs.isArray())
                for (auto& r : refs.aitems())
                    if (r.getKey("/TransformMethod").isNameAndEquals("/DocMDP")) {
                        QPDFObjectHandle p = r.getKey("/TransformParams").getKey("/P");
                        if (p.isInteger())
                            d.docmdp = static_cast<int>(p.getIntValue());
                    }
        }
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("The PDF file is damaged: ") + e.what());
    }
    d.input_warnings = d.qpdf.anyWarnings();
}

PdfDocument::~PdfDocument() = default;

const std::vector<SignatureFieldInfo>& PdfDocument::signature_fields() const {
    return impl_->sig_fields;
}

bool PdfDocument::has_signatures() const {
    return std::any_of(impl_->sig_fields.begin(), impl_->sig_fields.end(),
                       [](const SignatureFieldInfo& f) { return f.has_value; });
}

int PdfDocument::certification_level() const { return impl_->docmdp; }

int PdfDocument::page_count() const { return static_cast<int>(impl_->pages.size()); }

void PdfDocument::add_signature_field(const std::string& name, int page_index, double x, double y,
                                      double width, double height) {
    Impl& d = *impl_;
    if (page_index < 0 || page_index >= page_count())
        throw Error("Page " + std::to_string(page_index + 1) + " does not exist; the document has " +
                    std::to_string(page_count()) + (page_count() == 1 ? " page" : " pages"));
    if (name.empty() || name.find('.') != std::string::npos)
        throw Error("Invalid signature field name \"" + name + "\"");
    const bool taken = d.field_names.count(name) ||
                       std::any_of(d.pending.begin(), d.pending.end(),
                                   [&](const PendingField& p) { return p.name == name; });
    if (taken)
        throw Error("The document already has a field named \"" + name + "\"");
    if (!(width > 0) || !(height > 0))
        throw Error("The signature box has no area");
    if (!d.pending.empty())
        throw Error("Only one new signature field per update is supported");
    d.pending.push_back({name, page_index, x, y, width, height});
}

std::string signer_display_name(X509* certificate) {
    X509_NAME* subject = certificate ? X509_get_subject_name(certificate) : nullptr;
    if (!subject)
        return "?";
    const int idx = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (idx >= 0) {
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
        unsigned char* utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, data);
        if (len >= 0) {
            std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
            OPENSSL_free(utf8);
            return name;
        }
    }
    // No common name: the whole subject, one line, UTF-8.
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), subject, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string("?");
}

std::string fill_stamp_template(const std::string& text_template, const std::string& signer,
                                const std::string& timestamp) {
    std::string out;
    for (std::size_t i = 0; i < text_template.size();) {
        static constexpr std::string_view signer_key = "%(signer)s", ts_key = "%(ts)s";
        if (text_template.compare(i, signer_key.size(), signer_key) == 0) {
            out += signer;
            i += signer_key.size();
        } else if (text_template.compare(i, ts_key.size(), ts_key) == 0) {
            out += timestamp;
            i += ts_key.size();
        } else {
            out += text_template[i++];
        }
    }
    return out;
}

void PdfDocument::sign(const SignatureMetadata& meta, const Credential& credential,
                       const CmsOptions& cms_options, const StampStyle& stamp,
                       const std::filesystem::path& output) {
    Impl& d = *impl_;
    auto field = std::find_if(d.pending.begin(), d.pending.end(),
                              [&](const PendingField& p) { return p.name == meta.field_name; });
    if (field == d.pending.end())
        throw Error("No new signature field named \"" + meta.field_name + "\" to sign");
    if (d.docmdp == 1)
        throw Error("The document is certified with no changes allowed; another signature would break that certification");
    if (meta.certify && has_signatures())
        throw Error("A document that is already signed cannot be certified");
    if (meta.certify && (meta.docmdp_permissions < 1 || meta.docmdp_permissions > 3))
        throw Error("Invalid DocMDP permission level");
    if (!credential.certificate || !credential.key)
        throw Error("The signing credential has no certificate or key");
    {
        // Renaming over the input would change it; the input stays as it is.
        std::error_code ec;
        if (std::filesystem::equivalent(d.path, output, ec))
            throw Error("The output file is the input file; choose another output path");
    }

    // ---- Layout of the update, everything but the signature value ----
    QPDFObjectHandle trailer = d.qpdf.getTrailer();
    int next = 1;
    {
        QPDFObjectHandle size = trailer.getKey("/Size");
        if (size.isInteger())
            next = std::max<int>(next, static_cast<int>(size.getIntValue()));
        for (const auto& entry : d.qpdf.getXRefTable())
            next = std::max(next, entry.first.getObj() + 1);
    }
    auto allocate = [&next]() { return next++; };

    const QPDFObjGen page_og = d.pages.at(static_cast<std::size_t>(field->page_index));
    const auto xref_table = d.qpdf.getXRefTable();
    // getAllPages() mends duplicated page objects in memory only: a page
    // that is not in the file cannot be rewritten in it.
    if (!xref_table.count(page_og))
        throw Error("The PDF file is damaged: its page tree refers to a page object it lacks");

    const int sig_num = allocate();
    const int widget_num = allocate();

    struct Body {
        std::string text;
        int generation;
    };
    std::map<int, Body> rewritten; // object number -> new revision

    auto rewrite = [&](QPDFObjectHandle obj, std::string body) {
        if (!xref_table.count(obj.getObjGen()))
            throw Error("The PDF file is damaged: object " + std::to_string(obj.getObjectID()) +
                        " is missing");
        rewritten[obj.getObjectID()] = {std::move(body), obj.getGeneration()};
    };

    // Page: /Annots gets the widget. An indirect array is rewritten on its
    // own, so the page keeps its shape.
    QPDFObjectHandle page = d.qpdf.getObjectByObjGen(page_og);
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isIndirect() && annots.isArray())
        rewrite(annots, array_plus(annots, ref(widget_num)));
    else
        rewrite(page, dict_with(page, {{"/Annots", array_plus(annots, ref(widget_num))}}));

    // AcroForm: only what must change, where it lives.
    QPDFObjectHandle root = d.qpdf.getRoot();
    Changes catalog_changes;
    QPDFObjectHandle acroform = root.getKey("/AcroForm");
    if (!acroform.isDictionary()) {
        const int af = allocate();
        rewritten[af] = {"<< /Fields [" + ref(widget_num) + "] /SigFlags 3 >>", 0};
        catalog_changes["/AcroForm"] = ref(af);
    } else {
        Changes af_changes;
        QPDFObjectHandle fields = acroform.getKey("/Fields");
        if (fields.isIndirect() && fields.isArray())
            rewrite(fields, array_plus(fields, ref(widget_num)));
        else
            af_changes["/Fields"] = array_plus(fields, ref(widget_num));
        QPDFObjectHandle flags = acroform.getKey("/SigFlags");
        const long long old_flags = flags.isInteger() ? flags.getIntValue() : 0;
        if ((old_flags & 3) != 3)
            af_changes["/SigFlags"] = std::to_string(old_flags | 3);
        // NeedAppearances true would let viewers redraw (or hide) our stamp;
        // an explicit false stays, as removing it counts as a change.
        QPDFObjectHandle need = acroform.getKey("/NeedAppearances");
        if (need.isBool() && need.getBoolValue())
            af_changes["/NeedAppearances"] = std::nullopt;
        if (!af_changes.empty()) {
            if (acroform.isIndirect())
                rewrite(acroform, dict_with(acroform, af_changes));
            else
                catalog_changes["/AcroForm"] = dict_with(acroform, af_changes);
        }
    }
    if (meta.certify) {
        QPDFObjectHandle perms = root.getKey("/Perms");
        if (perms.isIndirect() && perms.isDictionary())
            rewrite(perms, dict_with(perms, {{"/DocMDP", ref(sig_num)}}));
        else
            catalog_changes["/Perms"] = dict_with(perms, {{"/DocMDP", ref(sig_num)}});
    }
    if (!catalog_changes.empty())
        rewrite(root, dict_with(root, catalog_changes));

    // Stamp.
    const WidgetGeometry geometry =
        widget_geometry(field->x, field->y, field->width, field->height, 0);
    const TrueTypeFont font(stamp.font_path.empty() ? find_stamp_font() : stamp.font_path);
    const std::string stamp_text =
        fill_stamp_template(stamp.text_template, signer_display_name(credential.certificate.get()),
                            display_time(meta.signing_time));
    const std::vector<StampObject> stamp_objects = build_stamp(geometry, stamp_text, font, allocate);

    const std::string widget =
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + pdf_text_string(field->name) + " /V " +
        ref(sig_num) + " /F 132 /Rect [" + pdf_number(geometry.rect[0]) + " " +
        pdf_number(geometry.rect[1]) + " " + pdf_number(geometry.rect[2]) + " " +
        pdf_number(geometry.rect[3]) + "] /P " + ref(page_og.getObj(), page_og.getGen()) +
        " /AP << /N " + ref(stamp_objects.front().number) + " >> >>";

    // Signature dictionary up to the placeholders. Everything in it is
    // direct, as a byte-range signature requires.
    std::string sig_head = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M " +
                           pdf_text_string(pdf_date(meta.signing_time));
    if (!meta.reason.empty())
        sig_head += " /Reason " + pdf_text_string(meta.reason);
    if (!meta.location.empty())
        sig_head += " /Location " + pdf_text_string(meta.location);
    if (meta.certify)
        sig_head += " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams "
                    "<< /Type /TransformParams /P " +
                    std::to_string(meta.docmdp_permissions) + " /V /1.2 >> >>]";
    sig_head += " /Prop_Build << /App << /Name /Quillora >> >> /ByteRange ";

    // Trailer: carried over, minus what this section states itself.
    static const std::set<std::string> own_keys = {"/Size", "/Prev", "/XRefStm", "/ID", "/Type",
                                                   "/W", "/Index", "/Filter", "/DecodeParms",
                                                   "/Length", "/Length1", "/F", "/FFilter",
                                                   "/FDecodeParms", "/DL"};
    std::string trailer_entries;
    for (auto& [key, value] : trailer.ditems())
        if (!own_keys.count(key) && !value.isNull())
            trailer_entries.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(serialize(value));
    std::string id0, id1(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(id1.data()), 16);
    QPDFObjectHandle id = trailer.getKey("/ID");
    if (id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString())
        id0 = id.getArrayItem(0).getStringValue();
    else
        id0 = id1; // no /ID yet: both halves the same fresh value, as for a new file
    const int xref_num = d.xref_kind == XrefKind::Stream ? allocate() : 0;
    const int size = next;

    const std::uint64_t base = d.input->size();
    const bool with_tsa = cms_options.tsa_url.has_value();

    struct Layout {
        std::string bytes;
        std::uint64_t contents_at; // offset of '<'
        std::uint64_t contents_end; // just after '>'
    };
    auto assemble = [&](std::size_t contents_bytes) {
        UpdateBuilder u(base, d.ends_with_eol ? "" : "\n");
        const std::string sig_body = sig_head + "[0 0 0 0" + std::string(BYTE_RANGE_WIDTH - 8, ' ') +
                                     "] /Contents <" + std::string(2 * contents_bytes, '0') +
                                     "> >>";
        const std::uint64_t sig_at = u.add_object(sig_num, sig_body);
        u.add_object(widget_num, widget);
        for (const auto& obj : stamp_objects)
            u.add_object(obj.number, obj.body);
        for (const auto& [num, body] : rewritten)
            u.add_object(num, body.text, body.generation);
        u.finish(d.xref_kind, trailer_entries, size, d.startxref, id0, id1, xref_num);

        Layout l;
        const std::uint64_t br_at = sig_at + sig_head.size();
        l.contents_at = br_at + BYTE_RANGE_WIDTH + std::string("] /Contents ").size();
        l.contents_end = l.contents_at + 2 * contents_bytes + 2;
        const std::uint64_t total = u.end_offset();
        std::string br = "[0 " + std::to_string(l.contents_at) + " " +
                         std::to_string(l.contents_end) + " " +
                         std::to_string(total - l.contents_end);
        br.resize(BYTE_RANGE_WIDTH, ' ');
        l.bytes = std::move(u.bytes());
        l.bytes.replace(static_cast<std::size_t>(br_at - base), BYTE_RANGE_WIDTH, br);
        if (l.bytes[static_cast<std::size_t>(l.contents_at - base)] != '<' ||
            l.bytes[static_cast<std::size_t>(l.contents_end - 1 - base)] != '>')
            throw Error("Internal error: signature placeholder misplaced");
        return l;
    };

    // ---- Write: input bytes, hashed on the way; then the update ----
    TempOutput out(output);
    EvpMdCtxPtr prefix(EVP_MD_CTX_new());
    if (!prefix || EVP_DigestInit_ex(prefix.get(), EVP_sha256(), nullptr) != 1)
        throw Error(openssl_error_text("Cannot start SHA-256"));
    copy_prefix(*d.input, base, out, [&](const unsigned char* p, std::size_t n) {
        EVP_DigestUpdate(prefix.get(), p, n);
    });
    if (out.size() != base)
        throw Error("The input file changed while it was being read");

    std::size_t contents_bytes = meta.reserved_contents_bytes
                                     ? meta.reserved_contents_bytes
                                     : estimate_cms_size(credential, with_tsa);
    std::vector<unsigned char> cms;
    Layout layout;
    for (int attempt = 0;; ++attempt) {
        layout = assemble(contents_bytes);
        out.truncate(base);
        out.append(layout.bytes);
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), prefix.get()) != 1)
            throw Error(openssl_error_text("Cannot hash the document"));
        const std::size_t gap_from = static_cast<std::size_t>(layout.contents_at - base);
        const std::size_t gap_to = static_cast<std::size_t>(layout.contents_end - base);
        EVP_DigestUpdate(ctx.get(), layout.bytes.data(), gap_from);
        EVP_DigestUpdate(ctx.get(), layout.bytes.data() + gap_to, layout.bytes.size() - gap_to);
        Sha256Digest digest{};
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);

        cms = sign_digest(credential, digest, cms_options);
        if (cms.size() <= contents_bytes)
            break;
        // The estimate was short (a long TSA chain): one more round with room
        // to spare. The digest changes, so the CMS is made again.
        if (attempt == 1)
            throw Error("The signature is larger than the space reserved for it (" +
                        std::to_string(cms.size()) + " bytes)");
        contents_bytes = cms.size() + cms.size() / 2 + 1024;
    }
    const std::string hex = pdf_hex_string(std::string(cms.begin(), cms.end()));
    out.write_at(layout.contents_at + 1, std::string_view(hex).substr(1, hex.size() - 2));
    out.flush_to_disk();

    SignedFileExpectation expect;
    expect.signature_object = sig_num;
    expect.widget_object = widget_num;
    expect.byte_range = {0, layout.contents_at, layout.contents_end,
                         base + layout.bytes.size() - layout.contents_end};
    expect.contents_bytes = contents_bytes;
    expect.warnings_allowed = d.input_warnings;
    check_signed_file(out.temp_path(), expect);
    out.commit();
}


} // namespace pdfsign
