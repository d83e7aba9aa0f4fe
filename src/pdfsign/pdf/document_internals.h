// Shared internals of PdfDocument, private to this library: the state of an
// open document (PdfDocument::Impl) and the pieces its reader, its update
// planner and its signing writer hand to one another. Not installed, not
// included outside src/pdfsign.
#pragma once

#include "pdfsign/stamp/appearance.h"
#include "pdfsign/output/files.h"
#include "pdfsign/pdf/incremental_writer.h"
#include "pdfsign/pdf/object_crypt.h"
#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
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

// How references are written in an object body: by default as they stand;
// objects made in memory (numbers beyond the input's) get the update's own.
using RefWriter = std::function<std::string(QPDFObjGen)>;

// The object whose body is being written: its strings are encrypted with
// its own key when the document is encrypted.
struct Owner {
    const ObjectCrypt* crypt = nullptr; // null: strings stay as they are
    int number = 0;
    int generation = 0;
    const RefWriter* refs = nullptr;    // null: references as they stand

    std::string string(std::string_view bytes) const {
        return crypt ? crypt->string_token(number, generation, bytes) : pdf_hex_string(bytes);
    }
};

inline std::string ref(int number, int generation = 0) {
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// Serializes a qpdf object (not a stream) as this update writes it;
// `top`: the object itself, not a reference to it.
std::string serialize(QPDFObjectHandle h, const Owner& owner, bool top = false, int depth = 0);

// A name as PDF syntax ("/Key", escaped where needed).
std::string name_token(const std::string& key);

// `dict` serialized with some keys replaced (a serialized value), added, or
// removed (nullopt); the changed keys come last.
using DictChanges = std::map<std::string, std::optional<std::string>>;
std::string dict_with(QPDFObjectHandle dict, const DictChanges& changes, const Owner& owner);

// `array` serialized with `extra` (serialized items) appended.
std::string array_plus(QPDFObjectHandle array, const std::string& extra, const Owner& owner);

// The trailer's keys that an update section carries over, serialized
// (" /Key value" each): all but those a section states itself.
std::string carried_trailer_entries(QPDFObjectHandle trailer);

// The page count the root of the page tree states, and page `index` (from
// 0) found by descending through the nodes' /Count; both throw Damaged for
// a tree that does not hold what it counts.
int page_tree_count(QPDF& q);
QPDFObjGen page_tree_lookup(QPDF& q, int index);
// Every page of the tree in reading order, each once: the tree read as it
// stands, where qpdf's getAllPages() would mend it in memory (the update
// writes objects from that memory) and index every page besides.
std::vector<QPDFObjectHandle> page_tree_pages(QPDF& q);
// The number (from 0) of `page`, found from the page up through /Parent
// and confirmed by page_tree_lookup(); nullopt when the tree does not lead
// there that way (the caller then walks the whole tree). Reads the page's
// ancestors, not its siblings, in a tree whose nodes count one page per kid.
std::optional<int> page_tree_index(QPDF& q, QPDFObjectHandle page);

// The page as viewers show it (crop box within media box, /Rotate snapped
// to a quarter turn); see page_frame.cpp.
PageFrame page_frame(QPDFObjectHandle page);

// What a walk of the form reached: field objects, and indirect /V values.
struct FormReach {
    std::set<QPDFObjGen> fields;
    std::set<QPDFObjGen> values;
    // The terminal field of each signature field found, in the order of
    // the signature fields read_form() lists.
    std::vector<QPDFObjectHandle> sig_nodes;
};

// Fully qualified names of every field under /AcroForm /Fields, and the
// signature fields among them in form order.
void read_form(QPDFObjectHandle root, std::set<std::string>& names,
               std::vector<SignatureFieldInfo>& sig_fields, FormReach* reach = nullptr);

bool any_signed(const std::vector<SignatureFieldInfo>& fields);

// Whether a qpdf warning leaves the file as every reader reads it (it
// needs no repair before an update sits on it).
bool harmless_warning(const QPDFExc& warning);

// Offsets of every occurrence of `key` in the file's bytes.
std::vector<std::uint64_t> find_in_file(const InputFile& in, std::string_view key);

// Signatures the form's field list does not reach (some signers put their
// widget only in a page's /Annots). Every signature value is a dictionary
// with /ByteRange stored uncompressed, as its byte range must be, so the
// file's bytes are searched for that key and each hit is resolved to the
// object holding it (`objects_by_offset`: table offsets, ascending). Their
// widgets on the pages are added to `sig_fields` and their names to `names`;
// a signature no widget reaches sets `unlisted`.
void find_signatures_outside_form(const InputFile& in, QPDF& q,
                                  const std::vector<std::pair<std::uint64_t, QPDFObjGen>>& objects_by_offset,
                                  const FormReach& form,
                                  std::set<std::string>& names,
                                  std::vector<SignatureFieldInfo>& sig_fields, bool& unlisted);

// An empty signature field of the input, chosen to be signed in place; see
// signature_field.cpp.
struct ExistingField {
    std::string name;       // fully qualified
    QPDFObjectHandle field; // the terminal field: gets /V
    struct Widget {
        QPDFObjectHandle annot; // the field itself when merged with it
        PageFrame frame;        // of the page showing it (unrotated when none)
        bool visible = false;   // gets an appearance
    };
    std::vector<Widget> widgets;
};

// Page, displayed box and visibility of every signature field the form
// walk found (`nodes`, parallel to the first entries of `fields`).
void place_signature_fields(QPDF& q, const std::vector<QPDFObjectHandle>& nodes,
                            std::vector<SignatureFieldInfo>& fields);

// The field `name` among the form's signature fields, ready to be filled;
// throws Error when it is unknown, not a signature field, or signed.
ExistingField find_empty_signature_field(QPDF& q, const std::string& name,
                                         const std::set<std::string>& all_names,
                                         const std::vector<SignatureFieldInfo>& fields,
                                         const std::vector<QPDFObjectHandle>& nodes);

// Refuses, naming the field and the entry, seed values (/SV) the signature
// described cannot meet where their flags require them.
void check_seed_values(const ExistingField& field, const SignatureMetadata& meta, bool with_timestamp);

// The FieldMDP /Reference entry for the field's /Lock (empty when it has
// none), written with `owner`'s strings.
std::string lock_reference(const ExistingField& field, const Owner& owner);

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
    int widget_num = 0;        // the new widget, or the filled field
    bool filled_field = false; // an existing field gets the signature
    std::string sig_head;
    std::vector<Object> objects;
    std::string trailer_entries;
    int size = 0;
    std::string id0, id1; // both empty: no /ID
    int xref_num = 0;
};

