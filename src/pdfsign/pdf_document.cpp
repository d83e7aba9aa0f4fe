#include "pdfsign/pdf_document.h"

#include "pdfsign/appearance.h"
#include "pdfsign/files.h"
#include "pdfsign/font_subset.h"
#include "pdfsign/incremental_writer.h"
#include "pdfsign/object_crypt.h"
#include "pdfsign/pdf_syntax.h"
#include "pdfsign/qpdf_source.h"
#include "pdfsign/signed_file_check.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

namespace pdfsign {

namespace {

using Changes = std::map<std::string, std::optional<std::string>>;

// The object whose body is being written: its strings are encrypted with
// its own key when the document is encrypted.
struct Owner {
    const ObjectCrypt* crypt = nullptr; // null: strings stay as they are
    int number = 0;
    int generation = 0;

    std::string string(std::string_view bytes) const {
        return crypt ? crypt->string_token(number, generation, bytes) : pdf_hex_string(bytes);
    }
};

std::string ref(int number, int generation = 0) {
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// Serializes a qpdf object as this update writes it: references stay
// references, strings become hex (qpdf hands out their decoded bytes, which
// are encrypted again for the object they are written in).
std::string serialize(QPDFObjectHandle h, const Owner& owner, bool top = false, int depth = 0) {
    if (depth > 200)
        throw Error("The PDF file is damaged: an object nests too deeply");
    if (!top && h.isIndirect())
        return ref(h.getObjectID(), h.getGeneration());
    if (h.isNull())
        return "null";
    if (h.isBool())
        return h.getBoolValue() ? "true" : "false";
    if (h.isInteger())
        return std::to_string(h.getIntValue());
    if (h.isReal() || h.isName())
        return h.unparse();
    if (h.isString())
        return owner.string(h.getStringValue());
    if (h.isArray()) {
        std::string s = "[";
        bool first = true;
        for (auto& item : h.aitems()) {
            if (!first)
                s += ' ';
            s += serialize(item, owner, false, depth + 1);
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
            s.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(serialize(value, owner, false, depth + 1));
        }
        return s + " >>";
    }
    throw Error("The PDF file is damaged: an object of an unknown type must be rewritten");
}

// A dictionary with some keys replaced (value), added, or removed (nullopt).
std::string dict_with(QPDFObjectHandle dict, const Changes& changes, const Owner& owner) {
    std::string s = "<<";
    if (dict.isDictionary()) {
        for (auto& [key, value] : dict.ditems()) {
            if (changes.count(key) || value.isNull())
                continue;
            s.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(serialize(value, owner));
        }
    }
    for (const auto& [key, value] : changes)
        if (value)
            s.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(*value);
    return s + " >>";
}

// An array with one more element.
std::string array_plus(QPDFObjectHandle array, const std::string& extra, const Owner& owner) {
    std::string s = "[";
    if (array.isArray())
        for (auto& item : array.aitems())
            s += serialize(item, owner) + " ";
    return s + extra + "]";
}

// The input needs a repair before an update can sit on it; the message says
// what qpdf or our own reading found.
class Damaged : public Error {
  public:
    using Error::Error;
};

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
                throw Damaged("its last startxref has no offset");
            // More digits than any file offset has: not an offset at all.
            if (j - i > 15)
                throw Damaged("its last startxref is out of range");
            return std::stoull(tail.substr(i, j - i));
        }
        if (begin == 0)
            break;
        // Overlap so a keyword cut by the window edge is still found.
        end = begin + keyword.size() - 1;
    }
    throw Damaged("no startxref found");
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

// walk_fields() over every field of the catalog's form.
void read_form(QPDFObjectHandle root, std::set<std::string>& names,
               std::vector<SignatureFieldInfo>& sig_fields) {
    QPDFObjectHandle acroform = root.getKey("/AcroForm");
    if (!acroform.isDictionary())
        return;
    QPDFObjectHandle fields = acroform.getKey("/Fields");
    std::set<QPDFObjGen> seen;
    if (fields.isArray())
        for (auto& field : fields.aitems())
            walk_fields(field, "", std::nullopt, false, seen, names, sig_fields, 0);
}

bool any_signed(const std::vector<SignatureFieldInfo>& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const SignatureFieldInfo& f) { return f.has_value; });
}

struct PendingField {
    std::string name;
    int page_index;
    double x, y, width, height; // on the page as displayed
    PageFrame frame;
};

