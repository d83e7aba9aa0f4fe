// A name the form's fields already use keeps what it was bound to: a new
// binding for /Helv would redraw every field that uses it in another font.
#include "pdfsign/verify/rules/form_resources.h"

#include "pdfsign/verify/rules/value_equality.h"

namespace pdfsign::verify::rules {

bool names_only_gained(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after) {
    if (before.isNull())
        return after.isDictionary();
    if (!before.isDictionary() || !after.isDictionary())
        return false;
    for (auto& [name, value] : before.ditems())
        if (!same_value(revs, value, after.getKey(name)))
            return false;
    return true;
}

bool resources_only_gained(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after) {
    if (before.isNull())
        return after.isDictionary();
    if (!before.isDictionary() || !after.isDictionary())
        return false;
    for (auto& [category, value] : before.ditems()) {
        QPDFObjectHandle now = after.getKey(category);
        if (value.isDictionary() ? !names_only_gained(revs, value, now) : !same_value(revs, value, now))
            return false;
    }
    return true;
}

} // namespace pdfsign::verify::rules
