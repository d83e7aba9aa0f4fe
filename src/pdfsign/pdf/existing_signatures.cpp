// Signatures already in the file that the form's field list does not reach:
// a certification after any of them would be refused by every validator, so
// each must be found, not only those under /AcroForm /Fields.
#include "pdfsign/pdf/document_internals.h"

#include <algorithm>
#include <cstring>

namespace pdfsign {

// Offsets of every occurrence of `key` in the file, read in large windows
// that overlap by the key's length so none is cut.
std::vector<std::uint64_t> find_in_file(const InputFile& in, std::string_view key) {
    std::vector<std::uint64_t> hits;
    constexpr std::size_t chunk = 1 << 20;
    std::vector<char> window(chunk + key.size() - 1);
    for (std::uint64_t at = 0; at < in.size(); at += chunk) {
        const std::size_t got = in.read_at(at, window.data(), window.size());
        const char* begin = window.data();
        const char* end = begin + got;
        for (const char* p = begin; p < end;) {
            const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), key.data(), key.size());
            if (!hit)
                break;
            const char* h = static_cast<const char*>(hit);
            if (static_cast<std::size_t>(h - begin) < chunk)
                hits.push_back(at + static_cast<std::uint64_t>(h - begin));
            p = h + 1;
        }
    }
    return hits;
}

namespace {

bool is_signature_value(QPDFObjectHandle h) {
    return h.isDictionary() && h.getKey("/ByteRange").isArray() && h.getKey("/Contents").isString();
}

} // namespace

void find_signatures_outside_form(const InputFile& in, QPDF& q,
                                  const std::vector<std::pair<std::uint64_t, QPDFObjGen>>& objects_by_offset,
                                  const FormReach& form,
                                  std::set<std::string>& names,
                                  std::vector<SignatureFieldInfo>& sig_fields, bool& unlisted) {
    unlisted = false;
    // The signature values in the file: each hit belongs to the object whose
    // table offset is the last at or before it.
    std::set<QPDFObjGen> unreached;
    for (const std::uint64_t hit : find_in_file(in, "/ByteRange")) {
        auto after = std::upper_bound(objects_by_offset.begin(), objects_by_offset.end(),
                                      std::make_pair(hit, QPDFObjGen(INT32_MAX, INT32_MAX)));
        if (after == objects_by_offset.begin())
            continue;
        const QPDFObjGen og = std::prev(after)->second;
        QPDFObjectHandle holder = q.getObject(og);
        if (is_signature_value(holder)) {
            if (!form.values.count(og))
                unreached.insert(og);
        } else if (holder.isDictionary() && is_signature_value(holder.getKey("/V")) &&
                   !form.fields.count(og)) {
            unreached.insert(og); // a field holding its value directly
        }
    }
    if (unreached.empty())
        return;

    // Their widgets, on whichever page shows them: a /Sig field (type and
    // value inherited through /Parent) the form walk did not reach.
    std::set<QPDFObjGen> fields_added;
    for (QPDFObjectHandle page : page_tree_pages(q)) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (auto& annot : annots.aitems()) {
            if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Widget"))
                continue;
            std::string name;
            std::optional<std::string> ft;
            // Null, not uninitialized: an uninitialized handle is not null.
            QPDFObjectHandle value = QPDFObjectHandle::newNull();
            QPDFObjectHandle value_holder = QPDFObjectHandle::newNull();
            QPDFObjectHandle field = QPDFObjectHandle::newNull();
            bool in_form = false;
            std::set<QPDFObjGen> chain;
            for (QPDFObjectHandle node = annot; node.isDictionary(); node = node.getKey("/Parent")) {
                if (node.isIndirect() && !chain.insert(node.getObjGen()).second)
                    break;
                if (chain.size() > 64)
                    break;
                if (node.isIndirect() && form.fields.count(node.getObjGen()))
                    in_form = true;
                QPDFObjectHandle t = node.getKey("/T");
                if (t.isString()) {
                    name = name.empty() ? t.getUTF8Value() : t.getUTF8Value() + "." + name;
                    if (field.isNull())
                        field = node;
                }
                if (!ft && node.getKey("/FT").isName())
                    ft = node.getKey("/FT").getName();
                if (value.isNull() && !node.getKey("/V").isNull()) {
                    value = node.getKey("/V");
                    value_holder = node;
                }
            }
            if (in_form || !ft || *ft != "/Sig" || !is_signature_value(value))
                continue;
            const QPDFObjGen key = value.isIndirect() ? value.getObjGen() : value_holder.getObjGen();
            unreached.erase(key);
            const QPDFObjGen field_og = field.isNull() ? annot.getObjGen() : field.getObjGen();
            if (!fields_added.insert(field_og).second)
                continue;
            if (!name.empty())
                names.insert(name);
            SignatureFieldInfo info;
            info.name = name;
            info.has_value = true;
            sig_fields.push_back(std::move(info));
        }
    }
    unlisted = !unreached.empty();
}

} // namespace pdfsign
