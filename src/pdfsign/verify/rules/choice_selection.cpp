/*
 * Checks that a choice field's /I selects exactly the options its /V names. /FT, /Opt and /V are
 * looked up along the /Parent chain by inherited. Each index in /I is turned into an option's
 * export value by option_value. The chosen values are then compared with the strings of /V as
 * multisets. An absent /I is accepted; any malformed piece rejects the field.
 */
#include "pdfsign/verify/rules/choice_selection.h"

#include <set>
#include <string>
#include <vector>

namespace pdfsign::verify::rules {

namespace {

// The nearest value of `key` along the /Parent chain.
QPDFObjectHandle inherited(QPDFObjectHandle node, const std::string& key) {
    // The walk stops after 32 levels, or at an indirect node already seen, so a cyclic /Parent
    // chain ends with null instead of looping.
    std::set<QPDFObjGen> seen;
    for (int i = 0; node.isDictionary() && i < 32; ++i, node = node.getKey("/Parent")) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            break;
        if (node.hasKey(key))
            return node.getKey(key);
    }
    return QPDFObjectHandle::newNull();
}

// An option's export value: the string itself, or the first of a pair.
bool option_value(QPDFObjectHandle option, std::string& out) {
    // A two-element option is an [export display] pair, and only its first item is used. An array
    // of any other length fails the string test below.
    if (option.isArray() && option.getArrayNItems() == 2)
        option = option.getArrayItem(0);
    if (!option.isString())
        return false;
    out = option.getUTF8Value();
    return true;
}

} // namespace

bool selection_matches_value(QPDFObjectHandle field) {
    if (!inherited(field, "/FT").isNameAndEquals("/Ch"))
        return false;
    // /I is read from the field itself, not inherited, unlike /Opt and /V.
    QPDFObjectHandle indices = field.getKey("/I");
    QPDFObjectHandle options = inherited(field, "/Opt");
    QPDFObjectHandle value = inherited(field, "/V");
    if (indices.isNull())
        return true; // removed: the value alone decides
    if (!indices.isArray() || !options.isArray())
        return false;
    std::vector<std::string> chosen;
    // Starting at -1 lets index 0 come first. Each later index must be strictly greater: with
    // three options, [0 2] passes, while [2 2], [1 0] or [3] fail.
    long long last = -1;
    for (auto& i : indices.aitems()) {
        if (!i.isInteger() || i.getIntValue() <= last || i.getIntValue() >= options.getArrayNItems())
            return false;
        last = i.getIntValue();
        std::string v;
        if (!option_value(options.getArrayItem(static_cast<int>(last)), v))
            return false;
        chosen.push_back(v);
    }
    std::vector<std::string> values;
    // When /I is present, /V must be a string or an array of strings; null or a name rejects.
    if (value.isString()) {
        values.push_back(value.getUTF8Value());
    } else if (value.isArray()) {
        for (auto& v : value.aitems()) {
            if (!v.isString())
                return false;
            values.push_back(v.getUTF8Value());
        }
    } else {
        return false;
    }
    // The comparison ignores order but counts repeats. Options ["a" "a"] with /I [0 1] give {a,
    // a}, which matches /V [(a) (a)] but not /V (a).
    return std::multiset<std::string>(chosen.begin(), chosen.end()) ==
           std::multiset<std::string>(values.begin(), values.end());
}

} // namespace pdfsign::verify::rules
