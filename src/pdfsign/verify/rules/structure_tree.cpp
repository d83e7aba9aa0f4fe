// Old elements are matched by object number, not by value: an element that
// gained a kid is still the same element, and its descendants are then
// compared on their own.
#include "pdfsign/verify/rules/structure_tree.h"

#include "pdfsign/verify/rules/form_resources.h"
#include "pdfsign/verify/rules/trees.h"
#include "pdfsign/verify/rules/value_equality.h"

#include <map>
#include <vector>

namespace pdfsign::verify::rules {

namespace {

constexpr int MAX_DEPTH = 256;

bool is_element(QPDFObjectHandle h) {
    return h.isDictionary() && h.getKey("/S").isName() && !h.getKey("/Type").isNameAndEquals("/OBJR") &&
           !h.getKey("/Type").isNameAndEquals("/MCR");
}

std::vector<QPDFObjectHandle> kids_of(QPDFObjectHandle k) {
    std::vector<QPDFObjectHandle> out;
    if (k.isArray())
        for (auto& item : k.aitems())
            out.push_back(item);
    else if (!k.isNull())
        out.push_back(k);
    return out;
}

void collect(QPDFObjectHandle node, std::set<QPDFObjGen>& objects, int depth) {
    if (depth > MAX_DEPTH || !node.isDictionary())
        return;
    if (node.isIndirect() && !objects.insert(node.getObjGen()).second)
        return;
    QPDFObjectHandle k = node.getKey("/K");
    if (k.isIndirect() && k.isArray())
        objects.insert(k.getObjGen());
    for (auto& kid : kids_of(k))
        if (is_element(kid))
            collect(kid, objects, depth + 1);
}

struct Judge {
    const RevisionPair& revs;
    std::set<QPDFObjGen> checked_new; // new elements found valid
    std::set<QPDFObjGen> visited_old;

    // A new element: only references to new annotations, or new elements
    // of the same kind, below it.
    bool valid_new_element(QPDFObjectHandle e, int depth) {
        if (depth > MAX_DEPTH || !revs.is_new(e) || !is_element(e))
            return false;
        if (!checked_new.insert(e.getObjGen()).second)
            return false; // listed twice
        for (const char* key : {"/ActualText", "/E"})
            if (e.hasKey(key))
                return false;
        for (auto& kid : kids_of(e.getKey("/K"))) {
            if (kid.isDictionary() && kid.getKey("/Type").isNameAndEquals("/OBJR")) {
                if (kid.isIndirect() && !revs.is_new(kid))
                    return false;
                QPDFObjectHandle target = kid.getKey("/Obj");
                if (!revs.is_new(target) || !target.isDictionary() || !target.getKey("/Subtype").isName())
                    return false;
            } else if (!valid_new_element(kid, depth + 1)) {
                return false;
            }
        }
        return true;
    }

    // Kids of an old element or the root: the old ones in their order, new
    // valid elements anywhere between them.
    bool kids_kept(QPDFObjectHandle before, QPDFObjectHandle after, int depth) {
        const auto old_kids = kids_of(before);
        const auto new_kids = kids_of(after);
        std::size_t i = 0;
        for (const auto& kid : new_kids) {
            if (i < old_kids.size() && same_kid(old_kids[i], kid, depth)) {
                ++i;
                continue;
            }
            if (!valid_new_element(kid, depth + 1))
                return false;
        }
        return i == old_kids.size();
    }

    bool same_kid(QPDFObjectHandle a, QPDFObjectHandle b, int depth) {
        if (a.isIndirect() && b.isIndirect() && is_element(a)) {
            if (a.getObjGen() != b.getObjGen())
                return false;
            return old_element_kept(a, b, depth + 1);
        }
        // A marked-content or object reference: the same page, stream or
        // annotation by number (a page that gained a widget is still that
        // page), everything else by value.
        if (a.isDictionary() && b.isDictionary() && !a.isIndirect() && !b.isIndirect()) {
            std::set<std::string> keys;
            for (auto& [k, v] : a.ditems())
                keys.insert(k);
            for (auto& [k, v] : b.ditems())
                keys.insert(k);
            for (const auto& k : keys)
                if (!(is_reference_key(k) ? same_object(a.getKey(k), b.getKey(k))
                                          : same_value(revs, a.getKey(k), b.getKey(k))))
                    return false;
            return true;
        }
        return same_value(revs, a, b);
    }

    // Keys whose value names an object rather than holding content.
    static bool is_reference_key(const std::string& k) {
        return k == "/Pg" || k == "/Obj" || k == "/Stm" || k == "/StmOwn";
    }

    // The same object by number when both are references, else equal values.
    bool same_object(QPDFObjectHandle a, QPDFObjectHandle b) {
        if (a.isIndirect() || b.isIndirect())
            return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
        return same_value(revs, a, b);
    }