// ByteRange placeholder: wide enough for four offsets of any file this
// program meets, patched in place once the layout is known.
constexpr std::size_t BYTE_RANGE_WIDTH = 64;

// A rectangle array as llx lly urx ury, corners put in order; nullopt when
// it is not four numbers spanning an area.
std::optional<std::array<double, 4>> read_box(QPDFObjectHandle box) {
    if (!box.isArray() || box.getArrayNItems() != 4)
        return std::nullopt;
    std::array<double, 4> v{};
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle n = box.getArrayItem(i);
        if (!n.isNumber())
            return std::nullopt;
        v[static_cast<std::size_t>(i)] = n.getNumericValue();
        if (!std::isfinite(v[static_cast<std::size_t>(i)]))
            return std::nullopt;
    }
    std::array<double, 4> r = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                               std::max(v[1], v[3])};
    if (!(r[2] > r[0]) || !(r[3] > r[1]))
        return std::nullopt;
    return r;
}

// The page as viewers show it: the crop box clipped to the media box (both
// inheritable; a missing or unusable media box is US Letter, a missing
// crop box is the media box) and /Rotate (inheritable) snapped to a
// quarter turn the way MuPDF does, whose page bounds the position picker
// reports.
PageFrame page_frame(QPDFObjectHandle page) {
    QPDFPageObjectHelper helper(page);
    PageFrame f;
    std::array<double, 4> media = {0, 0, 612, 792};
    if (auto m = read_box(helper.getAttribute("/MediaBox", false)))
        media = *m;
    std::array<double, 4> box = media;
    if (auto c = read_box(helper.getAttribute("/CropBox", false))) {
        const std::array<double, 4> clipped = {std::max(media[0], (*c)[0]), std::max(media[1], (*c)[1]),
                                               std::min(media[2], (*c)[2]), std::min(media[3], (*c)[3])};
        if (clipped[2] > clipped[0] && clipped[3] > clipped[1])
            box = clipped;
    }
    std::copy(box.begin(), box.end(), f.box);
    QPDFObjectHandle rotate = helper.getAttribute("/Rotate", false);
    long long r = 0;
    if (rotate.isNumber()) {
        const double v = rotate.getNumericValue();
        if (std::isfinite(v) && std::fabs(v) < 1e9)
            r = std::llround(v);
    }
    r = ((r % 360) + 360) % 360;
    r = 90 * ((r + 45) / 90);
    f.rotate = static_cast<int>(r >= 360 ? 0 : r);
    return f;
}

// Deletes a file when it goes out of scope.
struct RemoveOnExit {
    std::filesystem::path path;
    RemoveOnExit() = default;
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit() {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// Whether the bytes hold "/ByteRange" anywhere: a damaged file whose form
// cannot be read may still carry signatures.
bool mentions_byte_range(const InputFile& in) {
    static const std::string key = "/ByteRange";
    constexpr std::size_t chunk = 1 << 20;
    for (std::uint64_t at = 0; at < in.size(); at += chunk) {
        const std::string window = in.read_string(at, chunk + key.size() - 1);
        if (window.find(key) != std::string::npos)
            return true;
    }
    return false;
}

// Runs `body`; a foreign exception (qpdf meeting something it cannot read)
// becomes this library's Error.
template <typename F> auto guarded(F&& body) {
    try {
        return body();
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("The PDF file is damaged: ") + e.what());
    }
}

Cipher cipher_of(QPDF::encryption_method_e method) {
    switch (method) {
    case QPDF::e_none:
        return Cipher::None;
    case QPDF::e_rc4:
        return Cipher::Rc4;
    case QPDF::e_aes:
        return Cipher::Aes;
    case QPDF::e_aesv3:
        return Cipher::AesV3;
    default:
        throw Error("The document uses an encryption method this program cannot write");
    }
}

// The update short of the signature: the signature dictionary up to its
// /ByteRange, then every other object, then what the trailer carries.
struct PreparedUpdate {
    struct Object {
        int number;
        std::string body;
        int generation;
    };
    int sig_num = 0;
    int widget_num = 0;
    std::string sig_head;
    std::vector<Object> objects;
    std::string trailer_entries;
    int size = 0;
    std::string id0, id1; // both empty: no /ID
    int xref_num = 0;
};

// The update's bytes with the signature's place reserved.
struct Layout {
    std::string bytes;
    std::uint64_t contents_at = 0;  // offset of '<'
    std::uint64_t contents_end = 0; // just after '>'
};

} // namespace

