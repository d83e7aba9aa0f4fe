// Appearances for a form whose values only show when the viewer draws them.
// Some producers store filled fields with empty appearance streams and set
// /NeedAppearances true; the signature's update drops that flag: a viewer
// redrawing fields after signing would alter what was signed, and poppler
// (before 26) redraws the signature's widget too and shows it empty. So the
// values are first given appearances of their own. qpdf's form helper draws
// them on a scratch reading of the input; what it changed is written into
// the update by this library's own serialization.
#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/pdf/qpdf_source.h"

#include <qpdf/Buffer.hh>

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <deque>
#include <map>

namespace pdfsign {

namespace {

// The stream's dictionary entries and decoded data, or nullopt when its
// data cannot be decoded (then it is left as it is).
std::optional<std::string> stream_data(QPDFObjectHandle stream) {
    try {
        auto buffer = stream.getStreamData(qpdf_dl_generalized);
        if (!buffer || buffer->getSize() == 0)
            return std::string();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A stream object's body: its dictionary without the keys that describe
// its stored data, the data flate-compressed (and encrypted for the
// object when the document is).
std::string stream_object(QPDFObjectHandle stream, const std::string& data, const Owner& owner) {
    std::string entries;
    for (auto& [key, value] : stream.getDict().ditems()) {
        if (key == "/Length" || key == "/Filter" || key == "/DecodeParms" || key == "/DL" || value.isNull())
            continue;
        entries.append(" ").append(QPDFObjectHandle::newName(key).unparse()).append(" ").append(
            serialize(value, owner));
    }
    entries += " /Filter /FlateDecode";
    std::string stored = flate(data);
    if (owner.crypt)
        stored = owner.crypt->encrypt_stream(owner.number, owner.generation, stored);
    return stream_body(entries, stored);
}

// qpdf gives up on a text or choice widget whose normal appearance has no
// /BBox, and its drawing never reaches a stream whose data cannot be read.
// Neither shows anything in a viewer that does not draw fields itself, so
// the first gets the box of its /Rect and the second is set aside for a
// stream qpdf makes anew.
void make_drawable(QPDFAnnotationObjectHelper& widget) {
    QPDFObjectHandle annot = widget.getObjectHandle();
    QPDFObjectHandle rect = annot.getKey("/Rect");
    if (!rect.isRectangle())
        return;
    QPDFObjectHandle normal = widget.getAppearanceStream("/N");
    if (!normal.isStream())
        return;
    if (!stream_data(normal)) {
        QPDFObjectHandle ap = widget.getAppearanceDictionary().shallowCopy();
        ap.removeKey("/N");
        annot.replaceKey("/AP", ap);
        return;
    }
    if (normal.getDict().getKey("/BBox").isRectangle())
        return;
    const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
    normal.getDict().replaceKey("/BBox", QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(
                                             0, 0, std::abs(r.urx - r.llx), std::abs(r.ury - r.lly))));
}

} // namespace

std::vector<PreparedUpdate::Object>
field_appearances(const InputFile& in, QPDF& original, int max_object,
                  const std::function<int()>& allocate, const ObjectCrypt* crypt) {
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    scratch.setAttemptRecovery(false);
    std::set<QPDFObjGen> candidates; // fields, widgets, their normal appearances
    try {
        scratch.processInputSource(qpdf_source(in), qpdf_password(in));
        QPDFAcroFormDocumentHelper form(scratch);
        if (!form.getNeedAppearances())
            return {};
        auto note = [&](QPDFObjectHandle h) {
            if (h.isIndirect())
                candidates.insert(h.getObjGen());
        };
        auto note_field = [&](QPDFObjectHandle field) {
            for (QPDFObjectHandle node = field; node.isDictionary(); node = node.getKey("/Parent")) {
                if (node.isIndirect() && candidates.count(node.getObjGen()))
                    break;
                note(node);
            }
        };
        auto note_widget = [&](QPDFAnnotationObjectHelper& widget) {
            note(widget.getObjectHandle());
            note(widget.getAppearanceStream("/N"));
        };
        // Widgets are taken from the pages as well as from the field tree:
        // qpdf draws what the pages show, including a widget that only a
        // page lists (as some signers leave theirs), and warns about it,
        // which says nothing about the fields it draws.
        std::vector<QPDFAnnotationObjectHelper> widgets;
        for (auto& field : form.getFormFields())
            for (auto& widget : form.getAnnotationsForField(field))
                widgets.push_back(widget);
        for (auto& page : QPDFPageDocumentHelper(scratch).getAllPages())
            for (auto& widget : form.getWidgetAnnotationsForPage(page))
                widgets.push_back(widget);
        auto note_all = [&] {
            for (auto& widget : widgets) {
                note_field(form.getFieldForAnnotation(widget).getObjectHandle());
                note_widget(widget);
            }
        };
        note_all();
        // What generateAppearancesIfNeeded() does, one widget at a time, so
        // that a widget qpdf fails on costs only its own appearance: check
        // boxes and radio buttons take the state their value names, text
        // and choice fields are drawn.
        for (auto& page : QPDFPageDocumentHelper(scratch).getAllPages()) {
            for (auto& widget : form.getWidgetAnnotationsForPage(page)) {
                try {
                    QPDFFormFieldObjectHelper field = form.getFieldForAnnotation(widget);
                    const std::string type = field.getFieldType();
                    if (type == "/Btn") {
                        if (field.isCheckbox() || field.isRadioButton())
                            field.setV(field.getValue(), false);
                    } else if (type == "/Tx" || type == "/Ch") {
                        make_drawable(widget);
                        field.generateAppearance(widget);
                    }
                } catch (const std::exception&) {
                }
            }
        }
        note_all(); // appearance streams made just now
    } catch (const std::exception&) {
        return {};
    }

    // Objects qpdf made in memory take the update's numbers, in the order
    // they are first referred to.
    std::map<QPDFObjGen, int> numbers;
    std::deque<QPDFObjGen> made;
    const RefWriter refs = [&](QPDFObjGen og) {
        if (og.getObj() <= max_object)
            return ref(og.getObj(), og.getGen());
        auto [it, added] = numbers.emplace(og, 0);
        if (added) {
            it->second = allocate();
            made.push_back(og);
        }
        return ref(it->second);
    };
    auto owner = [&](int number, int generation) { return Owner{crypt, number, generation, &refs}; };

    std::vector<PreparedUpdate::Object> out;
    for (const QPDFObjGen& og : candidates) {
        if (og.getObj() > max_object) {
            (void)refs(og); // new: written below once numbered
            continue;
        }
        QPDFObjectHandle now = scratch.getObject(og);
        QPDFObjectHandle before = original.getObject(og);
        const Owner o = owner(og.getObj(), og.getGen());
        if (now.isStream()) {
            const auto data = stream_data(now);
            if (!data)
                continue;
            const auto old_data = stream_data(before);
            const Owner plain{nullptr, og.getObj(), og.getGen(), nullptr};
            if (old_data && *old_data == *data &&
                serialize(now.getDict(), plain) == serialize(before.getDict(), plain))
                continue;
            // qpdf draws text with a font named in the form's /DR but leaves
            // the stream's own resources without it; poppler then finds no
            // font and shows nothing. The form's fonts go with the stream.
            QPDFObjectHandle dr_fonts = scratch.getRoot().getKey("/AcroForm").getKey("/DR").getKey("/Font");
            QPDFObjectHandle resources = now.getDict().getKey("/Resources");
            if (dr_fonts.isDictionary() && !(resources.isDictionary() && resources.getKey("/Font").isDictionary())) {
                resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
                resources.replaceKey("/Font", dr_fonts);
                now.getDict().replaceKey("/Resources", resources);
            }
            out.push_back({og.getObj(), stream_object(now, *data, o), og.getGen()});
        } else {
            // Compared unencrypted and unrenumbered: what did not change
            // serializes the same.
            const Owner plain{nullptr, og.getObj(), og.getGen(), nullptr};
            if (serialize(now, plain, true) == serialize(before, plain, true))
                continue;
            out.push_back({og.getObj(), serialize(now, o, true), og.getGen()});
        }
    }
    while (!made.empty()) {
        const QPDFObjGen og = made.front();
        made.pop_front();
        const int number = numbers.at(og);
        QPDFObjectHandle h = scratch.getObject(og);
        if (h.isStream()) {
            const auto data = stream_data(h);
            if (!data)
                return {};
            out.push_back({number, stream_object(h, *data, owner(number, 0)), 0});
        } else {
            out.push_back({number, serialize(h, owner(number, 0), true), 0});
        }
    }
    return out;
}

} // namespace pdfsign
