/*
 * Judges the catalog's name dictionary. name_dictionary_objects lists the objects it occupies in
 * the signed revision: the dictionary and the /AP tree's nodes. names_gained_only_appearances
 * accepts a change only when every key other than /AP keeps its value, old /AP entries stay equal,
 * and each added /AP entry is a new Form XObject. Both flatten the tree with tree_entries.
 */
#include "pdfsign/verify/rules/name_appearances.h"

#include "pdfsign/verify/rules/trees.h"
#include "pdfsign/verify/rules/value_equality.h"

#include <map>

namespace pdfsign::verify::rules {

std::set<QPDFObjGen> name_dictionary_objects(QPDFObjectHandle names) {
    std::set<QPDFObjGen> objects;
    if (!names.isDictionary())
        return objects;
    if (names.isIndirect())
        objects.insert(names.getObjGen());
    std::map<std::string, QPDFObjectHandle> entries;
    // Only the collected objects matter here. The entries and the success flag are dropped, so
    // nodes visited before a failed walk are still listed.
    tree_entries(names.getKey("/AP"), "/Names", entries, objects);
    return objects;
}

bool names_gained_only_appearances(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after) {
    if (!after.isDictionary() || !(before.isNull() || before.isDictionary()))
        return false;
    // A key missing from `before`, or every key when `before` is null, is compared against null.
    for (auto& [key, value] : after.ditems()) {
        if (key == "/AP")
            continue;
        QPDFObjectHandle old = before.isDictionary() ? before.getKey(key) : QPDFObjectHandle::newNull();
        if (!same_value(revs, old, value))
            return false;
    }
    // A key may disappear only if its old value was null.
    if (before.isDictionary())
        for (auto& [key, value] : before.ditems())
            if (key != "/AP" && !after.hasKey(key) && !value.isNull())
                return false;
    std::map<std::string, QPDFObjectHandle> old_entries, new_entries;
    std::set<QPDFObjGen> ignored;
    // An absent /AP gives an empty map; a tree that fails to flatten rejects the whole change.
    if (!tree_entries(before.isDictionary() ? before.getKey("/AP") : QPDFObjectHandle::newNull(), "/Names", old_entries,
                      ignored) ||
        !tree_entries(after.getKey("/AP"), "/Names", new_entries, ignored))
        return false;
    for (auto& [key, value] : old_entries) {
        auto now = new_entries.find(key);
        if (now == new_entries.end() || !same_value(revs, value, now->second))
            return false;
    }
    for (auto& [key, value] : new_entries) {
        if (old_entries.count(key))
            continue;
        // is_new requires an indirect object, so a direct stream entry is rejected as well.
        if (!revs.is_new(value) || !value.isStream() || !value.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
            return false;
    }
    return true;
}

} // namespace pdfsign::verify::rules