struct PdfDocument::Impl {
    std::filesystem::path path;   // the input as the caller named it
    std::string description;      // for messages about in-memory input
    RemoveOnExit repaired_file;   // outlives the reader below
    std::optional<InputFile> input; // what the update sits on
    std::unique_ptr<QPDF> qpdf;
    bool repaired = false;
    std::string repair_reason;

    std::uint64_t startxref = 0;
    XrefKind xref_kind = XrefKind::Table;
    bool ends_with_eol = true;
    ObjectCrypt crypt;
    bool encrypted = false;
    std::vector<QPDFObjGen> pages;
    std::vector<SignatureFieldInfo> sig_fields;
    std::set<std::string> field_names;
    int docmdp = 0;
    std::vector<PendingField> pending;

    void open();
    void load(QPDF& q, bool recovery) const;
    void inspect();
    void repair();
    PreparedUpdate prepare(const SignatureMetadata& meta, const std::string& stamp_text,
                           const TrueTypeFont& font);
    Layout assemble(const PreparedUpdate& u, std::size_t contents_bytes) const;
};

void PdfDocument::Impl::load(QPDF& q, bool recovery) const {
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(recovery);
    try {
        q.processInputSource(qpdf_source(*input));
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw Error("The document is encrypted and needs a password to open; it cannot be signed");
        if (!recovery)
            throw Damaged(e.getMessageDetail());
        throw Error("The file is not a valid PDF document: " + e.getMessageDetail());
    } catch (const std::exception& e) {
        if (!recovery)
            throw Damaged(e.what());
        throw Error(std::string("The file is not a valid PDF document: ") + e.what());
    }
}

void PdfDocument::Impl::open() {
    try {
        inspect();
        return;
    } catch (const Damaged& e) {
        repair_reason = e.what();
    }
    repair();
    try {
        inspect();
    } catch (const Damaged& e) {
        throw Error("The PDF file is damaged and could not be repaired: " + std::string(e.what()));
    }
    repaired = true;
}

