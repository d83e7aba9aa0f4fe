/*
 * Two shape tests. information_shaped accepts a non-stream dictionary whose values are all direct
 * scalars or null. validation_data_shaped accepts either an array of indirect streams and nulls,
 * or a dictionary whose keys are all 40-hex-digit VRI keys with dictionary values, or all drawn
 * from the fixed list of DSS and VRI entry names.
 */
#include "pdfsign/verify/rules/plain_roles.h"

#include <cctype>
#include <set>
#include <string>

namespace pdfsign::verify::rules {

bool information_shaped(QPDFObjectHandle h) {
    if (!h.isDictionary() || h.isStream())
        return false;
    for (auto& [key, value] : h.ditems()) {
        if (value.isIndirect())
            return false;
        if (!(value.isString() || value.isName() || value.isNumber() || value.isBool() || value.isNull()))
            return false;
    }
    return true;
}

namespace {

// Exactly 41 characters: the slash, then 40 hex digits in either case.
bool vri_key(const std::string& key) {
    if (key.size() != 41 || key[0] != '/')
        return false;
    for (std::size_t i = 1; i < key.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(key[i])))
            return false;
    return true;
}

} // namespace

bool validation_data_shaped(QPDFObjectHandle h) {
    if (h.isArray()) {
        for (auto& item : h.aitems())
            if (!(item.isNull() || (item.isIndirect() && item.isStream())))
                return false;
        return true;
    }
    if (!h.isDictionary() || h.isStream())
        return false;
    static const std::set<std::string> entry_keys = {"/Type", "/Certs", "/CRLs", "/OCSPs", "/VRI",
                                                      "/Cert", "/CRL", "/OCSP", "/TU", "/TS"};
    // Both flags start true, so an empty dictionary passes. A dictionary mixing VRI keys with
    // entry names fails both tests.
    bool all_vri = true, all_entry = true;
    for (auto& [key, value] : h.ditems()) {
        all_vri = all_vri && vri_key(key) && value.isDictionary();
        all_entry = all_entry && entry_keys.count(key) > 0;
    }
    return all_vri || all_entry;
}

} // namespace pdfsign::verify::rules
