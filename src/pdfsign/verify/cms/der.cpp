/*
 * Reads BER values recursively as string views into the caller's buffer, so every Tlv is valid
 * only while that buffer lives. read_at checks the whole nested structure at once, recording
 * indefinite lengths and lengths not in shortest form, and read_children splits an already-read
 * value one level down. der_reencoding rebuilds a value in DER, with shortest definite lengths and
 * sorted SET elements. Comparing the result with the original octets shows whether the original
 * was DER.
 */
#include "pdfsign/verify/cms/der.h"

#include <algorithm>

namespace pdfsign::verify::cms {

namespace {

// Bounds the recursion, so deeply nested input fails instead of exhausting the stack.
constexpr int MAX_DEPTH = 64;

std::optional<Tlv> read_at(std::string_view in, int depth) {
    // Fewer than two octets cannot hold an identifier and a length.
    if (depth > MAX_DEPTH || in.size() < 2)
        return std::nullopt;
    Tlv t;
    std::size_t at = 1;
    // A tag number of 31 in the first octet means the number follows in base-128 octets. For
    // example, 0x1f 0x81 0x00 gives a three-octet identifier, and more than six octets is refused.
    if ((static_cast<unsigned char>(in[0]) & 0x1f) == 0x1f) {
        // High tag number: base-128 octets, the last with its top bit clear.
        while (at < in.size() && (static_cast<unsigned char>(in[at]) & 0x80))
            ++at;
        if (++at > in.size() || at > 6)
            return std::nullopt;
    }
    t.identifier = in.substr(0, at);
    if (at >= in.size())
        return std::nullopt;
    const auto first_length = static_cast<unsigned char>(in[at++]);
    std::size_t length = 0;
    // The indefinite form is allowed only for constructed values; a primitive one fails.
    if (first_length == 0x80) {
        if (!t.constructed())
            return std::nullopt;
        t.indefinite = true;
        t.shortest_length = false;
        // The content runs up to the end-of-contents octets at this level.
        const std::size_t start = at;
        while (true) {
            // Running out of input before the end-of-contents makes the child read fail, because
            // fewer than two octets are left.
            if (in.size() - at >= 2 && in[at] == 0 && in[at + 1] == 0)
                break;
            auto child = read_at(in.substr(at), depth + 1);
            if (!child)
                return std::nullopt;
            at += child->whole.size();
        }
        t.content = in.substr(start, at - start);
        // Whole includes the two end-of-contents octets, while content stops before them.
        t.whole = in.substr(0, at + 2);
        return t;
    }
    if (first_length & 0x80) {
        const std::size_t n = first_length & 0x7f;
        // A count of 0x7f is refused, as is a count wider than size_t (which the shift could not
        // hold) or one with too few octets left.
        if (n == 0x7f || n > sizeof(std::size_t) || in.size() - at < n)
            return std::nullopt;
        for (std::size_t i = 0; i < n; ++i)
            length = (length << 8) | static_cast<unsigned char>(in[at + i]);
        // A long form is not shortest when the length would fit the short form or has a leading
        // zero octet: 0x81 0x05 and 0x82 0x00 0x90 both give false.
        t.shortest_length = length >= 0x80 && static_cast<unsigned char>(in[at]) != 0;
        at += n;
    } else {
        length = first_length;
    }
    if (in.size() - at < length)
        return std::nullopt;
    t.content = in.substr(at, length);
    t.whole = in.substr(0, at + length);
    // Because constructed content is fully checked here, a later read_children on this value meets
    // no malformed child.
    if (t.constructed()) {
        // Every constructed value must hold well-formed values and nothing else.
        std::string_view rest = t.content;
        while (!rest.empty()) {
            auto child = read_at(rest, depth + 1);
            if (!child)
                return std::nullopt;
            rest.remove_prefix(child->whole.size());
        }
    }
    return t;
}

// X.690 11.6: compared as octet strings, the shorter padded with zeros.
bool set_order(const std::string& a, const std::string& b) {
    // For example, 0x30 0x00 sorts before 0x31 0x00, and two encodings equal up to zero padding
    // compare equal.
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

} // namespace

std::optional<Tlv> read_tlv(std::string_view in) { return read_at(in, 0); }

std::optional<std::vector<Tlv>> read_children(const Tlv& t) {
    if (!t.constructed())
        return std::nullopt;
    std::vector<Tlv> out;
    std::string_view rest = t.content;
    while (!rest.empty()) {
        auto child = read_tlv(rest);
        if (!child)
            return std::nullopt;
        rest.remove_prefix(child->whole.size());
        out.push_back(*child);
    }
    return out;
}

// For example, 300 gives 0x82 0x01 0x2C, and 5 gives the single octet 0x05.
std::string der_length(std::size_t length) {
    if (length < 0x80)
        return std::string(1, static_cast<char>(length));
    std::string octets;
    for (std::size_t l = length; l > 0; l >>= 8)
        octets.insert(octets.begin(), static_cast<char>(l & 0xff));
    return std::string(1, static_cast<char>(0x80 | octets.size())) + octets;
}

std::optional<std::string> der_reencoding(const Tlv& t, bool as_set) {
    const std::string identifier(t.identifier);
    // A primitive value keeps its identifier and content, and only its length is rewritten.
    if (!t.constructed())
        return identifier + der_length(t.content.size()) + std::string(t.content);
    // DER writes strings primitive only (X.690 10.2).
    const unsigned char first = t.first();
    const unsigned number = first & 0x1f;
    // These are universal-class BIT STRING, OCTET STRING and the character strings, excluding
    // SEQUENCE and SET. A constructed form of one of them has no DER re-encoding.
    if ((first & 0xc0) == 0 && (number == 3 || number == 4 || (number >= 12 && number <= 30 && number != 16 && number != 17)))
        return std::nullopt;
    auto children = read_children(t);
    if (!children)
        return std::nullopt;
    std::vector<std::string> parts;
    for (const Tlv& c : *children) {
        // Children are re-encoded as they are, so a nested SET is sorted only through its own 0x31
        // identifier.
        auto part = der_reencoding(c);
        if (!part)
            return std::nullopt;
        parts.push_back(std::move(*part));
    }
    // stable_sort keeps equal encodings in their original order.
    if (as_set || first == 0x31)
        std::stable_sort(parts.begin(), parts.end(), set_order);
    std::string content;
    for (const auto& p : parts)
        content += p;
    return identifier + der_length(content.size()) + content;
}

} // namespace pdfsign::verify::cms