// Reads the input strictly: any repair qpdf would have to make counts as
// damage, because an update must sit on a file every reader reads the same.
void PdfDocument::Impl::inspect() {
    const InputFile& in = *input;
    pages.clear();
    sig_fields.clear();
    field_names.clear();
    docmdp = 0;
    encrypted = false;
    crypt = ObjectCrypt();

    const std::string head = in.read_string(0, 1024);
    if (head.rfind("%PDF-", 0) != 0) {
        // Bytes before the header shift every offset the file states; the
        // update would inherit that ambiguity.
        if (head.find("%PDF-") != std::string::npos)
            throw Damaged("it has data before its header");
        throw Error("The file is not a PDF document");
    }
    const std::string last = in.read_string(in.size() - std::min<std::uint64_t>(in.size(), 1), 1);
    ends_with_eol = !last.empty() && (last[0] == '\n' || last[0] == '\r');
    startxref = last_startxref(in);

    qpdf = std::make_unique<QPDF>();
    QPDF& q = *qpdf;
    load(q, false);

    try {
        if (q.isEncrypted()) {
            int R = 0, P = 0, V = 0;
            QPDF::encryption_method_e stream_method{}, string_method{}, file_method{};
            q.isEncrypted(R, P, V, stream_method, string_method, file_method);
            // The update adds a form field with its widget annotation: that
            // is what the "annotate and fill in forms" permission allows.
            if (!q.allowModifyAnnotation() || !q.allowModifyForm())
                throw Error("The document's security settings do not permit adding a signature");
            // Before crypt filters (V < 4) everything is RC4; qpdf reports
            // the methods only for V 4 and up.
            crypt = V < 4 ? ObjectCrypt(q.getEncryptionKey(), V, R, Cipher::Rc4, Cipher::Rc4)
                          : ObjectCrypt(q.getEncryptionKey(), V, R, cipher_of(string_method),
                                        cipher_of(stream_method));
            encrypted = true;
        }

        // Classify the section the last startxref points at: the update's
        // section must be of the same kind.
        const std::string at = in.read_string(startxref, 64);
        std::size_t i = 0;
        while (i < at.size() && is_pdf_space(at[i]))
            ++i;
        if (at.compare(i, 4, "xref") == 0) {
            xref_kind = XrefKind::Table; // hybrid too: a table without /XRefStm
        } else {
            std::size_t j = i;
            while (j < at.size() && (std::isdigit(static_cast<unsigned char>(at[j])) || is_pdf_space(at[j])))
                ++j;
            if (j == i || at.compare(j, 3, "obj") != 0 ||
                !q.getTrailer().getKey("/Type").isNameAndEquals("/XRef"))
                throw Damaged("its startxref does not point at a cross-reference section");
            xref_kind = XrefKind::Stream;
        }

        // Every object read once: a bad offset or a broken object anywhere
        // would make checkers (and Acrobat, which then re-saves) repair the
        // signed file, so it has to be found now. Stream data is not read.
        const auto xref_table = q.getXRefTable();
        for (const auto& entry : xref_table)
            (void)q.getObject(entry.first).getTypeCode();

        QPDFObjectHandle root = q.getRoot();
        if (!root.isDictionary())
            throw Damaged("it has no document catalog");
        for (auto& page : q.getAllPages()) {
            // getAllPages() mends duplicated page objects in memory only: a
            // page that is not in the file cannot be rewritten in it.
            if (!xref_table.count(page.getObjGen()))
                throw Damaged("its page tree refers to a page object it lacks");
            pages.push_back(page.getObjGen());
        }
        // Checked before anything below, whose lookups of absent keys make
        // qpdf warn too.
        if (q.anyWarnings()) {
            const auto warnings = q.getWarnings();
            throw Damaged(warnings.empty() ? std::string("qpdf had to repair it")
                                           : warnings.front().getMessageDetail());
        }

        read_form(root, field_names, sig_fields);

        // A certification in force: /Perms /DocMDP -> signature -> the
        // DocMDP reference's /P (2 when absent).
        QPDFObjectHandle docmdp_sig = root.getKey("/Perms").getKey("/DocMDP");
        if (docmdp_sig.isDictionary()) {
            docmdp = 2;
            QPDFObjectHandle refs = docmdp_sig.getKey("/Reference");
            if (refs.isArray())
                for (auto& r : refs.aitems())
                    if (r.getKey("/TransformMethod").isNameAndEquals("/DocMDP")) {
                        QPDFObjectHandle p = r.getKey("/TransformParams").getKey("/P");
                        if (p.isInteger())
                            docmdp = static_cast<int>(p.getIntValue());
                    }
        }
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Damaged(e.what());
    }
}

// A full rewrite by qpdf of what it recovers from the damaged input. Never
// done to a signed file: the rewrite would break every signature in it.
void PdfDocument::Impl::repair() {
    qpdf.reset(); // the strict reader of the damaged input
    // The lenient reader's source holds its own handle on the damaged input
    // (bytes included), so `input` may be replaced below while it reads.
    QPDF lenient;
    try {
        load(lenient, true);
    } catch (const Error& e) {
        if (std::string(e.what()).find("password") != std::string::npos)
            throw;
        throw Error("The PDF file is damaged (" + repair_reason + ") and could not be repaired: " +
                    e.what());
    }
    bool signed_fields = false;
    try {
        std::set<std::string> names;
        std::vector<SignatureFieldInfo> found;
        read_form(lenient.getRoot(), names, found);
        signed_fields = any_signed(found);
    } catch (const std::exception&) {
        signed_fields = true; // unreadable form: assume the worst
    }
    if (signed_fields || mentions_byte_range(*input))
        throw Error("The PDF file is damaged (" + repair_reason +
                    ") and already carries signatures; repairing it would invalidate them, so it "
                    "cannot be signed");
    if (lenient.isEncrypted() && (!lenient.allowModifyAnnotation() || !lenient.allowModifyForm()))
        throw Error("The document's security settings do not permit adding a signature");

    try {
        QPDFWriter writer(lenient);
        // Streams keep their filters and bytes; the encryption (same key,
        // same /ID[0]) and object streams are kept as they are, too.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.setPreserveEncryption(true);
        if (input->memory()) {
            writer.setOutputMemory();
            writer.write();
            std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
            input.emplace(std::make_shared<const std::string>(
                              reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()),
                          description + " (repaired)");
        } else {
            std::string pattern = (std::filesystem::temp_directory_path() / "quillora-repair-XXXXXX.pdf").string();
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            const int fd = ::mkstemps(name.data(), 4);
            if (fd < 0)
                throw Error("Cannot create a temporary file for the repaired document");
            ::close(fd);
            repaired_file.path = name.data();
            writer.setOutputFilename(repaired_file.path.c_str());
            writer.write();
            input.emplace(repaired_file.path);
        }
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error("The PDF file is damaged and could not be repaired: " + std::string(e.what()));
    }
}

