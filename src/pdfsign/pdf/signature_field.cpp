// Existing signature fields: where their widgets are on the displayed pages,
// choosing an empty one to sign in place, and what its /Lock and /SV ask of
// the signature.
#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <array>
#include <cmath>
#include <exception>
#include <map>
#include <optional>

namespace pdfsign {

namespace {

constexpr long long FLAG_HIDDEN = 2;
constexpr long long FLAG_NOVIEW = 32;

// Every page of the tree by object, with its index: read only when a
// widget's /P does not lead to its page (see Pages), as it reads every page
// (and, in object streams, every object stored beside them).
std::map<QPDFObjGen, int> page_indices(QPDF& q) {
    std::map<QPDFObjGen, int> pages;
    int next = 0;
    for (const QPDFObjectHandle& page : page_tree_pages(q)) {
        if (page.isIndirect())
            pages.emplace(page.getObjGen(), next);
        ++next;
    }
    return pages;
}

// Page numbers of widgets. The page a widget's /P names is numbered from
// the page up; the whole tree is walked only for a widget whose /P does not
// lead into it, once per document.
class Pages {
  public:
    explicit Pages(QPDF& q) : q_(q) {}

    std::optional<int> index_of(QPDFObjectHandle page) {
        if (!page.isIndirect())
            return std::nullopt;
        if (const auto index = page_tree_index(q_, page))
            return index;
        const auto& pages = all();
        const auto at = pages.find(page.getObjGen());
        return at == pages.end() ? std::nullopt : std::optional<int>(at->second);
    }

    const std::map<QPDFObjGen, int>& all() {
        if (!all_) {
            if (failed_)
                std::rethrow_exception(failed_);
            try {
                all_ = page_indices(q_);
            } catch (...) {
                failed_ = std::current_exception();
                throw;
            }
        }
        return *all_;
    }

  private:
    QPDF& q_;
    std::optional<std::map<QPDFObjGen, int>> all_;
    std::exception_ptr failed_;
};

bool annots_hold(QPDFObjectHandle page, QPDFObjectHandle widget) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray() || !widget.isIndirect())
        return false;
    for (auto& a : annots.aitems())
        if (a.isIndirect() && a.getObjGen() == widget.getObjGen())
            return true;
    return false;
}

// The widgets of a terminal field: itself when merged with its widget,
// otherwise its kids (which have no /T of their own).
std::vector<QPDFObjectHandle> widgets_of(QPDFObjectHandle field) {
    std::vector<QPDFObjectHandle> widgets;
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray())
        for (auto& kid : kids.aitems())
            if (kid.isDictionary() && !kid.hasKey("/T"))
                widgets.push_back(kid);
    if (widgets.empty())
        widgets.push_back(field);
    return widgets;
}

std::optional<std::array<double, 4>> rect_of(QPDFObjectHandle widget) {
    QPDFObjectHandle r = widget.getKey("/Rect");
    if (!r.isArray() || r.getArrayNItems() != 4)
        return std::nullopt;
    std::array<double, 4> v{};
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle n = r.getArrayItem(i);
        if (!n.isNumber() || !std::isfinite(n.getNumericValue()))
            return std::nullopt;
        v[static_cast<std::size_t>(i)] = n.getNumericValue();
    }
    return std::array<double, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                                 std::max(v[1], v[3])};
}

struct Placed {
    int page = -1;
    PageFrame frame;
    DisplayedBox box;
    bool visible = false;
};

// Where a widget shows: the page its /P names when that page lists it, or
// else the first page that lists it.
Placed place(QPDF& q, Pages& pages, QPDFObjectHandle widget) {
    Placed p;
    QPDFObjectHandle page = widget.getKey("/P");
    std::optional<int> named;
    if (page.isIndirect() && page.isDictionary() && annots_hold(page, widget))
        named = pages.index_of(page);
    if (named) {
        p.page = *named;
    } else {
        page = QPDFObjectHandle::newNull();
        for (const auto& [og, index] : pages.all()) {
            QPDFObjectHandle candidate = q.getObject(og);
            if (annots_hold(candidate, widget) && (page.isNull() || index < p.page)) {
                page = candidate;
                p.page = index;
            }
        }
    }
    if (page.isDictionary()) {
        p.frame = page_frame(page);
    } else {
        p.page = -1;
    }
    const auto rect = rect_of(widget);
    QPDFObjectHandle flags = widget.getKey("/F");
    const long long f = flags.isInteger() ? flags.getIntValue() : 0;
    if (rect) {
        p.box = displayed_box(p.frame, rect->data());
        p.visible = p.page >= 0 && p.box.width > 0 && p.box.height > 0 && !(f & (FLAG_HIDDEN | FLAG_NOVIEW));
    }
    return p;
}

