// Reading the input: its header and last startxref, a strict qpdf read
// that counts any repair as damage, the form and certification it carries,
// and the rewrite of a damaged unsigned input into a repaired copy.
#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/pdf/qpdf_source.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unistd.h>
#include <utility>

namespace pdfsign {

namespace {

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

// Reads "N G obj" at `at` in `window` (which starts at file offset
// `window_at`); nullopt when the window ends before the header could be
// read whole.
std::optional<bool> header_matches(const std::string& window, std::uint64_t window_at, std::uint64_t at,
                                   QPDFObjGen og, bool window_is_tail) {
    std::size_t i = static_cast<std::size_t>(at - window_at);
    auto need_more = [&](std::size_t k) { return k >= window.size() && !window_is_tail; };
    while (i < window.size() && is_pdf_space(window[i]))
        ++i;
    auto number = [&](long long& value) {
        const std::size_t from = i;
        value = 0;
        while (i < window.size() && std::isdigit(static_cast<unsigned char>(window[i])) && i - from < 12)
            value = value * 10 + (window[i++] - '0');
        return i > from;
    };
    long long n = 0, g = 0;
    if (!number(n))
        return need_more(i) ? std::nullopt : std::optional<bool>(false);
    if (i >= window.size() || !is_pdf_space(window[i]))
        return need_more(i) ? std::nullopt : std::optional<bool>(false);
    while (i < window.size() && is_pdf_space(window[i]))
        ++i;
    if (!number(g))
        return need_more(i) ? std::nullopt : std::optional<bool>(false);
    const std::size_t spaces = i;
    while (i < window.size() && is_pdf_space(window[i]))
        ++i;
    if (i + 3 > window.size())
        return window_is_tail ? std::optional<bool>(false) : std::nullopt;
    return i > spaces && window.compare(i, 3, "obj") == 0 && n == og.getObj() && g == og.getGen();
}

// Every table entry's offset is checked to hold its object's "N G obj"
// header, read in ascending order through windows of the file, and every
// compressed entry to name an object stream the table lists: the damage a
// strict read of every object finds (wrong offsets, missing streams), at
// the cost of the table and a few bytes per object instead of parsing and
// keeping every object in memory.
std::vector<std::pair<std::uint64_t, QPDFObjGen>>
check_xref_entries(const InputFile& in, QPDF& q, const std::map<QPDFObjGen, QPDFXRefEntry>& table) {
    std::vector<std::pair<std::uint64_t, QPDFObjGen>> located;
    located.reserve(table.size());
    for (const auto& [og, entry] : table) {
        if (entry.getType() == 1) {
            if (entry.getOffset() < 0 || static_cast<std::uint64_t>(entry.getOffset()) >= in.size())
                throw Damaged("the cross-reference entry of object " + std::to_string(og.getObj()) +
                              " points outside the file");
            located.emplace_back(static_cast<std::uint64_t>(entry.getOffset()), og);
        } else if (entry.getType() == 2) {
            auto stream = table.find(QPDFObjGen(entry.getObjStreamNumber(), 0));
            if (stream == table.end() || stream->second.getType() != 1)
                throw Damaged("object " + std::to_string(og.getObj()) +
                              " lies in an object stream the file lacks");
        }
    }
    std::sort(located.begin(), located.end());
    constexpr std::size_t window_size = 16 * 1024;
    std::string window;
    std::uint64_t window_at = 0;
    for (const auto& [at, og] : located) {
        std::optional<bool> ok;
        if (at >= window_at && !window.empty())
            ok = header_matches(window, window_at, at, og, window_at + window.size() >= in.size());
        if (!ok) {
            window = in.read_string(at, window_size);
            window_at = at;
            ok = header_matches(window, window_at, at, og, window_at + window.size() >= in.size());
        }
        // A header padded beyond a whole window: let qpdf judge the object.
        if (!ok)
            ok = !q.getObject(og).isNull() && !q.anyWarnings();
        if (!*ok)
            throw Damaged("the cross-reference entry of object " + std::to_string(og.getObj()) +
                          " does not point at it");
    }
    return located;
}

// Throws Damaged for the first warning qpdf issued that means a repair.
void throw_unless_harmless(QPDF& q) {
    if (!q.anyWarnings())
        return;
    for (const QPDFExc& w : q.getWarnings())
        if (!harmless_warning(w))
            throw Damaged(w.getMessageDetail());
}

// Throws Damaged for the first object qpdf read by guessing since the last
// look at its warnings. Lookups in objects of another type than expected
// (qpdf_e_object) are no damage: the form is read without checking every
// type first.
void throw_if_damaged_objects(QPDF& q) {
    if (!q.anyWarnings())
        return;
    for (const QPDFExc& w : q.getWarnings())
        if (w.getErrorCode() == qpdf_e_damaged_pdf && !harmless_warning(w))
            throw Damaged(w.getMessageDetail());
}

struct OwnedFd {
    int fd;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// qpdf's own file output does not say why a write failed; this one does
// (a full temporary folder must not read as a damaged document).
class FdPipeline : public Pipeline {
  public:
    FdPipeline(int fd, std::filesystem::path folder)
        : Pipeline("repaired copy", nullptr), fd_(fd), folder_(std::move(folder)) {}
    void write(unsigned char const* data, size_t len) override {
        while (len > 0) {
            const ssize_t n = ::write(fd_, data, len);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Error("Cannot write the repaired copy of the document in " + folder_.string() + ": " +
                            std::strerror(errno));
            data += n;
            len -= static_cast<size_t>(n);
        }
    }
    void finish() override {}