PdfDocument::PdfDocument(const std::filesystem::path& input) : impl_(std::make_unique<Impl>()) {
    impl_->path = input;
    impl_->description = input.string();
    impl_->input.emplace(input);
    guarded([this] { impl_->open(); });
}

PdfDocument::PdfDocument(std::string bytes, const std::string& description)
    : impl_(std::make_unique<Impl>()) {
    impl_->description = description;
    impl_->input.emplace(std::make_shared<const std::string>(std::move(bytes)), description);
    guarded([this] { impl_->open(); });
}

PdfDocument::~PdfDocument() = default;

const std::vector<SignatureFieldInfo>& PdfDocument::signature_fields() const {
    return impl_->sig_fields;
}

bool PdfDocument::has_signatures() const { return any_signed(impl_->sig_fields); }

int PdfDocument::certification_level() const { return impl_->docmdp; }

int PdfDocument::page_count() const { return static_cast<int>(impl_->pages.size()); }

bool PdfDocument::repaired() const { return impl_->repaired; }

const std::string& PdfDocument::repair_reason() const { return impl_->repair_reason; }

namespace {
void check_page(int page_index, int count) {
    if (page_index < 0 || page_index >= count)
        throw Error("Page " + std::to_string(page_index + 1) + " does not exist; the document has " +
                    std::to_string(count) + (count == 1 ? " page" : " pages"));
}
} // namespace

std::pair<double, double> PdfDocument::displayed_page_size(int page_index) const {
    check_page(page_index, page_count());
    const PageFrame f = guarded([&] {
        return page_frame(impl_->qpdf->getObject(impl_->pages[static_cast<std::size_t>(page_index)]));
    });
    return {f.displayed_width(), f.displayed_height()};
}

