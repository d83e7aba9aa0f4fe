#include "pdfsign/verify/changes.h"

#include "pdfsign/verify/discovery.h"
#include "pdfsign/verify/rules/annotation_removal.h"
#include "pdfsign/verify/rules/choice_selection.h"
#include "pdfsign/verify/rules/form_resources.h"
#include "pdfsign/verify/rules/name_appearances.h"
#include "pdfsign/verify/rules/page_entries.h"
#include "pdfsign/verify/rules/plain_roles.h"
#include "pdfsign/verify/rules/revision_pair.h"
#include "pdfsign/verify/rules/signature_field_added.h"
#include "pdfsign/verify/rules/structure_tree.h"
#include "pdfsign/verify/rules/value_equality.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <map>
#include <optional>

namespace pdfsign::verify {

namespace {

// A change that names an object.
Change about(ChangeCode code, QPDFObjGen og) {
    Change c;
    c.code = code;
    c.object = og.getObj();
    c.generation = og.getGen();
    return c;
}

Change simple(ChangeCode code) {
    Change c;
    c.code = code;
    return c;
}

Change on_page(ChangeCode code, int page) {
    Change c = simple(code);
    c.page = page;
    return c;
}

Change with_key(ChangeCode code, const std::string& key) {
    Change c = simple(code);
    c.key = key;
    return c;
}

Change of_field(ChangeCode code, const std::string& field, const std::string& key = "") {
    Change c = with_key(code, key);
    c.field = field;
    return c;
}

// Bytes of an object as written, stream data included, for comparing
// definitions across revisions.
std::string content_of(QPDFObjectHandle h) {
    // Resolved: an indirect object's own unparse is only its reference.
    std::string s;
    if (!h.isStream()) {
        s = h.unparseResolved();
    } else {
        s = h.getDict().unparseBinary();
        s += "\nstream\n";
        auto data = h.getRawStreamData();
        s.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return s;
}

// What the signed revision was, by object: the roles an object may have.
struct Roles {
    QPDFObjGen catalog, acroform, fields_array, info, metadata, dss;
    std::set<QPDFObjGen> dss_parts;
    std::map<QPDFObjGen, int> pages;                 // page object -> index
    std::map<QPDFObjGen, int> annots_arrays;         // indirect /Annots -> page
    std::map<QPDFObjGen, std::string> fields;        // field or widget -> field name
    std::set<QPDFObjGen> signature_fields;           // fields of type /Sig
    std::map<QPDFObjGen, std::string> appearances;   // appearance streams -> field name
    std::map<QPDFObjGen, std::string> signature_values; // -> field name
    // Page content streams (-> page), read only when a changed stream is
    // left to judge: the page list may have come from the file's bytes
    // without qpdf reading a single page.
    std::optional<std::map<QPDFObjGen, int>> contents_;
    std::set<QPDFObjGen> page_nodes;                 // inner nodes of the page tree
    std::set<QPDFObjGen> form_resources;             // /AcroForm /DR and its categories
    std::set<QPDFObjGen> kids_arrays;                // indirect /Kids arrays of fields
    std::set<QPDFObjGen> names;                      // the catalog's /Names and its /AP tree
    // The structure tree, read only when a change is left to judge (a
    // tagged book has one element per paragraph).
    std::optional<std::set<QPDFObjGen>> structure_;
    // Other annotations (-> page), read only when a changed object is left
    // to judge: a long document has tens of thousands, and reading each
    // costs more than the rest of the comparison.
    std::optional<std::map<QPDFObjGen, int>> annotations_;
    QPDF* pdf = nullptr;
    const PageList* page_list = nullptr;

    const std::map<QPDFObjGen, int>& contents() {
        if (!contents_) {
            contents_.emplace();
            int index = 0;
            for (const PageEntry& e : page_list->pages) {
                QPDFObjectHandle c = pdf->getObject(e.page).getKey("/Contents");
                if (c.isIndirect())
                    contents_->emplace(c.getObjGen(), index);
                if (c.isArray())
                    for (auto& item : c.aitems())
                        if (item.isIndirect())
                            contents_->emplace(item.getObjGen(), index);
                ++index;
            }
        }
        return *contents_;
    }

    /// The page whose content stream `og` is; -1 when none.
    int content_page(QPDFObjGen og) {
        auto at = contents().find(og);
        return at == contents().end() ? -1 : at->second;
    }

    const std::set<QPDFObjGen>& structure() {
        if (!structure_)
            structure_ = rules::structure_tree_objects(pdf->getRoot().getKey("/StructTreeRoot"));
        return *structure_;
    }

    const std::map<QPDFObjGen, int>& annotations() {
        if (!annotations_) {
            annotations_.emplace();
            int index = 0;
            for (const PageEntry& e : page_list->pages) {
                QPDFObjectHandle annots = pdf->getObject(e.page).getKey("/Annots");
                if (annots.isArray())
                    for (auto& a : annots.aitems())
                        if (a.isIndirect() && !a.getKey("/Subtype").isNameAndEquals("/Widget"))
                            annotations_->emplace(a.getObjGen(), index);
                ++index;
            }
        }
        return *annotations_;
    }
};

void collect_appearances(QPDFObjectHandle widget, const std::string& name, Roles& roles) {
    QPDFObjectHandle ap = widget.getKey("/AP");
    if (!ap.isDictionary())
        return;
    for (const char* k : {"/N", "/D", "/R"}) {
        QPDFObjectHandle a = ap.getKey(k);
        if (a.isStream() && a.isIndirect())
            roles.appearances.emplace(a.getObjGen(), name);
        else if (a.isDictionary())
            for (auto& [state, s] : a.ditems())
                if (s.isStream() && s.isIndirect())
                    roles.appearances.emplace(s.getObjGen(), name);
    }
}

std::string inherited_type(QPDFObjectHandle node) {
    std::set<QPDFObjGen> seen;
    for (int i = 0; node.isDictionary() && i < 32; ++i, node = node.getKey("/Parent")) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            break;
        if (node.getKey("/FT").isName())
            return node.getKey("/FT").getName();
    }
    return "";
}

Roles roles_of(QPDF& pdf, const PageList& pages) {
    Roles r;
    r.pdf = &pdf;
    r.page_list = &pages;
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle root = trailer.getKey("/Root");
    r.catalog = root.getObjGen();
    r.info = trailer.getKey("/Info").getObjGen();
    QPDFObjectHandle af = root.getKey("/AcroForm");
    r.acroform = af.getObjGen();
    r.fields_array = af.getKey("/Fields").getObjGen();
    r.metadata = root.getKey("/Metadata").getObjGen();
    QPDFObjectHandle dss = root.getKey("/DSS");
    r.dss = dss.getObjGen();
    // Validation data is extended in place: the DSS's arrays, its /VRI and
    // each entry's arrays. Streams stay out (a certificate rewritten is
    // evidence changed), and so does anything that has another role.
    if (dss.isDictionary()) {
        auto part = [&](QPDFObjectHandle v) {
            if (v.isIndirect() && (v.isArray() || v.isDictionary()))
                r.dss_parts.insert(v.getObjGen());
        };
        for (auto& [k, v] : dss.ditems()) {
            part(v);
            if (k == "/VRI" && v.isDictionary())
                for (auto& [key, entry] : v.ditems()) {
                    part(entry);
                    if (entry.isDictionary())
                        for (auto& [ek, ev] : entry.ditems())
                            part(ev);
                }
        }
    }
    QPDFObjectHandle dr = af.getKey("/DR");
    if (dr.isDictionary()) {
        if (dr.isIndirect())
            r.form_resources.insert(dr.getObjGen());
        for (auto& [category, v] : dr.ditems())
            if (v.isIndirect() && v.isDictionary())
                r.form_resources.insert(v.getObjGen());
    }
    r.names = rules::name_dictionary_objects(root.getKey("/Names"));
    for (const QPDFObjGen& node : pages.nodes)
        r.page_nodes.insert(node);
    if (pages.root != QPDFObjGen())
        r.page_nodes.insert(pages.root);
    int index = 0;
    for (const PageEntry& e : pages.pages) {
        r.pages.emplace(e.page, index);
        if (e.annots_array != QPDFObjGen())
            r.annots_arrays.emplace(e.annots_array, index);
        ++index;
    }
    for (auto& [name, og] : form_fields(pdf)) {
        QPDFObjectHandle field = pdf.getObject(og);
        r.fields.emplace(og, name);
        const bool sig = inherited_type(field) == "/Sig";
        if (sig)
            r.signature_fields.insert(og);
        collect_appearances(field, name, r);
        QPDFObjectHandle kids = field.getKey("/Kids");
        if (kids.isIndirect() && kids.isArray())
            r.kids_arrays.insert(kids.getObjGen());
        if (kids.isArray())
            for (auto& kid : kids.aitems())
                if (kid.isIndirect() && !kid.hasKey("/T")) {
                    r.fields.emplace(kid.getObjGen(), name);
                    if (sig)
                        r.signature_fields.insert(kid.getObjGen());
                    collect_appearances(kid, name, r);
                }
        QPDFObjectHandle v = field.getKey("/V");
        if (sig && v.isIndirect())
            r.signature_values.emplace(v.getObjGen(), name);
    }
    // Signed widgets only a page lists are left out: a change to one of
    // their values is disallowed as an unknown object's change all the same.
    return r;
}

// What `og` was in the signed revision, from what is known without reading
// more: a deleted or removed object is named by more than its number.
void describe(const Roles& r, QPDFObjGen og, Change& c) {
    auto in = [&](const auto& map) { return map.find(og) != map.end(); };
    if (og == r.catalog) {
        c.role = ObjectRole::Catalog;
    } else if (og == r.acroform) {
        c.role = ObjectRole::Form;
    } else if (og == r.fields_array) {
        c.role = ObjectRole::FieldList;
    } else if (og == r.metadata) {
        c.role = ObjectRole::Metadata;
    } else if (og == r.info) {
        c.role = ObjectRole::DocumentInfo;
    } else if (og == r.dss || r.dss_parts.count(og)) {
        c.role = ObjectRole::ValidationData;
    } else if (in(r.signature_values)) {
        c.role = ObjectRole::SignatureValue;
        c.field = r.signature_values.at(og);
    } else if (in(r.fields)) {
        c.role = ObjectRole::Field;
        c.field = r.fields.at(og);
    } else if (in(r.appearances)) {
        c.role = ObjectRole::Appearance;
        c.field = r.appearances.at(og);
    } else if (in(r.pages)) {
        c.role = ObjectRole::Page;
        c.page = r.pages.at(og);
    } else if (in(r.annots_arrays)) {
        c.role = ObjectRole::AnnotationList;
        c.page = r.annots_arrays.at(og);
    }
    // Other annotations are left unnamed: finding them means reading every
    // page's annotations, which a deleted object does not justify.
}

struct Judge {
    RevisionDiff& diff;
    QPDF& later_pdf;
    Roles& roles;
    const rules::RevisionPair& revs;
    const PageList& signed_pages;
    std::set<QPDFObjGen> known_fields;     // fields of the signed revision
    // Fields and widgets the later form lists, each with the field it
    // belongs to (a widget reached through /Kids, whatever its /Parent).
    std::optional<std::map<QPDFObjGen, QPDFObjGen>> later_form_;

