// Planning the update: which objects of the input change (page /Annots,
// the form, the catalog), the new widget, stamp and signature dictionary,
// and the trailer, all serialized the way this update writes them.
#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/stamp/font_subset.h"
#include "pdfsign/pdf/pdf_syntax.h"
#include "pdfsign/pdf/structure_tree.h"

#include <openssl/rand.h>

#include <algorithm>
#include <map>

namespace pdfsign {

std::string name_token(const std::string& key) { return QPDFObjectHandle::newName(key).unparse(); }

std::string dict_with(QPDFObjectHandle dict, const DictChanges& changes, const Owner& owner) {
    std::string s = "<<";
    if (dict.isDictionary()) {
        for (auto& [key, value] : dict.ditems()) {
            if (changes.count(key) || value.isNull())
                continue;
            s.append(" ").append(name_token(key)).append(" ").append(serialize(value, owner));
        }
    }
    for (const auto& [key, value] : changes)
        if (value)
            s.append(" ").append(name_token(key)).append(" ").append(*value);
    return s + " >>";
}

std::string array_plus(QPDFObjectHandle array, const std::string& extra, const Owner& owner) {
    std::string s = "[";
    if (array.isArray())
        for (auto& item : array.aitems())
            s += serialize(item, owner) + " ";
    return s + extra + "]";
}

std::string carried_trailer_entries(QPDFObjectHandle trailer) {
    // What a section states itself is left out. Trailer strings were never
    // encrypted (qpdf did not decrypt them either), and /Encrypt keeps its
    // reference.
    static const std::set<std::string> own_keys = {"/Size", "/Prev", "/XRefStm", "/ID", "/Type",
                                                   "/W", "/Index", "/Filter", "/DecodeParms",
                                                   "/Length", "/Length1", "/F", "/FFilter",
                                                   "/FDecodeParms", "/DL"};
    std::string entries;
    for (auto& [key, value] : trailer.ditems())
        if (!own_keys.count(key) && !value.isNull())
            entries.append(" ").append(name_token(key)).append(" ").append(serialize(value, Owner{}));
    return entries;
}

// Serializes a qpdf object as this update writes it: references stay
// references, strings become hex (qpdf hands out their decoded bytes, which
// are encrypted again for the object they are written in).
std::string serialize(QPDFObjectHandle h, const Owner& owner, bool top, int depth) {
    if (depth > 200)
        throw Error(ErrorKind::Damaged, "The PDF file is damaged: an object nests too deeply");
    if (!top && h.isIndirect())
        return owner.refs ? (*owner.refs)(h.getObjGen()) : ref(h.getObjectID(), h.getGeneration());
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
            s.append(" ").append(name_token(key)).append(" ").append(serialize(value, owner, false, depth + 1));
        }
        return s + " >>";
    }
    throw Error(ErrorKind::Damaged, "The PDF file is damaged: an object of an unknown type must be rewritten");
}

