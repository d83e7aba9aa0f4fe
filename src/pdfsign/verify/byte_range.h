// The signed bytes of one signature: its /ByteRange read and checked, the
// unsigned gap proven to be exactly its own /Contents, and the DER taken
// from that gap.
#pragma once

#include "pdfsign/verify/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pdfsign {
class InputFile;
}

namespace pdfsign::verify {

using ByteRange = std::array<std::uint64_t, 4>;

/// The largest signature read: more DER than this in a /Contents is refused
/// (real ones are a few kilobytes; one with validation data some hundred).
inline constexpr std::uint64_t MAX_SIGNATURE_BYTES = std::uint64_t{16} << 20;

struct RangeProblem {
    Reason reason = Reason::Ok;
    std::string detail;
    explicit operator bool() const { return reason != Reason::Ok; }
};

/// Four integers [0 a b c] with 0 < a < b and b + c not past `file_size`.
/// The values come as qpdf read them: any non-integer or negative number
/// is a problem.
std::optional<ByteRange> byte_range_from(const std::vector<long long>& values, bool all_integers,
                                         std::uint64_t file_size, RangeProblem& problem);

/// Checks that [a, b) of `file` is exactly one hex string, '<' at a and
/// '>' at b-1 with only hex digits between, that the string qpdf parsed as
/// this dictionary's /Contents starts at a (`contents_offset`; a copied
/// dictionary elsewhere has another), and that the DER in it is one object
/// followed by zeros only. Returns the DER without the padding.
std::string read_gap(const InputFile& file, const ByteRange& range, std::int64_t contents_offset,
                     RangeProblem& problem);

/// The length of the object at the start of `der` (header included): DER,
/// or BER with indefinite lengths as some writers make; nullopt when no
/// complete object is there or it nests deeper than any signature.
std::optional<std::size_t> der_object_length(const std::string& der);

} // namespace pdfsign::verify