void PdfDocument::add_signature_field(const std::string& name, int page_index, double x, double y,
                                      double width, double height) {
    Impl& d = *impl_;
    check_page(page_index, page_count());
    if (name.empty() || name.find('.') != std::string::npos)
        throw Error("Invalid signature field name \"" + name + "\"");
    const bool taken = d.field_names.count(name) ||
                       std::any_of(d.pending.begin(), d.pending.end(),
                                   [&](const PendingField& p) { return p.name == name; });
    if (taken)
        throw Error("The document already has a field named \"" + name + "\"");
    if (!std::isfinite(x) || !std::isfinite(y) || !(width > 0) || !(height > 0) ||
        !std::isfinite(width) || !std::isfinite(height))
        throw Error("The signature box has no area");
    const PageFrame frame = guarded(
        [&] { return page_frame(d.qpdf->getObject(d.pages[static_cast<std::size_t>(page_index)])); });
    const double dw = frame.displayed_width(), dh = frame.displayed_height();
    // A box partly off the page still shows; one wholly off it would be a
    // "visible" signature nobody can see.
    if (x >= dw || y >= dh || x + width <= 0 || y + height <= 0)
        throw Error("The signature box lies outside page " + std::to_string(page_index + 1) + " (" +
                    pdf_number(dw) + " x " + pdf_number(dh) + " points as displayed)");
    if (!d.pending.empty())
        throw Error("Only one new signature field per update is supported");
    d.pending.push_back({name, page_index, x, y, width, height, frame});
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
        OsslBytes owned(utf8);
        if (len >= 0)
            return std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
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

PreparedUpdate PdfDocument::Impl::prepare(const SignatureMetadata& meta, const std::string& stamp_text,
                                          const TrueTypeFont& font) {
    auto field = std::find_if(pending.begin(), pending.end(),
                              [&](const PendingField& p) { return p.name == meta.field_name; });
    if (field == pending.end())
        throw Error("No new signature field named \"" + meta.field_name + "\" to sign");
    if (docmdp == 1)
        throw Error("The document is certified with no changes allowed; another signature would break that certification");
    if (meta.certify && any_signed(sig_fields))
        throw Error("A document that is already signed cannot be certified");
    if (meta.certify && (meta.docmdp_permissions < 1 || meta.docmdp_permissions > 3))
        throw Error("Invalid DocMDP permission level");

    QPDF& q = *qpdf;
    const ObjectCrypt* strings = encrypted ? &crypt : nullptr;
    auto owner = [strings](int number, int generation) { return Owner{strings, number, generation}; };
    auto owner_of = [&owner](QPDFObjectHandle h) { return owner(h.getObjectID(), h.getGeneration()); };

    QPDFObjectHandle trailer = q.getTrailer();
    int next = 1;
    const auto xref_table = q.getXRefTable();
    {
        QPDFObjectHandle size = trailer.getKey("/Size");
        if (size.isInteger() && size.getIntValue() > 0 && size.getIntValue() < 8388607)
            next = std::max<int>(next, static_cast<int>(size.getIntValue()));
        for (const auto& entry : xref_table)
            next = std::max(next, entry.first.getObj() + 1);
    }
    auto allocate = [&next]() {
        // Beyond this a classic table's 10-digit offsets still work, but
        // readers cap object numbers (8388607 in ISO 32000-1 Annex C).
        if (next >= 8388607)
            throw Error("The document has too many objects to add a signature");
        return next++;
    };

    const QPDFObjGen page_og = pages.at(static_cast<std::size_t>(field->page_index));

    PreparedUpdate u;
    u.sig_num = allocate();
    u.widget_num = allocate();

    std::map<int, PreparedUpdate::Object> rewritten; // object number -> new revision
    auto rewrite = [&](QPDFObjectHandle obj, std::string body) {
        if (!xref_table.count(obj.getObjGen()))
            throw Error("The PDF file is damaged: object " + std::to_string(obj.getObjectID()) +
                        " is missing");
        rewritten[obj.getObjectID()] = {obj.getObjectID(), std::move(body), obj.getGeneration()};
    };

    // Page: /Annots gets the widget. An indirect array is rewritten on its
    // own, so the page keeps its shape.
    QPDFObjectHandle page = q.getObject(page_og);
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isIndirect() && annots.isArray())
        rewrite(annots, array_plus(annots, ref(u.widget_num), owner_of(annots)));
    else
        rewrite(page, dict_with(page, {{"/Annots", array_plus(annots, ref(u.widget_num), owner_of(page))}},
                                owner_of(page)));

    // AcroForm: only what must change, where it lives. A direct form or
    // /Perms is written inside the catalog, so its strings take the
    // catalog's key.
    QPDFObjectHandle root = q.getRoot();
    const Owner root_owner = owner_of(root);
    Changes catalog_changes;
    QPDFObjectHandle acroform = root.getKey("/AcroForm");
    if (!acroform.isDictionary()) {
        const int af = allocate();
        rewritten[af] = {af, "<< /Fields [" + ref(u.widget_num) + "] /SigFlags 3 >>", 0};
        catalog_changes["/AcroForm"] = ref(af);
    } else {
        const Owner af_owner = acroform.isIndirect() ? owner_of(acroform) : root_owner;
        Changes af_changes;
        QPDFObjectHandle fields = acroform.getKey("/Fields");
        if (fields.isIndirect() && fields.isArray())
            rewrite(fields, array_plus(fields, ref(u.widget_num), owner_of(fields)));
        else
            af_changes["/Fields"] = array_plus(fields, ref(u.widget_num), af_owner);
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
                rewrite(acroform, dict_with(acroform, af_changes, af_owner));
            else
                catalog_changes["/AcroForm"] = dict_with(acroform, af_changes, root_owner);
        }
    }
    if (meta.certify) {
        QPDFObjectHandle perms = root.getKey("/Perms");
        if (perms.isIndirect() && perms.isDictionary())
            rewrite(perms, dict_with(perms, {{"/DocMDP", ref(u.sig_num)}}, owner_of(perms)));
        else
            catalog_changes["/Perms"] = dict_with(perms, {{"/DocMDP", ref(u.sig_num)}}, root_owner);
    }
    if (!catalog_changes.empty())
        rewrite(root, dict_with(root, catalog_changes, root_owner));

    // Stamp.
    const WidgetGeometry geometry =
        widget_geometry(field->frame, field->x, field->y, field->width, field->height);
    const std::vector<StampObject> stamp_objects =
        build_stamp(geometry, stamp_text, font, allocate, crypt);

    const Owner widget_owner = owner(u.widget_num, 0);
    auto text = [](const Owner& o, const std::string& utf8) {
        return o.crypt ? o.string(pdf_text_bytes(utf8)) : pdf_text_string(utf8);
    };
    const std::string widget =
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + text(widget_owner, field->name) + " /V " +
        ref(u.sig_num) + " /F 132 /Rect [" + pdf_number(geometry.rect[0]) + " " +
        pdf_number(geometry.rect[1]) + " " + pdf_number(geometry.rect[2]) + " " +
        pdf_number(geometry.rect[3]) + "] /P " + ref(page_og.getObj(), page_og.getGen()) +
        " /AP << /N " + ref(stamp_objects.front().number) + " >> >>";

    // Signature dictionary up to the placeholders. Everything in it is
    // direct, as a byte-range signature requires. Its strings are encrypted
    // like any other; /Contents never is.
    const Owner sig_owner = owner(u.sig_num, 0);
    u.sig_head = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M " +
                 text(sig_owner, pdf_date(meta.signing_time));
    if (!meta.reason.empty())
        u.sig_head += " /Reason " + text(sig_owner, meta.reason);
    if (!meta.location.empty())
        u.sig_head += " /Location " + text(sig_owner, meta.location);
    if (meta.certify)
        u.sig_head += " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams "
                      "<< /Type /TransformParams /P " +
                      std::to_string(meta.docmdp_permissions) + " /V /1.2 >> >>]";
    u.sig_head += " /Prop_Build << /App << /Name /Quillora >> >> /ByteRange ";

    u.objects.push_back({u.widget_num, widget, 0});
    for (const auto& obj : stamp_objects)
        u.objects.push_back({obj.number, obj.body, 0});
    for (auto& [num, obj] : rewritten)
        u.objects.push_back(std::move(obj));

    // Trailer: carried over, minus what this section states itself. Its
    // strings were never encrypted (qpdf did not decrypt them either), and
    // /Encrypt keeps its reference.
    static const std::set<std::string> own_keys = {"/Size", "/Prev", "/XRefStm", "/ID", "/Type",
                                                   "/W", "/Index", "/Filter", "/DecodeParms",
                                                   "/Length", "/Length1", "/F", "/FFilter",
                                                   "/FDecodeParms", "/DL"};
    for (auto& [key, value] : trailer.ditems())
        if (!own_keys.count(key) && !value.isNull())
            u.trailer_entries.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(serialize(value, Owner{}));
    u.id1.assign(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(u.id1.data()), 16);
    QPDFObjectHandle id = trailer.getKey("/ID");
    if (id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString()) {
        u.id0 = id.getArrayItem(0).getStringValue();
    } else if (encrypted) {
        // The older handlers key the document with /ID[0]: without one the
        // file must go on without one.
        u.id0.clear();
        u.id1.clear();
    } else {
        u.id0 = u.id1; // no /ID yet: both halves the same fresh value, as for a new file
    }
    u.xref_num = xref_kind == XrefKind::Stream ? allocate() : 0;
    u.size = next;
    return u;
}