PreparedUpdate PdfDocument::Impl::prepare(const SignatureMetadata& meta, const std::string& stamp_text,
                                          const TrueTypeFont& font, const StampImage* image,
                                          const std::string& signer_name) {
    auto field = std::find_if(pending.begin(), pending.end(),
                              [&](const PendingField& p) { return p.name == meta.field_name; });
    // Either a new field, or an existing empty one filled in place.
    const ExistingField* fill = field == pending.end() && chosen && chosen->name == meta.field_name
                                    ? &*chosen
                                    : nullptr;
    if (field == pending.end() && !fill)
        throw Error("No new signature field named \"" + meta.field_name + "\" to sign");
    if (docmdp == 1)
        throw Error(ErrorKind::Certified, "The document is certified with no changes allowed; another signature would break that certification");
    if (meta.certify && signed_already())
        throw Error("A document that is already signed cannot be certified");
    if (meta.certify && (meta.docmdp_permissions < 1 || meta.docmdp_permissions > 3))
        throw Error("Invalid DocMDP permission level");

    QPDF& q = *qpdf;
    const ObjectCrypt* strings = encrypted ? &crypt : nullptr;
    const ObjectCrypt* crypt_or_null = strings;
    auto owner = [strings](int number, int generation) { return Owner{strings, number, generation}; };
    auto owner_of = [&owner](QPDFObjectHandle h) { return owner(h.getObjectID(), h.getGeneration()); };
    auto text = [](const Owner& o, const std::string& utf8) {
        return o.crypt ? o.string(pdf_text_bytes(utf8)) : pdf_text_string(utf8);
    };

    QPDFObjectHandle trailer = q.getTrailer();
    // New objects go above the highest number the table holds, and above
    // /Size when that is higher: some writers state a /Size below their
    // highest object, which must never be taken for the first free number.
    int next = std::max(1, max_object + 1);
    {
        QPDFObjectHandle size = trailer.getKey("/Size");
        if (size.isInteger() && size.getIntValue() > 0 && size.getIntValue() < 8388607)
            next = std::max<int>(next, static_cast<int>(size.getIntValue()));
    }
    auto allocate = [&next]() {
        // Beyond this a classic table's 10-digit offsets still work, but
        // readers cap object numbers (8388607 in ISO 32000-1 Annex C).
        if (next >= 8388607)
            throw Error("The document has too many objects to add a signature");
        return next++;
    };

    const QPDFObjGen page_og = fill ? QPDFObjGen() : page_object(field->page_index);

    PreparedUpdate u;
    u.sig_num = allocate();
    u.widget_num = fill ? fill->field.getObjectID() : allocate();
    u.filled_field = fill != nullptr;

    std::map<int, PreparedUpdate::Object> rewritten; // object number -> new revision
    auto rewrite = [&](QPDFObjectHandle obj, std::string body) {
        if (!in_file(obj.getObjGen()))
            throw Error(ErrorKind::Damaged, "The PDF file is damaged: object " + std::to_string(obj.getObjectID()) +
                        " is missing");
        rewritten[obj.getObjectID()] = {obj.getObjectID(), std::move(body), obj.getGeneration()};
    };

    QPDFObjectHandle root = q.getRoot();
    const Owner root_owner = owner_of(root);
    DictChanges catalog_changes;
    // A tagged document's new widget joins its structure, so that assistive
    // technology finds the signature. A filled field is part of it already,
    // or not, as its author made it.
    const bool tagged = !fill && is_tagged(root);

    // Page: /Annots gets the widget. An indirect array is rewritten on its
    // own, so the page keeps its shape. A filled field is on its page already.
    if (!fill) {
        QPDFObjectHandle page = q.getObject(page_og);
        QPDFObjectHandle annots = page.getKey("/Annots");
        DictChanges page_changes;
        // A tagged page's annotations are read in structure order.
        if (tagged && !page.hasKey("/Tabs"))
            page_changes["/Tabs"] = "/S";
        if (annots.isIndirect() && annots.isArray())
            rewrite(annots, array_plus(annots, ref(u.widget_num), owner_of(annots)));
        else
            page_changes["/Annots"] = array_plus(annots, ref(u.widget_num), owner_of(page));
        if (!page_changes.empty())
            rewrite(page, dict_with(page, page_changes, owner_of(page)));
    }

    std::string widget_structure;
    if (tagged) {
        std::map<int, std::string> added;
        StructureJoin join;
        join.allocate = allocate;
        join.rewrite = rewrite;
        join.owner = owner;
        join.added = &added;
        join.catalog_changes = &catalog_changes;
        const int key = join_structure(q, page_og, u.widget_num, join);
        for (auto& [number, body] : added)
            rewritten[number] = {number, std::move(body), 0};
        widget_structure = " /StructParent " + std::to_string(key) + " /TU " +
                           text(owner(u.widget_num, 0),
                                signature_alternate_text(root, signer_name, display_time(meta.signing_time)));
    }

    // AcroForm: only what must change, where it lives. A direct form or
    // /Perms is written inside the catalog, so its strings take the
    // catalog's key.
    QPDFObjectHandle acroform = root.getKey("/AcroForm");
    if (!acroform.isDictionary()) {
        if (fill)
            throw Error(ErrorKind::Damaged, "The PDF file is damaged: its signature field has no form");
        const int af = allocate();
        rewritten[af] = {af, "<< /Fields [" + ref(u.widget_num) + "] /SigFlags 3 >>", 0};
        catalog_changes["/AcroForm"] = ref(af);
    } else {
        const Owner af_owner = acroform.isIndirect() ? owner_of(acroform) : root_owner;
        DictChanges af_changes;
        QPDFObjectHandle fields = acroform.getKey("/Fields");
        if (fill)
            ; // the field is listed already
        else if (fields.isIndirect() && fields.isArray())
            rewrite(fields, array_plus(fields, ref(u.widget_num), owner_of(fields)));
        else
            af_changes["/Fields"] = array_plus(fields, ref(u.widget_num), af_owner);
        QPDFObjectHandle flags = acroform.getKey("/SigFlags");
        const long long old_flags = flags.isInteger() ? flags.getIntValue() : 0;
        if ((old_flags & 3) != 3)
            af_changes["/SigFlags"] = std::to_string(old_flags | 3);
        // NeedAppearances true would let viewers redraw fields after the
        // signature (Acrobat then reports the document as changed), and
        // poppler before 26 redraws signature widgets with it too, empty:
        // the new stamp would not show. So it goes, always, once the filled
        // fields have appearances of their own as far as they can be drawn;
        // a field that cannot be shows what its stored appearance shows. An
        // explicit false stays, as removing it counts as a change.
        QPDFObjectHandle need = acroform.getKey("/NeedAppearances");
        if (need.isBool() && need.getBoolValue()) {
            for (auto& obj : field_appearances(*input, q, max_object, allocate, crypt_or_null))
                rewritten.try_emplace(obj.number, std::move(obj));
            af_changes["/NeedAppearances"] = std::nullopt;
        }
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

    std::vector<StampObject> stamp_objects;
    std::string widget;
    if (fill) {
        // The field gets its value, each visible widget a stamp drawn for
        // its own /Rect; nothing else of either changes.
        std::map<QPDFObjGen, DictChanges> changes;
        changes[fill->field.getObjGen()]["/V"] = ref(u.sig_num);
        for (const auto& w : fill->widgets) {
            // A widget of its own carries the value too: poppler and MuPDF
            // read a signature from the widget they find on the page, not
            // from its parent field, and would report the field unsigned.
            if (w.annot.getObjGen() != fill->field.getObjGen())
                changes[w.annot.getObjGen()]["/V"] = ref(u.sig_num);
            if (!w.visible)
                continue;
            QPDFObjectHandle annot = w.annot;
            QPDFObjectHandle r = annot.getKey("/Rect");
            double rect[4];
            for (int i = 0; i < 4; ++i)
                rect[i] = r.getArrayItem(i).getNumericValue();
            const double ordered[4] = {std::min(rect[0], rect[2]), std::min(rect[1], rect[3]),
                                       std::max(rect[0], rect[2]), std::max(rect[1], rect[3])};
            const DisplayedBox box = displayed_box(w.frame, ordered);
            const std::vector<StampObject> drawn = build_stamp(
                widget_geometry(w.frame, box.x, box.y, box.width, box.height), stamp_text, font, allocate,
                crypt, image);
            changes[w.annot.getObjGen()]["/AP"] = "<< /N " + ref(drawn.front().number) + " >>";
            stamp_objects.insert(stamp_objects.end(), drawn.begin(), drawn.end());
        }
        for (const auto& [og, c] : changes) {
            QPDFObjectHandle obj = q.getObject(og);
            if (!in_file(og))
                throw Error(ErrorKind::Damaged, "The PDF file is damaged: object " + std::to_string(og.getObj()) +
                            " is missing");
            rewritten[og.getObj()] = {og.getObj(), dict_with(obj, c, owner_of(obj)), og.getGen()};
        }
    } else {
        const WidgetGeometry geometry =
            widget_geometry(field->frame, field->x, field->y, field->width, field->height);
        stamp_objects = build_stamp(geometry, stamp_text, font, allocate, crypt, image);
        const Owner widget_owner = owner(u.widget_num, 0);
        widget = "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + text(widget_owner, field->name) + " /V " +
                 ref(u.sig_num) + " /F 132 /Rect [" + pdf_number(geometry.rect[0]) + " " +
                 pdf_number(geometry.rect[1]) + " " + pdf_number(geometry.rect[2]) + " " +
                 pdf_number(geometry.rect[3]) + "] /P " + ref(page_og.getObj(), page_og.getGen()) +
                 " /AP << /N " + ref(stamp_objects.front().number) + " >>" + widget_structure + " >>";
    }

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
    if (!meta.contact_info.empty())
        u.sig_head += " /ContactInfo " + text(sig_owner, meta.contact_info);
    std::vector<std::string> references;
    if (meta.certify)
        references.push_back("<< /Type /SigRef /TransformMethod /DocMDP /TransformParams "
                             "<< /Type /TransformParams /P " +
                             std::to_string(meta.docmdp_permissions) + " /V /1.2 >> >>");
    // A field's /Lock is honoured by the signature that fills it.
    if (fill) {
        const std::string lock = lock_reference(*fill, sig_owner);
        if (!lock.empty())
            references.push_back(lock);
    }
    if (!references.empty()) {
        u.sig_head += " /Reference [";
        for (std::size_t i = 0; i < references.size(); ++i)
            u.sig_head += (i ? " " : "") + references[i];
        u.sig_head += "]";
    }
    u.sig_head += " /Prop_Build << /App << /Name /Quillora >> >> /ByteRange ";

    if (!fill)
        u.objects.push_back({u.widget_num, widget, 0});
    for (const auto& obj : stamp_objects)
        u.objects.push_back({obj.number, obj.body, 0});
    for (auto& [num, obj] : rewritten)
        u.objects.push_back(std::move(obj));

    // Trailer: carried over, minus what this section states itself.
    u.trailer_entries = carried_trailer_entries(trailer);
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

} // namespace pdfsign
