/*
 * Walks the form's field tree depth-first, joining /T parts into dotted names and passing /FT down
 * to kids. It records every indirect field and every terminal field. find_signatures keeps the
 * terminals of type /Sig whose /V looks like a signature dictionary. It then scans each page's
 * annotations for widgets the form walk never reached, climbing /Parent to recover their type,
 * name and value. Each indirect signature value is reported once, and the first widget a page
 * lists gives its page, rectangle and visibility. Visited sets and MAX_DEPTH bound both walks.
 */
#include "pdfsign/verify/discovery.h"

#include <qpdf/QPDF.hh>

#include <map>
#include <optional>
#include <set>

namespace pdfsign::verify {

namespace {

// Caps the recursion in walk and the /Parent climb, so a deep chain stops instead of exhausting
// the stack.
constexpr int MAX_DEPTH = 32;

struct Walker {
    QPDF& pdf;
    // Indirect nodes already walked: it breaks cycles, and find_signatures later uses it to skip
    // widgets the form already reached.
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<std::string, QPDFObjGen>> fields;
    // The terminal fields with their inherited type.
    struct Terminal {
        std::string name;
        QPDFObjectHandle field;
        std::string type;
    };
    std::vector<Terminal> terminals;

    void walk(QPDFObjectHandle node, const std::string& parent, const std::string& inherited_type, int depth) {
        if (depth > MAX_DEPTH || !node.isDictionary())
            return;
        // A revisited node is dropped, so a field that two parents list is walked and named once,
        // under the first path.
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return;
        std::string name = parent;
        QPDFObjectHandle t = node.getKey("/T");
        if (t.isString()) {
            const std::string part = t.getUTF8Value();
            // Example: parent "form.sig" with /T "1" gives "form.sig.1"; a node without /T keeps
            // its parent's name.
            name = parent.empty() ? part : parent + "." + part;
        }
        std::string type = inherited_type;
        if (node.getKey("/FT").isName())
            type = node.getKey("/FT").getName();
        // Kids that are fields (they have /T); kids without are widgets.
        bool has_field_kids = false;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            for (auto& kid : kids.aitems())
                if (kid.isDictionary() && kid.hasKey("/T")) {
                    has_field_kids = true;
                    walk(kid, name, type, depth + 1);
                }
        }
        if (node.isIndirect())
            fields.emplace_back(name, node.getObjGen());
        // A node is terminal when no kid has /T, even if it has widget kids; a node with any field
        // kid is not terminal.
        if (!has_field_kids)
            terminals.push_back({name, node, type});
    }
};

// emplace keeps the first entry, so an annotation listed by several pages maps to the lowest page
// index.
std::map<QPDFObjGen, int> widget_pages(const PageList& list) {
    std::map<QPDFObjGen, int> pages;
    int index = 0;
    for (const PageEntry& e : list.pages) {
        for (const QPDFObjGen& a : e.annots)
            pages.emplace(a, index);
        ++index;
    }
    return pages;
}

// Any one of these keys is enough; a /V that is not a dictionary, or is an empty dictionary, is no
// signature.
bool is_signature_value(QPDFObjectHandle v) {
    return v.isDictionary() && (v.hasKey("/ByteRange") || v.hasKey("/Contents") || v.hasKey("/SubFilter") ||
                                v.getKey("/Type").isNameAndEquals("/Sig") ||
                                v.getKey("/Type").isNameAndEquals("/DocTimeStamp"));
}

void place(FoundSignature& sig, QPDFObjectHandle field, const std::map<QPDFObjGen, int>& pages) {
    // The field itself when it is its widget, else its first widget kid.
    std::vector<QPDFObjectHandle> widgets;
    // A field merged with its widget carries /Subtype /Widget or at least a /Rect.
    if (field.getKey("/Subtype").isNameAndEquals("/Widget") || field.hasKey("/Rect"))
        widgets.push_back(field);
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray())
        for (auto& kid : kids.aitems())
            if (kid.isDictionary() && !kid.hasKey("/T"))
                widgets.push_back(kid);
    for (auto& w : widgets) {
        auto found = w.isIndirect() ? pages.find(w.getObjGen()) : pages.end();
        QPDFObjectHandle rect = w.getKey("/Rect");
        std::array<double, 4> r{};
        bool numeric = rect.isArray() && rect.getArrayNItems() == 4;
        for (int i = 0; numeric && i < 4; ++i) {
            double v = 0;
            if (!rect.getArrayItem(i).getValueAsNumber(v))
                numeric = false;
            r[static_cast<std::size_t>(i)] = v;
        }
        long long flags = 0;
        if (w.getKey("/F").isInteger())
            flags = w.getKey("/F").getIntValue();
        const bool hidden = (flags & 2) || (flags & 32);
        // A zero width or height, such as [0 0 0 0], counts as no area, so the signature is not
        // visible.
        const bool area = numeric && r[2] != r[0] && r[3] != r[1];
        // Only the first widget that some page lists sets the placement; a widget no page lists
        // leaves page at -1.
        if (found != pages.end() && sig.page < 0) {
            sig.page = found->second;
            sig.rect = r;
            sig.visible = area && !hidden;
        }
    }
}

} // namespace

