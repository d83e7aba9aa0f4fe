// A P outside 1..3 reads as 2, the default the PDF standard gives.
#include "pdfsign/verify/steps/certification.h"

namespace pdfsign::verify::detail {

// P 1 maps to Maintenance and P 2 to Forms. Every other value, including the 0 that docmdp_of
// returns for a signature that is no certification, maps to Annotations.
ChangeLevel allowed_by(int p) {
    switch (p) {
    case 1: return ChangeLevel::Maintenance;
    case 2: return ChangeLevel::Forms;
    default: return ChangeLevel::Annotations;
    }
}

// The first /Reference entry whose /TransformMethod is /DocMDP decides, through its
// /TransformParams. Without one, a signature dictionary that is the same indirect object as the
// catalog's /Perms /DocMDP counts as P 2. Anything else gives 0.
int docmdp_of(QPDFObjectHandle value, QPDF& pdf) {
    auto p_of = [](QPDFObjectHandle params) {
        QPDFObjectHandle p = params.getKey("/P");
        return p.isInteger() && p.getIntValue() >= 1 && p.getIntValue() <= 3 ? static_cast<int>(p.getIntValue()) : 2;
    };
    QPDFObjectHandle refs = value.getKey("/Reference");
    if (refs.isArray())
        for (auto& r : refs.aitems())
            if (r.getKey("/TransformMethod").isNameAndEquals("/DocMDP"))
                return p_of(r.getKey("/TransformParams"));
    QPDFObjectHandle perms = pdf.getRoot().getKey("/Perms").getKey("/DocMDP");
    // Both sides must be indirect: a direct signature dictionary never matches /Perms.
    if (perms.isIndirect() && value.isIndirect() && perms.getObjGen() == value.getObjGen())
        return 2;
    return 0;
}

// Each FieldMDP reference's parameters are read first, then the field's own /Lock, so both add
// locks.
std::vector<Lock> locks_of(QPDFObjectHandle value, QPDFObjectHandle field) {
    std::vector<Lock> locks;
    auto read = [&](QPDFObjectHandle params) {
        // Parameters without a name under /Action add no lock. Field entries that are not strings
        // are dropped.
        if (!params.isDictionary() || !params.getKey("/Action").isName())
            return;
        Lock l;
        l.action = params.getKey("/Action").getName();
        QPDFObjectHandle names = params.getKey("/Fields");
        if (names.isArray())
            for (auto& n : names.aitems())
                if (n.isString())
                    l.fields.insert(n.getUTF8Value());
        locks.push_back(std::move(l));
    };
    QPDFObjectHandle refs = value.getKey("/Reference");
    if (refs.isArray())
        for (auto& r : refs.aitems())
            if (r.getKey("/TransformMethod").isNameAndEquals("/FieldMDP"))
                read(r.getKey("/TransformParams"));
    read(field.getKey("/Lock"));
    return locks;
}

// A single matching lock is enough. Example: an /Exclude lock listing "a" covers "b" but not "a".
// An action other than the three named here covers nothing.
bool locked(const std::vector<Lock>& locks, const std::string& name) {
    for (const auto& l : locks) {
        if (l.action == "/All")
            return true;
        if (l.action == "/Include" && l.fields.count(name))
            return true;
        if (l.action == "/Exclude" && !l.fields.count(name))
            return true;
    }
    return false;
}

} // namespace pdfsign::verify::detail