Layout PdfDocument::Impl::assemble(const PreparedUpdate& u, std::size_t contents_bytes) const {
    const std::uint64_t base = input->size();
    UpdateBuilder b(base, ends_with_eol ? "" : "\n");
    const std::string sig_body = u.sig_head + "[0 0 0 0" + std::string(BYTE_RANGE_WIDTH - 8, ' ') +
                                 "] /Contents <" + std::string(2 * contents_bytes, '0') + "> >>";
    const std::uint64_t sig_at = b.add_object(u.sig_num, sig_body);
    for (const auto& obj : u.objects)
        b.add_object(obj.number, obj.body, obj.generation);
    b.finish(xref_kind, u.trailer_entries, u.size, startxref, u.id0, u.id1, u.xref_num);

    Layout l;
    const std::uint64_t br_at = sig_at + u.sig_head.size();
    l.contents_at = br_at + BYTE_RANGE_WIDTH + std::string("] /Contents ").size();
    l.contents_end = l.contents_at + 2 * contents_bytes + 2;
    const std::uint64_t total = b.end_offset();
    std::string br = "[0 " + std::to_string(l.contents_at) + " " + std::to_string(l.contents_end) +
                     " " + std::to_string(total - l.contents_end);
    br.resize(BYTE_RANGE_WIDTH, ' ');
    l.bytes = std::move(b.bytes());
    l.bytes.replace(static_cast<std::size_t>(br_at - base), BYTE_RANGE_WIDTH, br);
    if (l.bytes[static_cast<std::size_t>(l.contents_at - base)] != '<' ||
        l.bytes[static_cast<std::size_t>(l.contents_end - 1 - base)] != '>')
        throw Error("Internal error: signature placeholder misplaced");
    return l;
}