    const std::map<QPDFObjGen, QPDFObjGen>& later_form() {
        if (!later_form_) {
            later_form_.emplace();
            for (auto& [name, og] : form_fields(later_pdf)) {
                later_form_->emplace(og, og);
                QPDFObjectHandle kids = later_pdf.getObject(og).getKey("/Kids");
                if (kids.isArray())
                    for (auto& kid : kids.aitems())
                        if (kid.isIndirect())
                            later_form_->emplace(kid.getObjGen(), og);
            }
        }
        return *later_form_;
    }

    // The field type of a widget: its own or its parents', else that of
    // the field whose /Kids lists it.
    std::string widget_type(QPDFObjectHandle widget) {
        std::string type = inherited_type(widget);
        if (type.empty() && widget.isIndirect()) {
            auto owner = later_form().find(widget.getObjGen());
            if (owner != later_form().end() && owner->second != widget.getObjGen())
                type = inherited_type(later_pdf.getObject(owner->second));
        }
        return type;
    }

    void note(ChangeLevel level, Change what) {
        diff.level = std::max(diff.level, level);
        what.level = level;
        if (diff.changes.size() < 50) {
            diff.changes.push_back(std::move(what));
        } else if (diff.changes.size() == 50) {
            Change more = simple(ChangeCode::MoreChanges);
            more.level = level;
            diff.changes.push_back(more);
        } else {
            diff.changes.back().level = std::max(diff.changes.back().level, level);
        }
    }