// Appearance streams for the filled fields of a form that asks viewers to
// draw them (/NeedAppearances true), made by qpdf's form helper on a
// scratch reading of `in` and returned as objects of the update: fields,
// widgets and appearance streams that changed, under their own numbers,
// and new streams under numbers from `allocate` (the input's numbers end at
// `max_object`). Text and choice fields get appearances showing their
// values (one whose stored appearance lacks a /BBox gets its /Rect's, one
// whose stored appearance cannot be read a new one); check boxes and radio
// buttons get /AS naming their state. Widgets only a page lists count as
// well. What cannot be drawn is left as it is; empty when the form cannot
// be read at all.
std::vector<PreparedUpdate::Object>
field_appearances(const InputFile& in, QPDF& original, int max_object,
                  const std::function<int()>& allocate, const ObjectCrypt* crypt);

// The update's bytes with the signature's place reserved.
struct Layout {
    std::string bytes;
    std::uint64_t contents_at = 0;  // offset of '<'
    std::uint64_t contents_end = 0; // just after '>'
};

struct PdfDocument::Impl {
    std::filesystem::path path;   // the input as the caller named it
    std::string description;      // for messages about in-memory input
    /// The user's file while the update sits on a repaired copy of it.
    std::unique_ptr<InputFile> original;
    std::optional<InputFile> input; // what the update sits on
    std::unique_ptr<QPDF> qpdf;
    bool repaired = false;
    std::string repair_reason;

    std::uint64_t startxref = 0;
    XrefKind xref_kind = XrefKind::Table;
    bool ends_with_eol = true;
    ObjectCrypt crypt;
    bool encrypted = false;
    int pages = 0;
    std::vector<SignatureFieldInfo> sig_fields;
    std::set<std::string> field_names;
    int docmdp = 0;
    bool unlisted_signature = false; // a signature value no widget shows
    // Table entries of uncompressed objects by file offset, and the
    // highest object number the table holds.
    std::vector<std::pair<std::uint64_t, QPDFObjGen>> objects_by_offset;
    int max_object = 0;
    std::vector<QPDFObjGen> objects_in_file; // every table entry, ascending

    bool in_file(QPDFObjGen og) const {
        return std::binary_search(objects_in_file.begin(), objects_in_file.end(), og);
    }
    // Page `index` of the input; throws Error when the tree does not hold it.
    QPDFObjGen page_object(int index) const;
    std::vector<PendingField> pending;
    std::vector<QPDFObjectHandle> sig_nodes; // see FormReach
    std::optional<ExistingField> chosen;     // use_signature_field()

    bool signed_already() const { return unlisted_signature || any_signed(sig_fields); }
    // A field of the form, a signature found outside it, or a field this
    // update adds already has `name`.
    bool name_taken(const std::string& name) const {
        return field_names.count(name) ||
               std::any_of(pending.begin(), pending.end(), [&](const PendingField& p) { return p.name == name; });
    }
    void open();
    // The input read by qpdf (see open_encrypted); forgets a password the
    // input does not need.
    std::unique_ptr<QPDF> load(bool recovery);
    // `thorough` false: for an update that follows one this library has
    // just written and checked, the checks that read the whole file (every
    // cross-reference entry, signatures outside the form) are left out.
    void inspect(bool thorough = true);
    void repair();
    // `signer_name`: who signs, as the stamp shows it, for the alternate
    // text a tagged document's widget gets.
    PreparedUpdate prepare(const SignatureMetadata& meta, const std::string& stamp_text,
                           const TrueTypeFont& font, const StampImage* image = nullptr,
                           const std::string& signer_name = {});
    Layout assemble(const PreparedUpdate& u, std::size_t contents_bytes) const;
};

// `file` (its first `length` bytes when given) read by qpdf with the
// password it carries, warnings kept quiet, recovery as asked. A password
// that does not open a document which opens without one is no error. Throws
// Error of kind NeedsPassword (none given), DocumentPasswordWrong or
// PublicKeyEncrypted; qpdf's own exceptions for anything else.
// `password_unused` is set when the password was given but not needed.
std::unique_ptr<QPDF> open_encrypted(const InputFile& file, bool recovery,
                                     std::optional<std::uint64_t> length = std::nullopt,
                                     bool* password_unused = nullptr);

// Points `impl` at a second reader of `file`'s bytes (for the updates that
// follow a signature in the same output), ready for inspect().
void open_for_update(PdfDocument::Impl& impl, const InputFile& file);

} // namespace pdfsign