std::string PdfDocument::plan_update(const SignatureMetadata& meta, const std::string& stamp_text,
                                     const TrueTypeFont& font) {
    const PreparedUpdate u = guarded([&] { return impl_->prepare(meta, stamp_text, font); });
    return impl_->assemble(u, meta.reserved_contents_bytes ? meta.reserved_contents_bytes : 8192).bytes;
}

void PdfDocument::sign(const SignatureMetadata& meta, const Credential& credential,
                       const CmsOptions& cms_options, const StampStyle& stamp,
                       const std::filesystem::path& output) {
    Impl& d = *impl_;
    if (!credential.certificate || !credential.key)
        throw Error("The signing credential has no certificate or key");
    if (!d.path.empty()) {
        // Renaming over the input would change it; the input stays as it is.
        std::error_code ec;
        if (std::filesystem::equivalent(d.path, output, ec))
            throw Error("The output file is the input file; choose another output path");
    }

    // ---- Layout of the update, everything but the signature value ----
    const TrueTypeFont font(stamp.font_path.empty() ? find_stamp_font() : stamp.font_path);
    const std::string stamp_text =
        fill_stamp_template(stamp.text_template, signer_display_name(credential.certificate.get()),
                            display_time(meta.signing_time));
    const PreparedUpdate update = guarded([&] { return d.prepare(meta, stamp_text, font); });
    const std::uint64_t base = d.input->size();
    const bool with_tsa = cms_options.tsa_url.has_value();

    // ---- Write: input bytes, hashed on the way; then the update ----
    TempOutput out(output);
    EvpMdCtxPtr prefix(EVP_MD_CTX_new());
    if (!prefix || EVP_DigestInit_ex(prefix.get(), EVP_sha256(), nullptr) != 1)
        throw Error(openssl_error_text("Cannot start SHA-256"));
    bool hashed = true;
    copy_prefix(*d.input, base, out, [&](const unsigned char* p, std::size_t n) {
        hashed = EVP_DigestUpdate(prefix.get(), p, n) == 1 && hashed;
    });
    if (!hashed)
        throw Error(openssl_error_text("Cannot hash the document"));
    if (out.size() != base)
        throw Error("The input file changed while it was being read");

    std::size_t contents_bytes = meta.reserved_contents_bytes
                                     ? meta.reserved_contents_bytes
                                     : estimate_cms_size(credential, with_tsa);
    std::vector<unsigned char> cms;
    Layout layout;
    for (int attempt = 0;; ++attempt) {
        layout = d.assemble(update, contents_bytes);
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), prefix.get()) != 1)
            throw Error(openssl_error_text("Cannot hash the document"));
        const std::size_t gap_from = static_cast<std::size_t>(layout.contents_at - base);
        const std::size_t gap_to = static_cast<std::size_t>(layout.contents_end - base);
        Sha256Digest digest{};
        unsigned len = 0;
        if (EVP_DigestUpdate(ctx.get(), layout.bytes.data(), gap_from) != 1 ||
            EVP_DigestUpdate(ctx.get(), layout.bytes.data() + gap_to,
                             layout.bytes.size() - gap_to) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size())
            throw Error(openssl_error_text("Cannot hash the document"));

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
    // The update goes out once, with the signature in its place.
    const std::string hex = pdf_hex_string(std::string(cms.begin(), cms.end()));
    layout.bytes.replace(static_cast<std::size_t>(layout.contents_at + 1 - base), hex.size() - 2,
                         std::string_view(hex).substr(1, hex.size() - 2));
    out.append(layout.bytes);
    out.flush_to_disk();

    SignedFileExpectation expect;
    expect.signature_object = update.sig_num;
    expect.widget_object = update.widget_num;
    expect.byte_range = {0, layout.contents_at, layout.contents_end,
                         base + layout.bytes.size() - layout.contents_end};
    expect.contents_bytes = contents_bytes;
    check_signed_file(*out.reader(), expect);
    out.commit();
}

} // namespace pdfsign
