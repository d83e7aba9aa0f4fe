// The additions are exactly those an incremental update may make to a
// signed tagged document without touching what was signed: one new element,
// one new parent-tree entry, the next key raised. Old entries keep their
// values, so earlier signatures' change checks find nothing else.
#include "pdfsign/pdf/structure_tree.h"

#include "pdfsign/error.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <set>
#include <vector>

namespace pdfsign {

namespace {

// Deeper parent trees do not occur in practice; a cycle would loop forever.
constexpr int MAX_TREE_DEPTH = 32;

bool is_struct_elem(QPDFObjectHandle h) {
    if (!h.isDictionary())
        return false;
    QPDFObjectHandle type = h.getKey("/Type");
    // /Type is optional on structure elements; /S is not.
    return (type.isNull() || type.isNameAndEquals("/StructElem")) && h.getKey("/S").isName();
}

// The highest key of a number tree; -1 when it holds none.
long long highest_key(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen) {
    if (depth > MAX_TREE_DEPTH || !node.isDictionary())
        return -1;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
        return -1;
    long long best = -1;
    QPDFObjectHandle nums = node.getKey("/Nums");
    if (nums.isArray()) {
        const int n = nums.getArrayNItems();
        for (int i = 0; i + 1 < n; i += 2) {
            QPDFObjectHandle k = nums.getArrayItem(i);
            if (k.isInteger())
                best = std::max(best, k.getIntValue());
        }
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
        for (auto& kid : kids.aitems())
            best = std::max(best, highest_key(kid, depth + 1, seen));
    return best;
}

// `list` (a /K value: absent, one item or an array) with `item` appended.
std::string appended(QPDFObjectHandle list, const std::string& item, const Owner& owner) {
    if (list.isNull())
        return item;
    if (list.isArray())
        return array_plus(list, item, owner);
    return "[" + serialize(list, owner) + " " + item + "]";
}

} // namespace

bool is_tagged(QPDFObjectHandle root) {
    if (!root.isDictionary())
        return false;
    QPDFObjectHandle mark_info = root.getKey("/MarkInfo");
    if (!root.getKey("/StructTreeRoot").isDictionary() || !mark_info.isDictionary())
        return false;
    QPDFObjectHandle marked = mark_info.getKey("/Marked");
    return marked.isBool() && marked.getBoolValue();
}

std::string signature_alternate_text(QPDFObjectHandle root, const std::string& signer, const std::string& time) {
    std::string lang;
    if (root.isDictionary() && root.getKey("/Lang").isString())
        lang = root.getKey("/Lang").getUTF8Value();
    std::transform(lang.begin(), lang.end(), lang.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool czech = lang == "cs" || lang.rfind("cs-", 0) == 0;
    return (czech ? "Digitální podpis: " : "Digital signature: ") + signer + ", " + time;
}

int join_structure(QPDF& q, QPDFObjGen page, int widget_num, const StructureJoin& join) {
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle str = root.getKey("/StructTreeRoot");
    if (!str.isDictionary())
        throw Error(ErrorKind::Damaged, "The PDF file is damaged: its structure tree has no root");

    // A direct root becomes an object of its own: the new element's /P must
    // be a reference.
    int str_num = str.isIndirect() ? str.getObjectID() : 0;
    int str_gen = str.isIndirect() ? str.getGeneration() : 0;
    if (!str_num) {
        str_num = join.allocate();
        (*join.catalog_changes)["/StructTreeRoot"] = ref(str_num);
    }
    const Owner str_owner = join.owner(str_num, str_gen);
    DictChanges str_changes;

    // The key: the next one the tree states, and above every key it holds,
    // so that a wrong /ParentTreeNextKey cannot make two entries share one.
    long long key = 0;
    QPDFObjectHandle next_key = str.getKey("/ParentTreeNextKey");
    if (next_key.isInteger() && next_key.getIntValue() > 0)
        key = next_key.getIntValue();
    QPDFObjectHandle parent_tree = str.getKey("/ParentTree");
    if (parent_tree.isDictionary()) {
        std::set<QPDFObjGen> seen;
        key = std::max(key, highest_key(parent_tree, 0, seen) + 1);
    }
    if (key >= INT_MAX - 1)
        throw Error(ErrorKind::Damaged, "The PDF file is damaged: its structure tree's keys are out of range");
    const std::string key_text = std::to_string(key);
    str_changes["/ParentTreeNextKey"] = std::to_string(key + 1);

    // The parent: the root's one element (a /Document, say), else the root.
    QPDFObjectHandle top;
    QPDFObjectHandle k = str.getKey("/K");
    if (k.isIndirect() && is_struct_elem(k))
        top = k;
    else if (k.isArray() && k.getArrayNItems() == 1 && k.getArrayItem(0).isIndirect() &&
             is_struct_elem(k.getArrayItem(0)))
        top = k.getArrayItem(0);

    const int element_num = join.allocate();
    const std::string element = ref(element_num);
    const std::string page_ref = ref(page.getObj(), page.getGen());
    (*join.added)[element_num] = "<< /Type /StructElem /S /Form /P " +
                                 (top.isInitialized() ? ref(top.getObjectID(), top.getGeneration()) : ref(str_num, str_gen)) +
                                 " /Pg " + page_ref + " /K << /Type /OBJR /Obj " + ref(widget_num) + " /Pg " + page_ref +
                                 " >> >>";
    if (top.isInitialized()) {
        QPDFObjectHandle top_k = top.getKey("/K");
        const Owner top_owner = join.owner(top.getObjectID(), top.getGeneration());
        if (top_k.isArray() && top_k.isIndirect())
            join.rewrite(top_k, array_plus(top_k, element, join.owner(top_k.getObjectID(), top_k.getGeneration())));
        else
            join.rewrite(top, dict_with(top, {{"/K", appended(top_k, element, top_owner)}}, top_owner));
    } else if (k.isArray() && k.isIndirect()) {
        join.rewrite(k, array_plus(k, element, join.owner(k.getObjectID(), k.getGeneration())));
    } else {
        str_changes["/K"] = appended(k, element, str_owner);
    }

    // The parent-tree entry, in the rightmost leaf: the new key is above
    // every other, so the keys stay in order.
    const std::string entry = key_text + " " + element;
    if (!parent_tree.isDictionary()) {
        const int tree_num = join.allocate();
        (*join.added)[tree_num] = "<< /Nums [" + entry + "] >>";
        str_changes["/ParentTree"] = ref(tree_num);
    } else {
        std::vector<QPDFObjectHandle> path{parent_tree};
        std::set<QPDFObjGen> seen;
        for (;;) {
            QPDFObjectHandle node = path.back();
            if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
                throw Error(ErrorKind::Damaged, "The PDF file is damaged: its structure's parent tree loops");
            if (node.getKey("/Nums").isArray() || !node.getKey("/Kids").isArray() ||
                node.getKey("/Kids").getArrayNItems() == 0)
                break;
            if (path.size() > static_cast<std::size_t>(MAX_TREE_DEPTH))
                throw Error(ErrorKind::Damaged, "The PDF file is damaged: its structure's parent tree nests too deeply");
            QPDFObjectHandle kids = node.getKey("/Kids");
            QPDFObjectHandle last = kids.getArrayItem(kids.getArrayNItems() - 1);
            if (!last.isDictionary() || !last.isIndirect())
                throw Error(ErrorKind::Damaged, "The PDF file is damaged: its structure's parent tree has a bad node");
            path.push_back(last);
        }
        for (std::size_t i = 0; i < path.size(); ++i) {
            QPDFObjectHandle node = path[i];
            const bool direct_root = i == 0 && !node.isIndirect();
            const Owner owner = direct_root ? str_owner : join.owner(node.getObjectID(), node.getGeneration());
            DictChanges changes;
            QPDFObjectHandle limits = node.getKey("/Limits");
            if (limits.isArray() && limits.getArrayNItems() == 2)
                changes["/Limits"] = "[" + serialize(limits.getArrayItem(0), owner) + " " + key_text + "]";
            if (i + 1 == path.size()) {
                QPDFObjectHandle nums = node.getKey("/Nums");
                if (nums.isArray() && nums.isIndirect())
                    join.rewrite(nums, array_plus(nums, entry, join.owner(nums.getObjectID(), nums.getGeneration())));
                else
                    changes["/Nums"] = array_plus(nums, entry, owner);
            }
            if (changes.empty())
                continue;
            if (direct_root)
                str_changes["/ParentTree"] = dict_with(node, changes, owner);
            else
                join.rewrite(node, dict_with(node, changes, owner));
        }
    }

    const std::string str_body = dict_with(str, str_changes, str_owner);
    if (str.isIndirect())
        join.rewrite(str, str_body);
    else
        (*join.added)[str_num] = str_body;
    return static_cast<int>(key);
}

} // namespace pdfsign
