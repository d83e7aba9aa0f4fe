/*
 * Reads the dates and texts a signature dictionary claims. pdf_date strips an optional "D:", reads
 * fixed-position digit fields, treats them as UTC through timegm, and then subtracts any +/-
 * offset it finds. A field that is missing or not all digits takes a default, so only the
 * four-digit year is required.
 */
#include "pdfsign/verify/steps/dictionary_text.h"

#include <algorithm>
#include <cctype>

namespace pdfsign::verify::detail {

std::optional<std::time_t> pdf_date(const std::string& text) {
    std::string s = text.rfind("D:", 0) == 0 ? text.substr(2) : text;
    if (s.size() < 4 || !std::all_of(s.begin(), s.begin() + 4, ::isdigit))
        return std::nullopt;
    // The fallback covers both a string too short for the field and non-digit characters in it.
    auto num = [&](std::size_t at, std::size_t n, int fallback) {
        if (s.size() < at + n || !std::all_of(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n), ::isdigit))
            return fallback;
        return std::stoi(s.substr(at, n));
    };
    std::tm tm{};
    tm.tm_year = num(0, 4, 1970) - 1900;
    tm.tm_mon = num(4, 2, 1) - 1;
    tm.tm_mday = num(6, 2, 1);
    tm.tm_hour = num(8, 2, 0);
    tm.tm_min = num(10, 2, 0);
    tm.tm_sec = num(12, 2, 0);
    std::time_t t = timegm(&tm);
    // Example: "20260301120000+01'00'" has '+' at index 14, hours "01" at 15..16 and minutes "00"
    // at 18..19, giving 12:00 minus 3600 s, which is 11:00 UTC. A 'Z' or nothing at index 14
    // leaves the time as read.
    if (s.size() > 14 && (s[14] == '+' || s[14] == '-')) {
        const int sign = s[14] == '+' ? 1 : -1;
        const int hh = num(15, 2, 0);
        const int mm = s.size() >= 20 ? num(18, 2, 0) : 0;
        t -= sign * (hh * 3600 + mm * 60);
    }
    return t;
}

// Strings only: a name or number gives "".
std::string text_of(QPDFObjectHandle h) { return h.isString() ? h.getUTF8Value() : ""; }

} // namespace pdfsign::verify::detail