std::vector<std::pair<std::string, QPDFObjGen>> form_fields(QPDF& pdf) {
    Walker walker{pdf, {}, {}, {}};
    QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    if (fields.isArray())
        for (auto& f : fields.aitems())
            walker.walk(f, "", "", 0);
    return walker.fields;
}

std::vector<FoundSignature> find_signatures(QPDF& pdf, const PageList& page_list, const ScanHints& hints) {
    std::vector<FoundSignature> result;
    Walker walker{pdf, {}, {}, {}};
    QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    if (fields.isArray())
        for (auto& f : fields.aitems())
            walker.walk(f, "", "", 0);
    const auto pages = widget_pages(page_list);
    // Indirect signature dictionaries already added: a /V shared by two fields is reported once,
    // for the first.
    std::set<QPDFObjGen> values;
    auto add = [&](const std::string& name, QPDFObjectHandle field, bool in_form) {
        QPDFObjectHandle v = field.getKey("/V");
        if (!is_signature_value(v))
            return;
        if (v.isIndirect() && !values.insert(v.getObjGen()).second)
            return;
        FoundSignature sig;
        sig.field = field.getObjGen();
        sig.value = v;
        sig.holder = v.isIndirect() ? v.getObjGen() : field.getObjGen();
        sig.name = name;
        sig.in_form = in_form;
        place(sig, field, pages);
        result.push_back(std::move(sig));
    };
    for (auto& t : walker.terminals)
        if (t.type == "/Sig")
            add(t.name, t.field, true);

    // Signed widgets no field list reaches: a viewer still shows them.
    auto consider = [&](QPDFObjectHandle a) {
        // Non-widgets are handed to hints.not_widgets so a later revision can skip reading them.
        if (!a.isDictionary() || !a.getKey("/Subtype").isNameAndEquals("/Widget")) {
            if (a.isIndirect() && hints.not_widgets)
                hints.not_widgets->insert(a.getObjGen());
            return;
        }
        // Type, name and value may come from parents.
        std::string type, name;
        QPDFObjectHandle field = a;
        std::set<QPDFObjGen> up;
        // Climbs at most MAX_DEPTH distinct indirect ancestors. The nearest /FT gives the type,
        // and each ancestor's /T is put in front of the name, so widget "a" under "f" gives "f.a".
        // The nearest node with /V becomes the field.
        for (QPDFObjectHandle n = a; n.isDictionary() && up.size() < MAX_DEPTH; n = n.getKey("/Parent")) {
            if (n.isIndirect() && !up.insert(n.getObjGen()).second)
                break;
            if (type.empty() && n.getKey("/FT").isName())
                type = n.getKey("/FT").getName();
            if (n.getKey("/T").isString())
                name = name.empty() ? n.getKey("/T").getUTF8Value() : n.getKey("/T").getUTF8Value() + "." + name;
            if (n.hasKey("/V") && !field.hasKey("/V"))
                field = n;
        }
        // Fields the form walk visited are skipped, so a form signature is not reported twice.
        if (type == "/Sig" && field.isIndirect() && !walker.seen.count(field.getObjGen()))
            add(name, field, false);
    };
    // The form's own widgets first, before reading the annotation.
    auto known = [&](QPDFObjGen og) {
        // Known annotations are not loaded at all: the form walk reached them, or the hint says
        // they are no widget.
        return walker.seen.count(og) || (hints.known_not_widget && hints.known_not_widget(og));
    };
    for (const PageEntry& e : page_list.pages) {
        // Direct annotations have no object number to skip by, so the page's /Annots array itself
        // is read.
        if (e.direct_annots) {
            // Annotations written in place are read where they are.
            QPDFObjectHandle annots = pdf.getObject(e.page).getKey("/Annots");
            if (annots.isArray())
                for (auto& a : annots.aitems())
                    if (!a.isIndirect() || !known(a.getObjGen()))
                        consider(a);
            continue;
        }
        for (const QPDFObjGen& og : e.annots)
            if (!known(og))
                consider(pdf.getObject(og));
    }
    return result;
}

} // namespace pdfsign::verify
