// Small writers for PDF syntax: numbers, strings, dates. Everything this
// library appends to a PDF goes through these, so the output never depends on
// the locale or on printf's idea of a float.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace pdfsign {

/// A PDF number: integer when whole, otherwise up to 4 decimals, never an
/// exponent, "-0" never.
std::string pdf_number(double value);

/// `<...>` upper-case hex string of raw bytes.
std::string pdf_hex_string(std::string_view bytes);

/// The value of one hex digit of either case, or -1 for any other byte.
int hex_digit_value(char c);

/// A text string (ISO 32000 7.9.2.2) from UTF-8: printable ASCII as a literal
/// "(...)" (hex when it holds parentheses or backslashes), anything else as
/// UTF-16BE with a byte-order mark, written as hex.
std::string pdf_text_string(std::string_view utf8);
/// The bytes of that text string: the ASCII itself, or a byte-order mark and
/// UTF-16BE. For strings that are encrypted before they are written.
std::string pdf_text_bytes(std::string_view utf8);

/// Decodes UTF-8 into code points; malformed sequences become U+FFFD.
std::u32string utf8_to_utf32(std::string_view utf8);
/// Encodes code points as UTF-8.
std::string utf32_to_utf8(std::u32string_view text);

/// PDF date "D:YYYYMMDDHHmmSS+HH'mm'" in local time.
std::string pdf_date(std::chrono::system_clock::time_point t);
/// "2026-12-14 09:31:07 +01:00" in local time.
std::string display_time(std::chrono::system_clock::time_point t);

} // namespace pdfsign