    bool old_element_kept(QPDFObjectHandle before, QPDFObjectHandle after, int depth) {
        if (depth > MAX_DEPTH || !is_element(after))
            return false;
        if (before.isIndirect() && !visited_old.insert(before.getObjGen()).second)
            return false; // an element reached twice is no tree
        std::set<std::string> keys;
        for (auto& [k, v] : before.ditems())
            keys.insert(k);
        for (auto& [k, v] : after.ditems())
            keys.insert(k);
        for (const auto& k : keys) {
            if (k == "/K") {
                if (!kids_kept(before.getKey(k), after.getKey(k), depth))
                    return false;
            } else if (k == "/P") {
                // The parent, compared by number: it is an element itself.
                QPDFObjectHandle p = before.getKey(k), q = after.getKey(k);
                if (p.isIndirect() != q.isIndirect() || (p.isIndirect() && p.getObjGen() != q.getObjGen()))
                    return false;
            } else if (is_reference_key(k)) {
                // The page it is on: the same page by number, whatever was
                // added to that page (what the page may gain is judged where
                // pages are).
                if (!same_object(before.getKey(k), after.getKey(k)))
                    return false;
            } else if (!same_value(revs, before.getKey(k), after.getKey(k))) {
                return false;
            }
        }
        return true;
    }

    // An entry of the parent or ID tree: references compared by number.
    bool same_entry(QPDFObjectHandle a, QPDFObjectHandle b) {
        if (a.isIndirect() && b.isIndirect() && is_element(a))
            return a.getObjGen() == b.getObjGen();
        if (a.isArray() && b.isArray()) {
            if (a.getArrayNItems() != b.getArrayNItems())
                return false;
            for (int i = 0; i < a.getArrayNItems(); ++i)
                if (!same_entry(a.getArrayItem(i), b.getArrayItem(i)))
                    return false;
            return true;
        }
        return same_value(revs, a, b);
    }

    bool tree_gained(QPDFObjectHandle before, QPDFObjectHandle after, const std::string& pairs_key) {
        std::map<std::string, QPDFObjectHandle> old_entries, new_entries;
        std::set<QPDFObjGen> ignored;
        if (!tree_entries(before, pairs_key, old_entries, ignored) || !tree_entries(after, pairs_key, new_entries, ignored))
            return false;
        for (auto& [key, value] : old_entries) {
            auto now = new_entries.find(key);
            if (now == new_entries.end() || !same_entry(value, now->second))
                return false;
        }
        for (auto& [key, value] : new_entries) {
            if (old_entries.count(key))
                continue;
            // The element of a new annotation, or a list of them.
            bool ok = true;
            for (auto& e : value.isArray() ? kids_of(value) : std::vector<QPDFObjectHandle>{value})
                ok = ok && (e.isNull() || (checked_new.count(e.getObjGen()) && e.isIndirect()));
            if (!ok)
                return false;
        }
        return true;
    }
};

bool empty_root(QPDFObjectHandle root) {
    return root.isNull() || (root.isDictionary() && kids_of(root.getKey("/K")).empty() &&
                             root.getKey("/ParentTree").isNull() && root.getKey("/IDTree").isNull());
}

} // namespace

std::set<QPDFObjGen> structure_tree_objects(QPDFObjectHandle root) {
    std::set<QPDFObjGen> objects;
    if (!root.isDictionary())
        return objects;
    if (root.isIndirect())
        objects.insert(root.getObjGen());
    QPDFObjectHandle k = root.getKey("/K");
    if (k.isIndirect() && k.isArray())
        objects.insert(k.getObjGen());
    for (auto& kid : kids_of(k))
        if (is_element(kid))
            collect(kid, objects, 1);
    std::map<std::string, QPDFObjectHandle> entries;
    tree_entries(root.getKey("/ParentTree"), "/Nums", entries, objects);
    for (auto& [key, value] : entries)
        if (value.isIndirect() && value.isArray())
            objects.insert(value.getObjGen());
    entries.clear();
    tree_entries(root.getKey("/IDTree"), "/Names", entries, objects);
    for (const char* key : {"/RoleMap", "/ClassMap"})
        if (root.getKey(key).isIndirect())
            objects.insert(root.getKey(key).getObjGen());
    return objects;
}

bool structure_tree_only_gained(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after) {
    if (!after.isDictionary())
        return false;
    const bool was_empty = empty_root(before);
    if (!was_empty && !before.isDictionary())
        return false;
    QPDFObjectHandle old_root = was_empty ? QPDFObjectHandle::newDictionary() : before;
    Judge judge{revs, {}, {}};
    // Elements first: the trees may only name elements found valid here.
    if (!judge.kids_kept(old_root.getKey("/K"), after.getKey("/K"), 0))
        return false;
    std::set<std::string> keys;
    for (auto& [k, v] : old_root.ditems())
        keys.insert(k);
    for (auto& [k, v] : after.ditems())
        keys.insert(k);
    for (const auto& k : keys) {
        QPDFObjectHandle a = old_root.getKey(k), b = after.getKey(k);
        if (k == "/K") {
            continue;
        } else if (k == "/ParentTree") {
            if (!judge.tree_gained(a, b, "/Nums"))
                return false;
        } else if (k == "/IDTree") {
            if (!judge.tree_gained(a, b, "/Names"))
                return false;
        } else if (k == "/ParentTreeNextKey") {
            if (!b.isInteger() || (a.isInteger() ? b.getIntValue() < a.getIntValue() : !a.isNull()))
                return false;
        } else if (k == "/RoleMap") {
            if (!names_only_gained(revs, a, b))
                return false;
        } else if (!(was_empty && k == "/Type") && !same_value(revs, a, b)) {
            return false;
        }
    }
    return true;
}

} // namespace pdfsign::verify::rules
