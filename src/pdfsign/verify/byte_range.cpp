/*
 * Checks a signature dictionary's /ByteRange against the file and reads the unsigned gap between
 * its two ranges as the signature's DER. byte_range_from checks the four numbers; read_gap then
 * requires the gap to begin at /Contents and to be a <hex> string, decodes it, measures the
 * leading BER object with ber_length through der_object_length, and drops the zero padding after
 * it. Failures come back as an empty result, with a Reason and message written into the caller's
 * RangeProblem.
 */
#include "pdfsign/verify/byte_range.h"

#include "pdfsign/output/files.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <vector>

namespace pdfsign::verify {

// The range must be [0 a b c] with 0 < a < b ≤ size and c ≤ size − b. For example, [0 100 8294
// 1706] fits a 10000-byte file exactly. Nothing requires b + c to reach the end of the file.
std::optional<ByteRange> byte_range_from(const std::vector<long long>& values, bool all_integers,
                                         std::uint64_t file_size, RangeProblem& problem) {
    if (values.size() != 4 || !all_integers) {
        problem = {Reason::ByteRangeMalformed, "/ByteRange is not an array of four integers"};
        return std::nullopt;
    }
    for (long long v : values)
        if (v < 0) {
            problem = {Reason::ByteRangeMalformed, "/ByteRange holds a negative number"};
            return std::nullopt;
        }
    ByteRange r{static_cast<std::uint64_t>(values[0]), static_cast<std::uint64_t>(values[1]),
                static_cast<std::uint64_t>(values[2]), static_cast<std::uint64_t>(values[3])};
    if (r[0] != 0) {
        problem = {Reason::ByteRangeMalformed, "/ByteRange does not start at the beginning of the file"};
        return std::nullopt;
    }
    // size − r[2] is evaluated only after r[2] ≤ size has passed, so it cannot wrap, and r[2] +
    // r[3] is never computed.
    if (r[1] == 0 || r[1] >= r[2] || r[2] > file_size || r[3] > file_size - r[2]) {
        problem = {Reason::ByteRangeMalformed, "/ByteRange [0 " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
                                                   std::to_string(r[3]) + "] does not lie in the file of " +
                                                   std::to_string(file_size) + " bytes"};
        return std::nullopt;
    }
    return r;
}

namespace {

// The length of the BER object at `p` (header included): definite lengths,
// and the indefinite ones NSS writes, up to a nesting depth no signature
// needs (OpenSSL's own parser stops far earlier).
std::optional<std::size_t> ber_length(const unsigned char* p, std::size_t n, int depth) {
    // The limit of 64 bounds the recursion through indefinite lengths. Fewer than two bytes cannot
    // hold both a tag and a length.
    if (depth > 64 || n < 2)
        return std::nullopt;
    std::size_t header = 1;
    // A high tag number is followed by base-128 digits, where every digit but the last has its top
    // bit set.
    if ((p[0] & 0x1f) == 0x1f) {
        // High tag number: base-128 digits.
        while (header < n && (p[header] & 0x80))
            ++header;
        ++header;
        if (header >= n)
            return std::nullopt;
    }
    const unsigned char first = p[header++];
    // An indefinite length is read by measuring each inner object until the 00 00 end-of-contents
    // pair; the result includes that pair.
    if (first == 0x80) {
        if (!(p[0] & 0x20))
            return std::nullopt; // only constructed values may be indefinite
        std::size_t at = header;
        for (;;) {
            if (at + 2 > n)
                return std::nullopt;
            if (p[at] == 0 && p[at + 1] == 0)
                return at + 2;
            const auto inner = ber_length(p + at, n - at, depth + 1);
            if (!inner)
                return std::nullopt;
            at += *inner;
        }
    }
    std::size_t length = first;
    // Long form: 0x82 0x05 0x00 gives 1280. More than four length bytes are refused.
    if (first > 0x80) {
        const std::size_t digits = first - 0x80;
        if (digits > 4 || header + digits > n)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < digits; ++i)
            length = (length << 8) | p[header + i];
        header += digits;
    }
    // The length must fit in the bytes that are left. Subtracting, rather than adding, keeps the
    // comparison from overflowing.
    if (length > n - header)
        return std::nullopt;
    return header + length;
}

} // namespace

std::optional<std::size_t> der_object_length(const std::string& der) {
    return ber_length(reinterpret_cast<const unsigned char*>(der.data()), der.size(), 0);
}

std::string read_gap(const InputFile& file, const ByteRange& range, std::int64_t contents_offset,
                     RangeProblem& problem) {
    const std::uint64_t a = range[1], b = range[2];
    // A negative offset means the position of /Contents is unknown, and that never matches.
    if (contents_offset < 0 || static_cast<std::uint64_t>(contents_offset) != a) {
        problem = {Reason::GapNotContents,
                   "the unsigned gap starts at byte " + std::to_string(a) + ", but this dictionary's /Contents is at byte " +
                       (contents_offset < 0 ? std::string("an unknown place") : std::to_string(contents_offset))};
        return {};
    }
    const std::uint64_t hex_length = b - a;
    // The gap includes < and >. A 16386-byte gap holds 16384 hex digits, which decode to 8192
    // bytes. A short or odd gap is GapNotContents; one that is too large is ContentsMalformed.
    if (hex_length < 2 || (hex_length - 2) % 2 != 0 || (hex_length - 2) / 2 > MAX_SIGNATURE_BYTES) {
        problem = {hex_length < 2 || (hex_length - 2) % 2 != 0 ? Reason::GapNotContents : Reason::ContentsMalformed,
                   "the unsigned gap of " + std::to_string(hex_length) + " bytes is no hex string of a signature's size"};
        return {};
    }
    std::string der;
    der.reserve(static_cast<std::size_t>((hex_length - 2) / 2));
    std::vector<char> chunk(std::size_t{1} << 16);
    for (std::uint64_t at = a; at < b;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), b - at));
        const std::size_t got = file.read_at(at, chunk.data(), want);
        if (got != want) {
            problem = {Reason::ByteRangeMalformed, "the file ends inside the signature"};
            return {};
        }
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint64_t pos = at + i;
            const char c = chunk[i];
            // Only the first and last bytes of the gap are delimiters; every byte between them
            // must be a hex digit.
            if (pos == a || pos == b - 1) {
                if (c != (pos == a ? '<' : '>')) {
                    problem = {Reason::GapNotContents, "the unsigned gap is not enclosed in < and >"};
                    return {};
                }
                continue;
            }
            const int v = hex_digit_value(c);
            if (v < 0) {
                problem = {Reason::GapNotContents, "the unsigned gap holds a byte that is no hex digit at " + std::to_string(pos)};
                return {};
            }
            // Two digits per byte: the first (odd offset from a) starts one.
            if ((pos - a) % 2 == 1)
                der.push_back(static_cast<char>(v << 4));
            else
                der.back() = static_cast<char>(static_cast<unsigned char>(der.back()) | v);
        }
        at += got;
    }
    // Anything after the first object must be zero padding from the space reserved for the
    // signature; the padding is cut off before returning.
    const auto length = der_object_length(der);
    if (!length) {
        problem = {Reason::ContentsMalformed, "/Contents does not begin with a complete DER object"};
        return {};
    }
    for (std::size_t i = *length; i < der.size(); ++i)
        if (der[i] != 0) {
            problem = {Reason::ContentsMalformed, "/Contents has bytes other than zeros after its signature"};
            return {};
        }
    der.resize(*length);
    return der;
}

} // namespace pdfsign::verify
