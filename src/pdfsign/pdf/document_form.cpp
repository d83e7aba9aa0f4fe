// The form the input already has: every field name (a new field must not
// reuse one) and its signature fields, signed or not.
#include "pdfsign/pdf/document_internals.h"

#include <algorithm>

namespace pdfsign {

namespace {

// Fully qualified names and values of every field under /AcroForm /Fields.
void walk_fields(QPDFObjectHandle node, const std::string& parent_name,
                 std::optional<std::string> inherited_ft, bool inherited_value,
                 std::set<QPDFObjGen>& seen, std::set<QPDFObjGen>& values,
                 std::set<std::string>& names, std::vector<SignatureFieldInfo>& sig_fields,
                 std::vector<QPDFObjectHandle>& sig_nodes, int depth) {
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
    if (v.isIndirect())
        values.insert(v.getObjGen());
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
                walk_fields(kid, name, inherited_ft, has_value, seen, values, names, sig_fields, sig_nodes,
                            depth + 1);
        return;
    }
    if (inherited_ft && *inherited_ft == "/Sig") {
        SignatureFieldInfo info;
        info.name = name;
        info.has_value = has_value && (v.isDictionary() || inherited_value);
        sig_fields.push_back(std::move(info));
        sig_nodes.push_back(node);
    }
}

} // namespace

// walk_fields() over every field of the catalog's form.
void read_form(QPDFObjectHandle root, std::set<std::string>& names,
               std::vector<SignatureFieldInfo>& sig_fields, FormReach* reach) {
    QPDFObjectHandle acroform = root.getKey("/AcroForm");
    if (!acroform.isDictionary())
        return;
    QPDFObjectHandle fields = acroform.getKey("/Fields");
    FormReach local;
    FormReach& r = reach ? *reach : local;
    if (fields.isArray())
        for (auto& field : fields.aitems())
            walk_fields(field, "", std::nullopt, false, r.fields, r.values, names, sig_fields, r.sig_nodes, 0);
}

bool any_signed(const std::vector<SignatureFieldInfo>& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const SignatureFieldInfo& f) { return f.has_value; });
}

} // namespace pdfsign
