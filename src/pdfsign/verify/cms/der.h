// A small reader of BER/DER encodings, for the parts of a CMS signature
// that must be judged as they were written (the signed attributes, the
// SignerInfos, the ESS attribute), which OpenSSL's parsed form hides.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdfsign::verify::cms {

/// One encoded value: its identifier, length and content octets.
struct Tlv {
    std::string_view identifier; ///< the identifier octets (one, or more for a high tag number)
    std::string_view whole;      ///< identifier, length, content (and end-of-contents when indefinite)
    std::string_view content;    ///< the content octets, without an end-of-contents
    bool indefinite = false;     ///< BER indefinite length
    bool shortest_length = true; ///< the length in its shortest definite form, as DER requires

    unsigned char first() const { return static_cast<unsigned char>(identifier[0]); }
    bool constructed() const { return (first() & 0x20) != 0; }
};

/// The value at the start of `in`; nullopt when it is not well-formed BER
/// (nested at most 64 deep). What follows it in `in` is not looked at.
std::optional<Tlv> read_tlv(std::string_view in);

/// The values a constructed value holds, in order; nullopt when `t` is
/// primitive or any of them is malformed.
std::optional<std::vector<Tlv>> read_children(const Tlv& t);

/// `t` re-encoded in DER: definite shortest lengths, and the elements of
/// every SET (and of `t` itself when `as_set`) in ascending order of their
/// encodings (X.690 11.6). nullopt when `t` holds what DER has no form for
/// (a constructed string).
std::optional<std::string> der_reencoding(const Tlv& t, bool as_set = false);

/// A DER length field for `length` content octets.
std::string der_length(std::size_t length);

} // namespace pdfsign::verify::cms
