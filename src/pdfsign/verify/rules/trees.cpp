/*
 * Flattens a name or number tree into one map. tree_entries treats a null root as an empty tree
 * and otherwise starts walk at the root. walk copies each node's pairs array into `out`, recurses
 * into /Kids, and records every indirect node and array in `objects`. Any malformed node fails the
 * whole walk.
 */
#include "pdfsign/verify/rules/trees.h"

namespace pdfsign::verify::rules {

namespace {

bool walk(QPDFObjectHandle node, const std::string& pairs_key, std::map<std::string, QPDFObjectHandle>& out,
          std::set<QPDFObjGen>& objects, std::set<QPDFObjGen>& path, int depth) {
    // Nesting deeper than 32 levels, or a node that is not a dictionary, fails.
    if (depth > 32 || !node.isDictionary())
        return false;
    if (node.isIndirect()) {
        // `path` holds only the chain from the root to this node, since each node is erased when
        // left, so only a node that is its own ancestor counts as a cycle.
        if (!path.insert(node.getObjGen()).second)
            return false;
        objects.insert(node.getObjGen());
    }
    bool ok = true;
    QPDFObjectHandle pairs = node.getKey(pairs_key);
    if (pairs.isArray()) {
        if (pairs.isIndirect())
            objects.insert(pairs.getObjGen());
        const int n = pairs.getArrayNItems();
        // Pairs must come as key and value, so an odd count fails.
        if (n % 2 != 0)
            return false;
        for (int i = 0; ok && i < n; i += 2) {
            QPDFObjectHandle key = pairs.getArrayItem(i);
            // The prefixes keep a string key apart from a non-string one: string (3) becomes "s3",
            // while integer 3 becomes "n3".
            const std::string k = key.isString() ? "s" + key.getStringValue() : "n" + key.unparse();
            // A key seen before, in this node or in any node already walked, fails the walk.
            ok = out.emplace(k, pairs.getArrayItem(i + 1)).second;
        }
    } else if (!pairs.isNull()) {
        return false;
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (ok && kids.isArray()) {
        if (kids.isIndirect())
            objects.insert(kids.getObjGen());
        for (auto& kid : kids.aitems())
            if (!(ok = walk(kid, pairs_key, out, objects, path, depth + 1)))
                break;
    } else if (!kids.isNull()) {
        ok = false;
    }
    if (node.isIndirect())
        path.erase(node.getObjGen());
    return ok;
}

} // namespace

bool tree_entries(QPDFObjectHandle root, const std::string& pairs_key, std::map<std::string, QPDFObjectHandle>& out,
                  std::set<QPDFObjGen>& objects) {
    if (root.isNull())
        return true;
    std::set<QPDFObjGen> path;
    return walk(root, pairs_key, out, objects, path, 0);
}

} // namespace pdfsign::verify::rules
