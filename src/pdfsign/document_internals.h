// Shared internals of PdfDocument, private to this library: the state of an
// open document (PdfDocument::Impl) and the pieces its reader, its update
// planner and its signing writer hand to one another. Not installed, not
// included outside src/pdfsign.
#pragma once

#include "pdfsign/appearance.h"
#include "pdfsign/files.h"
#include "pdfsign/incremental_writer.h"
#include "pdfsign/object_crypt.h"
#include "pdfsign/pdf_document.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pdfsign {

struct StampImage;

// The input needs a repair before an update can sit on it; the message says
// what qpdf or our own reading found.
class Damaged : public Error {
  public:
    using Error::Error;
};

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

// Deletes a file when it goes out of scope.
struct RemoveOnExit {
    std::filesystem::path path;
    RemoveOnExit() = default;
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit();
};

// The page as viewers show it (crop box within media box, /Rotate snapped
// to a quarter turn); see page_frame.cpp.
PageFrame page_frame(QPDFObjectHandle page);

// Fully qualified names of every field under /AcroForm /Fields, and the
// signature fields among them in form order.
void read_form(QPDFObjectHandle root, std::set<std::string>& names,
               std::vector<SignatureFieldInfo>& sig_fields);

bool any_signed(const std::vector<SignatureFieldInfo>& fields);

struct PendingField {
    std::string name;
    int page_index;
    double x, y, width, height; // on the page as displayed
    PageFrame frame;
};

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
                           const TrueTypeFont& font, const StampImage* image = nullptr);
    Layout assemble(const PreparedUpdate& u, std::size_t contents_bytes) const;
};

} // namespace pdfsign