// A required seed value that is not met, named for the user.
[[noreturn]] void refuse(const ExistingField& field, const std::string& entry, const std::string& why) {
    throw Error(ErrorKind::Other, "The signature field \"" + field.name + "\" requires " + why + " (seed value " +
                                      entry + "); this signature cannot meet it");
}

bool names_contain(QPDFObjectHandle value, const std::string& name) {
    if (value.isName())
        return value.getName() == name;
    if (value.isArray())
        for (auto& item : value.aitems())
            if (item.isName() && item.getName() == name)
                return true;
    return false;
}

} // namespace

DisplayedBox displayed_box(const PageFrame& frame, const double rect[4]) {
    const double x0 = frame.box[0], y0 = frame.box[1], x1 = frame.box[2], y1 = frame.box[3];
    const double w = rect[2] - rect[0], h = rect[3] - rect[1];
    // The inverse of widget_geometry(): a user-space /Rect back onto the page
    // as displayed, origin at its lower-left corner.
    switch (((frame.rotate % 360) + 360) % 360) {
    case 90:
        return {rect[1] - y0, x1 - rect[2], h, w};
    case 180:
        return {x1 - rect[2], y1 - rect[3], w, h};
    case 270:
        return {y1 - rect[3], rect[0] - x0, h, w};
    default:
        return {rect[0] - x0, rect[1] - y0, w, h};
    }
}

void place_signature_fields(QPDF& q, const std::vector<QPDFObjectHandle>& nodes,
                            std::vector<SignatureFieldInfo>& fields) {
    if (nodes.empty())
        return;
    Pages pages(q);
    for (std::size_t i = 0; i < nodes.size() && i < fields.size(); ++i) {
        try {
            const Placed p = place(q, pages, widgets_of(nodes[i]).front());
            SignatureFieldInfo& f = fields[i];
            f.page = p.page;
            f.x = p.box.x;
            f.y = p.box.y;
            f.width = p.box.width;
            f.height = p.box.height;
            f.visible = p.visible;
        } catch (const std::exception&) {
            // Unreadable widget: listed without a place.
        }
    }
}

ExistingField find_empty_signature_field(QPDF& q, const std::string& name,
                                         const std::set<std::string>& all_names,
                                         const std::vector<SignatureFieldInfo>& fields,
                                         const std::vector<QPDFObjectHandle>& nodes) {
    std::size_t at = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name)
            at = i;
    if (at == fields.size()) {
        if (all_names.count(name))
            throw Error("The field \"" + name + "\" is not a signature field");
        throw Error("The document has no signature field named \"" + name + "\"");
    }
    if (fields[at].has_value || at >= nodes.size())
        throw Error("The signature field \"" + name + "\" is already signed");
    ExistingField chosen;
    chosen.name = name;
    chosen.field = nodes[at];
    // Only an object of its own can take a new revision.
    if (!chosen.field.isIndirect())
        throw Error(ErrorKind::Damaged, "The signature field \"" + name + "\" is not an object of its own and cannot be signed in place");
    Pages pages(q);
    for (QPDFObjectHandle widget : widgets_of(chosen.field)) {
        if (!widget.isIndirect())
            throw Error(ErrorKind::Damaged, "A widget of the signature field \"" + name + "\" is not an object of its own and cannot be signed in place");
        const Placed p = place(q, pages, widget);
        chosen.widgets.push_back({widget, p.frame, p.visible});
    }
    return chosen;
}