  private:
    int fd_;
    std::filesystem::path folder_;
};

} // namespace

// A /Size that disagrees with the highest object number is harmless: this
// update numbers its objects from what the table holds and writes a /Size
// of its own.
bool harmless_warning(const QPDFExc& warning) {
    return warning.getMessageDetail().rfind("reported number of objects", 0) == 0;
}

QPDFObjGen PdfDocument::Impl::page_object(int index) const {
    const QPDFObjGen og = page_tree_lookup(*qpdf, index);
    // A page that is not in the file cannot be rewritten in it.
    if (!in_file(og))
        throw Damaged("its page tree refers to a page object it lacks");
    return og;
}


std::unique_ptr<QPDF> PdfDocument::Impl::load(bool recovery) {
    try {
        bool password_unused = false;
        auto q = open_encrypted(*input, recovery, std::nullopt, &password_unused);
        // Every later reader of this input (the form's scratch reading, the
        // check of the output) opens it as it opened here.
        if (password_unused)
            input->set_password(nullptr);
        return q;
    } catch (const Error&) {
        throw;
    } catch (const QPDFExc& e) {
        if (!recovery)
            throw Damaged(e.getMessageDetail());
        throw Error(ErrorKind::NotPdf, "The file is not a valid PDF document: " + e.getMessageDetail());
    } catch (const std::exception& e) {
        if (!recovery)
            throw Damaged(e.what());
        throw Error(ErrorKind::NotPdf, std::string("The file is not a valid PDF document: ") + e.what());
    }
}

std::unique_ptr<QPDF> open_encrypted(const InputFile& file, bool recovery, std::optional<std::uint64_t> length,
                                     bool* password_unused) {
    // qpdf's state after a failed open is not reusable: each try gets its own.
    auto attempt = [&](const char* password) {
        auto q = std::make_unique<QPDF>();
        q->setSuppressWarnings(true);
        q->setAttemptRecovery(recovery);
        q->processInputSource(length ? qpdf_source(file, *length) : qpdf_source(file), password);
        return q;
    };
    try {
        return attempt(qpdf_password(file));
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_unsupported &&
            e.getMessageDetail().find("encryption filter") != std::string::npos)
            throw Error(ErrorKind::PublicKeyEncrypted,
                        "The document is encrypted for certificates (a public-key security handler), not with "
                        "a password; it cannot be opened");
        if (e.getErrorCode() != qpdf_e_password)
            throw;
        if (!file.password())
            throw Error(ErrorKind::NeedsPassword, "The document is encrypted and needs a password to open");
    }
    // A password was given but does not open it. A document that opens
    // without one (an owner password only) is read that way: a batch gives
    // every document the same password.
    try {
        auto q = attempt(nullptr);
        if (password_unused)
            *password_unused = true;
        return q;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() != qpdf_e_password)
            throw;
        throw Error(ErrorKind::DocumentPasswordWrong, "The password given for the document does not open it");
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
        throw Error(ErrorKind::Damaged, "The PDF file is damaged and could not be repaired: " + std::string(e.what()));
    }
    repaired = true;
}

