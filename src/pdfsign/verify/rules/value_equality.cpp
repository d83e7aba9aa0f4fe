/*
 * Compares a value from the signed revision with one from a later revision by walking arrays,
 * dictionaries and streams together. same_value makes one Comparison per call. Its `same` handles
 * two references: it takes them as equal at once when they name an object the later revision did
 * not redefine, and otherwise keeps the pair in `open` while comparing what they name, so a cycle
 * ends instead of recursing. same_resolved dispatches on type, and same_dictionary compares keys
 * and values, ignoring keys whose value is null.
 */
#include "pdfsign/verify/rules/value_equality.h"

#include <qpdf/Buffer.hh>

#include <cstring>
#include <set>
#include <utility>

namespace pdfsign::verify::rules {

namespace {

// Depth grows by one per array item or dictionary value. A stream's dictionary is compared at the
// stream's own depth, so this bounds nesting, not the number of objects visited.
constexpr int MAX_DEPTH = 64;

// `revs` is held by reference, so the RevisionPair must outlive the comparison.
struct Comparison {
    const RevisionPair& revs;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> open; // pairs being compared further up

    bool same(QPDFObjectHandle a, QPDFObjectHandle b, int depth) {
        if (depth > MAX_DEPTH)
            return false;
        // Only two references take the shortcut and the cycle guard below. A reference on one side
        // and a direct value on the other are compared by resolved value.
        const bool ai = a.isIndirect(), bi = b.isIndirect();
        if (ai && bi) {
            // Equal object number and generation, absent from both revs.differing and revs.added,
            // counts as equal without reading either object.
            const QPDFObjGen x = a.getObjGen(), y = b.getObjGen();
            // An object the later table defines as the signed one did.
            if (x == y && !revs.differing.count(x) && !revs.added.count(y))
                return true;
            // Example: if 4 0 R reaches itself again through /Parent, the second visit of the pair
            // returns true and the outer call decides.
            if (!open.insert({x, y}).second)
                return true;
            const bool equal = same_resolved(a, b, depth);
            // The pair is released afterwards, so a sibling that names the same pair later on is
            // compared again rather than passed as equal.
            open.erase({x, y});
            return equal;
        }
        return same_resolved(a, b, depth);
    }

    bool same_resolved(QPDFObjectHandle a, QPDFObjectHandle b, int depth) {
        // Differing type codes are always unequal, for example an integer 1 against a real 1.0.
        if (a.getTypeCode() != b.getTypeCode())
            return false;
        switch (a.getTypeCode()) {
        case ::ot_array: {
            const int n = a.getArrayNItems();
            if (n != b.getArrayNItems())
                return false;
            for (int i = 0; i < n; ++i)
                if (!same(a.getArrayItem(i), b.getArrayItem(i), depth + 1))
                    return false;
            return true;
        }
        case ::ot_dictionary:
            return same_dictionary(a, b, depth);
        case ::ot_stream: {
            // Raw bytes are compared, so the same content under different filters counts as
            // changed.
            if (!same_dictionary(a.getDict(), b.getDict(), depth))
                return false;
            auto x = a.getRawStreamData();
            auto y = b.getRawStreamData();
            // The sizes are checked first, so memcmp never reads past the shorter buffer.
            return x->getSize() == y->getSize() && std::memcmp(x->getBuffer(), y->getBuffer(), x->getSize()) == 0;
        }
        case ::ot_string:
            // Strings are compared by their bytes, so a literal and a hex form of the same bytes
            // are equal.
            return a.getStringValue() == b.getStringValue();
        default:
            // Scalars: their written form is their value (a real written
            // as 1.0 and as 1 counts as changed, which is only stricter).
            return a.unparseBinary() == b.unparseBinary();
        }
    }

    bool same_dictionary(QPDFObjectHandle a, QPDFObjectHandle b, int depth) {
        // A key whose value is null is no key at all.
        auto keys = [](QPDFObjectHandle d) {
            std::set<std::string> k;
            for (auto& [key, value] : d.ditems())
                if (!value.isNull())
                    k.insert(key);
            return k;
        };
        const auto ka = keys(a);
        if (ka != keys(b))
            return false;
        // Once the key sets match, every value is compared in key order.
        for (const auto& k : ka)
            if (!same(a.getKey(k), b.getKey(k), depth + 1))
                return false;
        return true;
    }
};

} // namespace

bool same_value(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after) {
    // A fresh Comparison starts with no open pairs at depth 0.
    Comparison c{revs, {}};
    return c.same(before, after, 0);
}

} // namespace pdfsign::verify::rules