void check_seed_values(const ExistingField& field, const SignatureMetadata& meta, bool with_timestamp) {
    QPDFObjectHandle node = field.field;
    QPDFObjectHandle sv = node.getKey("/SV");
    if (!sv.isDictionary())
        return;
    QPDFObjectHandle ff = sv.getKey("/Ff");
    const long long required = ff.isInteger() ? ff.getIntValue() : 0;
    auto must = [required](int bit) { return (required & (1LL << (bit - 1))) != 0; };
    QPDFObjectHandle v;
    if (must(1) && (v = sv.getKey("/Filter"), v.isName()) && v.getName() != "/Adobe.PPKLite")
        refuse(field, "/Filter", "the signature handler " + v.getName());
    if (must(2) && (v = sv.getKey("/SubFilter"), !v.isNull()) && !names_contain(v, "/ETSI.CAdES.detached"))
        refuse(field, "/SubFilter", "a signature format other than ETSI.CAdES.detached");
    // Every entry with a flag of ISO 32000-2 is checked here, so a parser
    // of level 2 is what this is.
    if (must(3) && (v = sv.getKey("/V"), v.isNumber()) && v.getNumericValue() > 2)
        refuse(field, "/V", "a seed value parser of level " + v.unparse());
    if (must(4) && (v = sv.getKey("/Reasons"), v.isArray()) && v.getArrayNItems() > 0) {
        bool listed = false;
        for (auto& r : v.aitems())
            if (r.isString() && (r.getUTF8Value() == meta.reason || (r.getUTF8Value() == "." && meta.reason.empty())))
                listed = true;
        if (!listed)
            refuse(field, "/Reasons", "one of the reasons it lists");
    }
    if (must(6) && (v = sv.getKey("/AddRevInfo"), v.isBool()) && v.getBoolValue())
        refuse(field, "/AddRevInfo", "revocation information inside the signature");
    if (must(7) && (v = sv.getKey("/DigestMethod"), !v.isNull()) && !names_contain(v, "/SHA256"))
        refuse(field, "/DigestMethod", "a digest other than SHA-256");
    if (must(8) && (v = sv.getKey("/LockDocument"), v.isName())) {
        if (v.getName() == "/true" && !meta.certify)
            refuse(field, "/LockDocument", "a signature that locks the document");
        if (v.getName() == "/false" && meta.certify)
            refuse(field, "/LockDocument", "a signature that does not lock the document");
    }
    if (must(9) && sv.getKey("/AppearanceFilter").isString())
        refuse(field, "/AppearanceFilter", "a named appearance this program does not draw");
    // Entries with flags of their own.
    QPDFObjectHandle ts = sv.getKey("/TimeStamp");
    if (ts.isDictionary() && ts.getKey("/Ff").isInteger() && (ts.getKey("/Ff").getIntValue() & 1) && !with_timestamp)
        refuse(field, "/TimeStamp", "a time stamp");
    QPDFObjectHandle cert = sv.getKey("/Cert");
    // Certificate constraints are not evaluated, so a required one is not
    // taken as met.
    if (cert.isDictionary() && cert.getKey("/Ff").isInteger() && cert.getKey("/Ff").getIntValue() != 0)
        refuse(field, "/Cert", "a certificate it constrains");
}

std::string lock_reference(const ExistingField& field, const Owner& owner) {
    QPDFObjectHandle node = field.field;
    QPDFObjectHandle lock = node.getKey("/Lock");
    if (!lock.isDictionary())
        return {};
    QPDFObjectHandle action = lock.getKey("/Action");
    if (!action.isName() ||
        (action.getName() != "/All" && action.getName() != "/Include" && action.getName() != "/Exclude"))
        throw Error("The signature field \"" + field.name + "\" has a /Lock without a valid /Action; it cannot be signed as it asks");
    std::string params = "<< /Type /TransformParams /Action " + action.getName();
    if (action.getName() != "/All") {
        QPDFObjectHandle names = lock.getKey("/Fields");
        if (!names.isArray())
            throw Error("The signature field \"" + field.name + "\" has a /Lock without /Fields; it cannot be signed as it asks");
        // Direct, as everything in a byte-range signature's dictionary.
        std::string list = "[";
        for (auto& n : names.aitems())
            if (n.isString())
                list += owner.string(n.getStringValue()) + " ";
        if (list.back() == ' ')
            list.pop_back();
        params += " /Fields " + list + "]";
    }
    params += " /V /1.2 >>";
    return "<< /Type /SigRef /TransformMethod /FieldMDP /TransformParams " + params + " >>";
}

} // namespace pdfsign
