// The tab order and the structure key only tell assistive software where a
// new widget sits; /ITXT is iText's signature of its version. Each is
// accepted only in the one shape producers write.
#include "pdfsign/verify/rules/page_entries.h"

namespace pdfsign::verify::rules {

ChangeLevel page_entry_level(const std::string& key, QPDFObjectHandle before, QPDFObjectHandle after, bool page) {
    if (key == "/ITXT" && after.isString() && (before.isNull() || before.isString()))
        return ChangeLevel::Forms;
    if (!page)
        return ChangeLevel::Disallowed;
    if (key == "/Tabs" && before.isNull() && after.isNameAndEquals("/S"))
        return ChangeLevel::Forms;
    if (key == "/StructParents" && before.isNull() && after.isInteger() && after.getIntValue() >= 0)
        return ChangeLevel::Forms;
    return ChangeLevel::Disallowed;
}

} // namespace pdfsign::verify::rules