    bool widget_visible(QPDFObjectHandle w) {
        QPDFObjectHandle rect = w.getKey("/Rect");
        if (!rect.isArray() || rect.getArrayNItems() != 4)
            return false;
        double v[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            rect.getArrayItem(i).getValueAsNumber(v[i]);
        long long flags = w.getKey("/F").isInteger() ? w.getKey("/F").getIntValue() : 0;
        return v[2] != v[0] && v[3] != v[1] && !(flags & 2) && !(flags & 32);
    }

    std::vector<std::array<double, 4>> earlier_rects_under(QPDFObjectHandle widget) {
        std::vector<QPDFObjGen> pages;
        for (const PageEntry& e : signed_pages.pages)
            pages.push_back(e.page);
        return rules::earlier_rects_under(revs, pages, roles.pages, widget);
    }

    // A field that the later revision's form lists and the signed one did not.
    void new_field(QPDFObjectHandle field) {
        if (!field.isDictionary()) {
            note(ChangeLevel::Disallowed, simple(ChangeCode::MalformedNewField));
            return;
        }
        bool has_field_kids = false;
        if (field.getKey("/Kids").isArray())
            for (auto& k : field.getKey("/Kids").aitems())
                has_field_kids = has_field_kids || k.hasKey("/T");
        if (inherited_type(field) != "/Sig" || has_field_kids) {
            note(ChangeLevel::Disallowed, about(ChangeCode::NewFieldNotSignature, field.getObjGen()));
            return;
        }
        const std::string name = field.getKey("/T").isString() ? field.getKey("/T").getUTF8Value() : "";
        QPDFObjectHandle v = field.getKey("/V");
        if (v.isDictionary() && v.getKey("/Type").isNameAndEquals("/DocTimeStamp")) {
            note(ChangeLevel::Maintenance, of_field(ChangeCode::TimestampAdded, name));
            return;
        }
        std::vector<QPDFObjectHandle> widgets;
        QPDFObjectHandle kids = field.getKey("/Kids");
        if (kids.isArray())
            for (auto& k : kids.aitems())
                widgets.push_back(k);
        else
            widgets.push_back(field);
        bool visible = false;
        for (auto& w : widgets)
            visible = visible || widget_visible(w);
        Change what = of_field(v.isDictionary() ? ChangeCode::SignatureAdded : ChangeCode::EmptySignatureFieldAdded, name);
        what.visible = visible;
        // Signing is form filling wherever it happens; only an empty
        // invisible field is mere housekeeping.
        if (visible) {
            bool own = rules::signed_with_own_appearances(revs, field, widgets);
            for (auto& w : widgets)
                own = own && (!widget_visible(w) || !rules::overlaps(w, earlier_rects_under(w)));
            if (own)
                diff.signed_fields_added.push_back(name);
            else
                diff.visible_signature_field_added = true;
        }
        note(visible || v.isDictionary() ? ChangeLevel::Forms : ChangeLevel::Maintenance, what);
    }

    void fields_arrays(QPDFObjectHandle before, QPDFObjectHandle after) {
        std::set<QPDFObjGen> old_ids, new_ids;
        if (before.isArray())
            for (auto& f : before.aitems())
                old_ids.insert(f.getObjGen());
        if (!after.isArray()) {
            if (!old_ids.empty())
                note(ChangeLevel::Disallowed, simple(ChangeCode::FieldListRemoved));
            return;
        }
        for (auto& f : after.aitems()) {
            new_ids.insert(f.getObjGen());
            if (!old_ids.count(f.getObjGen()) && !known_fields.count(f.getObjGen()))
                new_field(f);
        }
        for (const auto& og : old_ids)
            if (!new_ids.count(og)) {
                Change c = about(ChangeCode::FieldRemoved, og);
                describe(roles, og, c);
                note(ChangeLevel::Disallowed, c);
            }
    }

    void acroform(QPDFObjectHandle before, QPDFObjectHandle after) {
        if (!after.isDictionary()) {
            if (before.isDictionary())
                note(ChangeLevel::Disallowed, simple(ChangeCode::FormRemoved));
            return;
        }
        std::set<std::string> keys;
        for (auto& k : after.getKeys())
            keys.insert(k);
        if (before.isDictionary())
            for (auto& k : before.getKeys())
                keys.insert(k);
        for (const auto& k : keys) {
            QPDFObjectHandle a = before.isDictionary() ? before.getKey(k) : QPDFObjectHandle::newNull();
            QPDFObjectHandle b = after.getKey(k);
            if (k == "/Fields") {
                if (a.unparseBinary() != b.unparseBinary())
                    fields_arrays(a, b);
                continue;
            }
            if (rules::same_value(revs, a, b))
                continue;
            if (k == "/DR") {
                // Fonts may be added; a name already bound keeps its font.
                form_resources_changed(a, b, false);
            } else if (k == "/NeedAppearances") {
                // Turned on, viewers draw every field anew, not as signed.
                note(b.isBool() && b.getBoolValue() ? ChangeLevel::Disallowed : ChangeLevel::Forms,
                     with_key(ChangeCode::FormSettingChanged, k));
            } else if (k == "/SigFlags" || k == "/DA") {
                note(ChangeLevel::Forms, with_key(ChangeCode::FormSettingChanged, k));
            } else {
                note(ChangeLevel::Disallowed, with_key(ChangeCode::FormEntryChanged, k));
            }
        }
    }

    // /AcroForm /DR (`category` false) or one of its categories.
    void form_resources_changed(QPDFObjectHandle before, QPDFObjectHandle after, bool category) {
        const bool gained = category ? rules::names_only_gained(revs, before, after)
                                     : rules::resources_only_gained(revs, before, after);
        note(gained ? ChangeLevel::Forms : ChangeLevel::Disallowed, with_key(ChangeCode::FormSettingChanged, "/DR"));
    }

    void annots_arrays(QPDFObjectHandle before, QPDFObjectHandle after, int page) {
        std::set<QPDFObjGen> old_ids, new_ids;
        if (before.isArray())
            for (auto& a : before.aitems())
                old_ids.insert(a.getObjGen());
        if (after.isArray())
            for (auto& a : after.aitems()) {
                new_ids.insert(a.getObjGen());
                if (old_ids.count(a.getObjGen()))
                    continue;
                if (a.getKey("/Subtype").isNameAndEquals("/Widget")) {
                    // Judged with its field; a widget of no signature field
                    // is a new form field by another way. A signature
                    // widget the form does not list is a new signature
                    // field all the same: it draws on the page like one.
                    if (widget_type(a) != "/Sig")
                        note(ChangeLevel::Disallowed, on_page(ChangeCode::WidgetAdded, page));
                    else if (!known_fields.count(a.getObjGen()) && !later_form().count(a.getObjGen()))
                        new_field(a);
                } else {
                    std::string subtype = a.getKey("/Subtype").isName() ? a.getKey("/Subtype").getName().substr(1) : "?";
                    Change c = on_page(ChangeCode::AnnotationAdded, page);
                    c.type = subtype;
                    note(ChangeLevel::Annotations, c);
                }
            }
        for (const auto& og : old_ids)
            if (!new_ids.count(og)) {
                // Read as the signed revision had it: the later one may
                // have freed it.
                QPDFObjectHandle gone = revs.before.getObject(og);
                if (gone.getKey("/Subtype").isNameAndEquals("/Widget"))
                    note(ChangeLevel::Disallowed, on_page(ChangeCode::WidgetRemoved, page));
                else
                    note(ChangeLevel::Annotations, on_page(ChangeCode::AnnotationRemoved, page));
            }
    }

    // An object the later table no longer has. Removing a comment may free
    // it, its appearances and its page's emptied /Annots array; anything
    // else freed, and anything still listed, is a deletion.
    void deleted(QPDFObjGen og) {
        int page = -1;
        if (auto a = roles.annotations().find(og); a != roles.annotations().end())
            page = a->second;
        else if (auto arr = roles.annots_arrays.find(og); arr != roles.annots_arrays.end())
            page = arr->second;
        else if (auto ap = annotation_appearances().find(og); ap != annotation_appearances().end())
            page = roles.annotations().at(ap->second);
        if (page >= 0 && !rules::listed_on_a_page(later_pdf, og)) {
            Change c = about(ChangeCode::AnnotationRemoved, og);
            c.page = page;
            note(ChangeLevel::Annotations, c);
            return;
        }
        Change c = about(ChangeCode::ObjectDeleted, og);
        describe(roles, og, c);
        note(ChangeLevel::Disallowed, c);
    }

    // Appearance streams of the signed revision's non-widget annotations,
    // each with its annotation (which must be gone too).
    std::optional<std::map<QPDFObjGen, QPDFObjGen>> annotation_appearances_;
    const std::map<QPDFObjGen, QPDFObjGen>& annotation_appearances() {
        if (!annotation_appearances_)
            annotation_appearances_ = rules::appearance_streams_of(revs.before, roles.annotations());
        return *annotation_appearances_;
    }

    void structure_tree(QPDFObjectHandle before, QPDFObjectHandle after) {
        if (rules::structure_tree_only_gained(revs, before, after)) {
            note(ChangeLevel::Forms, simple(ChangeCode::StructureTreeExtended));
        } else {
            Change c = with_key(ChangeCode::CatalogEntryChanged, "/StructTreeRoot");
            note(ChangeLevel::Disallowed, c);
        }
    }

    void names(QPDFObjectHandle before, QPDFObjectHandle after) {
        if (rules::names_gained_only_appearances(revs, before, after))
            note(ChangeLevel::Annotations, simple(ChangeCode::AppearanceNamesAdded));
        else
            note(ChangeLevel::Disallowed, with_key(ChangeCode::CatalogEntryChanged, "/Names"));
    }
};

// Differing keys of two dictionaries, by value.
std::vector<std::string> changed_keys(const rules::RevisionPair& revs, QPDFObjectHandle a, QPDFObjectHandle b) {
    std::set<std::string> keys;
    if (a.isDictionary())
        for (auto& k : a.getKeys())
            keys.insert(k);
    if (b.isDictionary())
        for (auto& k : b.getKeys())
            keys.insert(k);
    std::vector<std::string> out;
    for (const auto& k : keys) {
        QPDFObjectHandle x = a.isDictionary() ? a.getKey(k) : QPDFObjectHandle::newNull();
        QPDFObjectHandle y = b.isDictionary() ? b.getKey(k) : QPDFObjectHandle::newNull();
        if (x.unparseBinary() != y.unparseBinary() && !rules::same_value(revs, x, y))
            out.push_back(k);
    }
    return out;
}

} // namespace

RevisionDiff compare_revisions(OpenedRevision& signed_rev, const PageList& signed_pages, OpenedRevision& later) {
    RevisionDiff diff;
    QPDF& old_pdf = *signed_rev.pdf;
    QPDF& new_pdf = *later.pdf;
    Roles roles = roles_of(old_pdf, signed_pages);
    rules::RevisionPair revs{old_pdf, new_pdf, {}, {}};

    // Objects gone from the table, and objects whose definition may differ
    // (another table entry, or a place in an object stream that was itself
    // rewritten): one pass over both tables, which are in object order.
    std::vector<QPDFObjGen> candidates, gone;
    auto old_entry = signed_rev.xref.begin();
    auto new_entry = later.xref.begin();
    while (old_entry != signed_rev.xref.end() || new_entry != later.xref.end()) {
        if (new_entry == later.xref.end() || (old_entry != signed_rev.xref.end() && old_entry->first < new_entry->first)) {
            gone.push_back(old_entry->first);
            ++old_entry;
            continue;
        }
        if (old_entry == signed_rev.xref.end() || new_entry->first < old_entry->first) {
            revs.added.insert(new_entry->first); // judged through whatever refers to it
            ++new_entry;
            continue;
        }
        const QPDFObjGen og = new_entry->first;
        const bool same = old_entry->second == new_entry->second &&
                          (new_entry->second.type != 2 || same_definition(signed_rev, later, og));
        ++old_entry;
        ++new_entry;
        if (same)
            continue;
        if (content_of(old_pdf.getObject(og)) == content_of(new_pdf.getObject(og)))
            continue; // the same definition written again
        candidates.push_back(og);
    }
    revs.differing.insert(candidates.begin(), candidates.end());
    // Written again with parts renumbered but equal: unchanged.
    std::vector<QPDFObjGen> changed;
    for (const QPDFObjGen& og : candidates)
        if (!rules::same_value(revs, old_pdf.getObject(og), new_pdf.getObject(og)))
            changed.push_back(og);

    Judge judge{diff, new_pdf, roles, revs, signed_pages, {}, std::nullopt, std::nullopt};
    for (const auto& [og, name] : roles.fields)
        judge.known_fields.insert(og);
    for (const QPDFObjGen& og : gone)
        judge.deleted(og);

    // The trailer: a catalog re-pointed counts as the catalog changed.
    QPDFObjectHandle old_root = old_pdf.getTrailer().getKey("/Root");
    QPDFObjectHandle new_root = new_pdf.getTrailer().getKey("/Root");
    const bool root_moved = old_root.getObjGen() != new_root.getObjGen();
    if (old_pdf.getTrailer().getKey("/Encrypt").unparseBinary() != new_pdf.getTrailer().getKey("/Encrypt").unparseBinary())
        judge.note(ChangeLevel::Disallowed, simple(ChangeCode::EncryptionChanged));
    bool structure_judged = false, names_judged = false;
    if (root_moved || std::find(changed.begin(), changed.end(), roles.catalog) != changed.end()) {
        for (const auto& k : changed_keys(revs, old_root, new_root)) {
            if (k == "/AcroForm") {
                judge.acroform(old_root.getKey(k), new_root.getKey(k));
            } else if (k == "/DSS") {
                judge.note(ChangeLevel::Maintenance, simple(ChangeCode::DssAdded));
            } else if (k == "/Extensions" || k == "/Version" || k == "/MarkInfo") {
                judge.note(ChangeLevel::Maintenance, with_key(ChangeCode::DocumentEntryUpdated, k));
            } else if (k == "/Metadata") {
                judge.note(ChangeLevel::Maintenance, simple(ChangeCode::MetadataUpdated));
            } else if (k == "/Perms") {
                judge.note(ChangeLevel::Disallowed, simple(ChangeCode::PermissionsChanged));
            } else if (k == "/StructTreeRoot") {
                judge.structure_tree(old_root.getKey(k), new_root.getKey(k));
                structure_judged = true;
            } else if (k == "/Names") {
                judge.names(old_root.getKey(k), new_root.getKey(k));
                names_judged = true;
            } else {
                judge.note(ChangeLevel::Disallowed, with_key(ChangeCode::CatalogEntryChanged, k));
            }
        }
    }

    for (const QPDFObjGen& og : changed) {
        if (og == roles.catalog)
            continue; // above
        QPDFObjectHandle before = old_pdf.getObject(og);
        QPDFObjectHandle after = new_pdf.getObject(og);
        // The roles that say what an object draws come first: an object
        // that is also named as metadata, information or validation data
        // must not be judged by those laxer rules.
        if (og == roles.acroform) {
            judge.acroform(before, after);
        } else if (og == roles.fields_array) {
            judge.fields_arrays(before, after);
        } else if (auto value = roles.signature_values.find(og); value != roles.signature_values.end()) {
            Change c = about(ChangeCode::SignatureValueChanged, og);
            c.field = value->second;
            judge.note(ChangeLevel::Disallowed, c);
        } else if (auto field = roles.fields.find(og); field != roles.fields.end()) {
            const bool sig = roles.signature_fields.count(og) > 0;
            for (const auto& k : changed_keys(revs, before, after)) {
                if (k == "/V" && sig) {
                    if (before.getKey("/V").isNull() && after.getKey("/V").isDictionary()) {
                        judge.note(ChangeLevel::Forms, of_field(ChangeCode::SignatureFieldSigned, field->second));
                    } else {
                        judge.note(ChangeLevel::Disallowed, of_field(ChangeCode::SignatureValueReplaced, field->second));
                    }
                    diff.fields_changed.insert(field->second);
                } else if (k == "/V" || k == "/AP" || k == "/AS" || k == "/F" || k == "/DA" || k == "/Q" ||
                           k == "/Ff" || k == "/MK" || k == "/Lock" || k == "/SV") {
                    // A field newly locked by its own signing is part of it.
                    judge.note(ChangeLevel::Forms, k == "/V" ? of_field(ChangeCode::FieldFilledIn, field->second)
                                                             : of_field(ChangeCode::FieldEntryChanged, field->second, k));
                    diff.fields_changed.insert(field->second);
                } else if (k == "/I" && rules::selection_matches_value(after)) {
                    judge.note(ChangeLevel::Forms, of_field(ChangeCode::FieldEntryChanged, field->second, k));
                    diff.fields_changed.insert(field->second);
                } else {
                    judge.note(ChangeLevel::Disallowed, of_field(ChangeCode::FieldEntryChanged, field->second, k));
                }
            }
        } else if (auto ap = roles.appearances.find(og); ap != roles.appearances.end()) {
            judge.note(ChangeLevel::Forms, of_field(ChangeCode::FieldAppearanceChanged, ap->second));
            diff.fields_changed.insert(ap->second);
        } else if (auto page = roles.pages.find(og); page != roles.pages.end()) {
            for (const auto& k : changed_keys(revs, before, after)) {
                if (k == "/Annots") {
                    judge.annots_arrays(before.getKey(k), after.getKey(k), page->second);
                } else {
                    Change c = with_key(ChangeCode::PageEntryChanged, k);
                    c.page = page->second;
                    judge.note(rules::page_entry_level(k, before.getKey(k), after.getKey(k), true), c);
                }
            }
        } else if (roles.page_nodes.count(og)) {
            for (const auto& k : changed_keys(revs, before, after)) {
                const ChangeLevel level = rules::page_entry_level(k, before.getKey(k), after.getKey(k), false);
                if (level == ChangeLevel::Disallowed) {
                    Change c = about(ChangeCode::ObjectChanged, og);
                    c.type = "Pages";
                    judge.note(level, c);
                } else {
                    judge.note(level, with_key(ChangeCode::DocumentEntryUpdated, k));
                }
            }
        } else if (auto annots = roles.annots_arrays.find(og); annots != roles.annots_arrays.end()) {
            judge.annots_arrays(before, after, annots->second);
        } else if (const int content_page = before.isStream() ? roles.content_page(og) : -1; content_page >= 0) {
            Change c = about(ChangeCode::PageContentChanged, og);
            c.page = content_page;
            judge.note(ChangeLevel::Disallowed, c);
        } else if (roles.form_resources.count(og)) {
            judge.form_resources_changed(before, after, !(og == old_pdf.getRoot().getKey("/AcroForm").getKey("/DR").getObjGen()));
        } else if (roles.kids_arrays.count(og)) {
            Change c = about(ChangeCode::ObjectChanged, og);
            judge.note(ChangeLevel::Disallowed, c);
        } else if (roles.names.count(og)) {
            if (!names_judged)
                judge.names(old_root.getKey("/Names"), new_root.getKey("/Names"));
            names_judged = true;
        } else if (og == roles.info && rules::information_shaped(before) && rules::information_shaped(after)) {
            continue; // document information may change
        } else if (og == roles.metadata && before.isStream() && after.isStream() &&
                   after.getDict().getKey("/Subtype").isNameAndEquals("/XML")) {
            judge.note(ChangeLevel::Maintenance, simple(ChangeCode::MetadataUpdated));
        } else if ((og == roles.dss || roles.dss_parts.count(og)) && rules::validation_data_shaped(before) &&
                   rules::validation_data_shaped(after)) {
            judge.note(ChangeLevel::Maintenance, simple(ChangeCode::DssExtended));
        } else if (auto annot = roles.annotations().find(og); annot != roles.annotations().end()) {
            Change c = about(ChangeCode::AnnotationChanged, og);
            c.page = annot->second;
            judge.note(ChangeLevel::Annotations, c);
        } else if (roles.structure().count(og)) {
            if (!structure_judged)
                judge.structure_tree(old_root.getKey("/StructTreeRoot"), new_root.getKey("/StructTreeRoot"));
            structure_judged = true;
        } else {
            Change c = about(ChangeCode::ObjectChanged, og);
            if (after.isStream())
                c.type = "stream";
            else if (after.isDictionary() && after.getKey("/Type").isName())
                c.type = after.getKey("/Type").getName().substr(1);
            judge.note(ChangeLevel::Disallowed, c);
        }
    }
    return diff;
}

} // namespace pdfsign::verify