// Reads the input strictly: any repair qpdf would have to make counts as
// damage (a /Size below the highest object excepted), because an update
// must sit on a file every reader reads the same. Only the cross-reference
// data, the page tree down to the pages used and the form are read.
void PdfDocument::Impl::inspect(bool thorough) {
    const InputFile& in = *input;
    pages = 0;
    objects_in_file.clear();
    sig_fields.clear();
    sig_nodes.clear();
    field_names.clear();
    docmdp = 0;
    unlisted_signature = false;
    objects_by_offset.clear();
    encrypted = false;
    crypt = ObjectCrypt();

    const std::string head = in.read_string(0, 1024);
    if (head.rfind("%PDF-", 0) != 0) {
        // Bytes before the header shift every offset the file states; the
        // update would inherit that ambiguity.
        if (head.find("%PDF-") != std::string::npos)
            throw Damaged("it has data before its header");
        throw Error(ErrorKind::NotPdf, "The file is not a PDF document");
    }
    const std::string last = in.read_string(in.size() - std::min<std::uint64_t>(in.size(), 1), 1);
    ends_with_eol = !last.empty() && (last[0] == '\n' || last[0] == '\r');
    startxref = last_startxref(in);

    qpdf = load(false);
    QPDF& q = *qpdf;

    try {
        if (q.isEncrypted()) {
            int R = 0, P = 0, V = 0;
            QPDF::encryption_method_e stream_method{}, string_method{}, file_method{};
            q.isEncrypted(R, P, V, stream_method, string_method, file_method);
            // The update adds a form field with its widget annotation: that
            // is what the "annotate and fill in forms" permission allows.
            if (!q.allowModifyAnnotation() || !q.allowModifyForm())
                throw Error(ErrorKind::SigningForbidden, "The document's security settings do not permit adding a signature");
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

        // Every cross-reference entry checked against the bytes it points
        // at: a bad offset anywhere would make checkers (and Acrobat, which
        // then re-saves) repair the signed file, so it has to be found now.
        // Objects themselves are parsed only when something reads them.
        const auto xref_table = q.getXRefTable();
        if (thorough)
            objects_by_offset = check_xref_entries(in, q, xref_table);
        max_object = xref_table.empty() ? 0 : xref_table.rbegin()->first.getObj();

        QPDFObjectHandle root = q.getRoot();
        if (!root.isDictionary())
            throw Damaged("it has no document catalog");
        objects_in_file.clear();
        objects_in_file.reserve(xref_table.size());
        for (const auto& [og, entry] : xref_table)
            if (entry.getType() == 1 || entry.getType() == 2)
                objects_in_file.push_back(og);
        // The first and the last page must be where the tree says: a tree
        // that miscounts is mended by a repair, not signed as it is.
        pages = page_tree_count(q);
        if (pages > 0) {
            (void)page_object(0);
            (void)page_object(pages - 1);
        }
        // Checked before anything below, whose lookups of absent keys make
        // qpdf warn too.
        throw_unless_harmless(q);

        FormReach form;
        read_form(root, field_names, sig_fields, &form);
        sig_nodes = form.sig_nodes;
        chosen.reset();
        place_signature_fields(q, sig_nodes, sig_fields);
        if (thorough)
            find_signatures_outside_form(in, q, objects_by_offset, form, field_names, sig_fields,
                                         unlisted_signature);
        // The form's objects are read only now; one that does not parse
        // would be carried on by an update that lists it again.
        throw_if_damaged_objects(q);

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
    std::unique_ptr<QPDF> lenient_reader;
    try {
        lenient_reader = load(true);
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::NeedsPassword || e.kind() == ErrorKind::DocumentPasswordWrong ||
            e.kind() == ErrorKind::PublicKeyEncrypted)
            throw;
        throw Error(ErrorKind::Damaged, "The PDF file is damaged (" + repair_reason + ") and could not be repaired: " +
                    e.what());
    }
    QPDF& lenient = *lenient_reader;
    bool signed_fields = false;
    try {
        std::set<std::string> names;
        std::vector<SignatureFieldInfo> found;
        read_form(lenient.getRoot(), names, found);
        signed_fields = any_signed(found);
    } catch (const std::exception& e) {
        // Whether it carries signatures cannot be told; a repair might break them.
        throw Error("The PDF file is damaged (" + repair_reason + ") and its form cannot be read (" +
                    e.what() + "), so it cannot be signed");
    }
    // Signatures outside the form, or in a form that cannot be read, still
    // leave their /ByteRange in the bytes.
    if (signed_fields || !find_in_file(*input, "/ByteRange").empty())
        throw Error(ErrorKind::Damaged, "The PDF file is damaged (" + repair_reason +
                    ") and already carries signatures; repairing it would invalidate them, so it "
                    "cannot be signed");
    if (lenient.isEncrypted() && (!lenient.allowModifyAnnotation() || !lenient.allowModifyForm()))
        throw Error(ErrorKind::SigningForbidden, "The document's security settings do not permit adding a signature");

    try {
        QPDFWriter writer(lenient);
        // Streams keep their filters and bytes; the encryption (same key,
        // same /ID[0]) and object streams are kept as they are, too.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.setPreserveEncryption(true);
        // The copy keeps the encryption, so it opens with the same password.
        const DocumentPassword password = input->password();
        if (input->memory()) {
            writer.setOutputMemory();
            writer.write();
            std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
            input.emplace(std::make_shared<const std::string>(
                              reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()),
                          description + " (repaired)");
            input->set_password(password);
        } else {
            // The copy is the user's document: it never gets a name in the
            // shared temporary folder, so no way of ending leaves it there.
            const std::filesystem::path folder = std::filesystem::temp_directory_path();
            OwnedFd copy(create_unnamed_file(folder));
            FdPipeline sink(copy.fd, folder);
            writer.setOutputPipeline(&sink);
            writer.write();
            if (::fsync(copy.fd) != 0 && errno != EINVAL)
                throw Error("Cannot write the repaired copy of the document in " + folder.string() + ": " +
                            std::strerror(errno));
            // What the update sits on from now on; the user's file stays open
            // to tell whether it changes meanwhile.
            original = input->duplicate();
            input.emplace(copy.release(), description + " (repaired)");
            input->set_password(password);
        }
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(ErrorKind::Damaged, "The PDF file is damaged and could not be repaired: " + std::string(e.what()));
    }
}

} // namespace pdfsign
