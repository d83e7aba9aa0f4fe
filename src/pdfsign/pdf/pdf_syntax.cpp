/*
 * Writes values in PDF syntax and converts between UTF-8 and code points. Numbers are rounded to
 * four decimals and written without an exponent or a locale comma. Text strings come out either as
 * an ASCII literal or as UTF-16BE with a byte-order mark written as hex; pdf_text_string picks the
 * form from what pdf_text_bytes returns. pdf_date and display_time share one local-time breakdown
 * with its UTC offset.
 */
#include "pdfsign/pdf/pdf_syntax.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace pdfsign {

std::string pdf_number(double value) {
    if (!std::isfinite(value))
        return "0";
    // Rounding comes first, so 2.99999 becomes 3 and is written "3", and 1.23456 becomes 1.2346.
    const double rounded = std::round(value * 10000.0) / 10000.0;
    // The 1e15 bound keeps the cast to long long in range. Larger whole values fall through to
    // %.4f, which still prints no exponent.
    if (rounded == std::floor(rounded) && std::fabs(rounded) < 1e15) {
        const long long whole = static_cast<long long>(rounded);
        return std::to_string(whole);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", rounded);
    std::string s = buf;
    // snprintf follows LC_NUMERIC; PDF wants a point.
    for (char& c : s)
        if (c == ',')
            c = '.';
    // Trailing zeros go first, then a bare point, so "1.5000" becomes "1.5" and "2.0000" becomes
    // "2".
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s == "-0")
        s = "0";
    return s;
}

std::string pdf_hex_string(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2 + 2);
    out += '<';
    for (unsigned char c : bytes) {
        // The high nibble comes before the low one, so byte 0x3C is written "3C".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    out += '>';
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::u32string utf8_to_utf32(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        int extra = 0;
        // The lead byte fixes how many continuation bytes follow and which of its low bits start
        // the code point.
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // A stray continuation byte or an invalid lead byte gives one U+FFFD, and decoding
            // resumes at the next byte.
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // The last continuation byte would sit at index i + extra. If that index is past the end,
        // the truncated sequence becomes one U+FFFD and the remaining bytes are dropped.
        if (i + static_cast<std::size_t>(extra) >= s.size()) {
            out += U'\uFFFD';
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits. For "é" (C3 A9), 0x03 << 6 | 0x29 gives 0xE9.
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
            out += U'\uFFFD';
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded again
            // on its own.
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) {
        // The code point's range decides whether it takes one, two, three or four bytes.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string pdf_text_bytes(std::string_view utf8) {
    bool ascii = true;
    // Any byte outside printable ASCII, a newline or a non-ASCII letter alike, forces the UTF-16BE
    // form.
    for (unsigned char c : utf8)
        if (c < 0x20 || c > 0x7E)
            ascii = false;
    if (ascii)
        return std::string(utf8);
    std::string bytes = "\xFE\xFF";
    for (char32_t cp : utf8_to_utf32(utf8)) {
        auto put = [&bytes](unsigned v) {
            bytes += static_cast<char>(v >> 8);
            bytes += static_cast<char>(v & 0xFF);
        };
        // Code points above the BMP become surrogate pairs. For U+1F600, v is 0xF600, which gives
        // D83D then DE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            put(0xD800 + static_cast<unsigned>(v >> 10));
            put(0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            put(static_cast<unsigned>(cp));
        }
    }
    return bytes;
}

std::string pdf_text_string(std::string_view utf8) {
    const std::string bytes = pdf_text_bytes(utf8);
    // The UTF-16 form always begins with FE FF, so the bytes equal the input exactly when the
    // input was printable ASCII.
    const bool ascii = bytes == utf8;
    bool plain = true; // no character that a literal string would have to escape
    for (unsigned char c : utf8)
        if (c == '(' || c == ')' || c == '\\')
            plain = false;
    // Parentheses and backslashes would need escaping in a literal string, so such text is written
    // as hex of the same bytes instead.
    if (ascii && plain)
        return std::string("(").append(utf8).append(")");
    return pdf_hex_string(bytes);
}

namespace {

// Local time of `t` broken down, with its UTC offset as sign, hours, minutes.
struct LocalTime {
    int year, month, day, hour, minute, second;
    bool utc;
    char sign;
    long offset_hours, offset_minutes;
};

LocalTime local_time(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // tm_gmtoff is in seconds east of UTC. The sign is kept apart so that -00:30 still prints its
    // minus, and 19800 splits into 5 hours and 30 minutes.
    const long offset = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            tm.tm_gmtoff == 0, tm.tm_gmtoff < 0 ? '-' : '+', offset / 3600, (offset % 3600) / 60};
}

} // namespace

std::string pdf_date(std::chrono::system_clock::time_point t) {
    const LocalTime lt = local_time(t);
    char buf[64];
    // A zero offset is written as Z; any other offset as +HH'mm'.
    if (lt.utc)
        std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", lt.year, lt.month, lt.day,
                      lt.hour, lt.minute, lt.second);
    else
        std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'", lt.year,
                      lt.month, lt.day, lt.hour, lt.minute, lt.second, lt.sign, lt.offset_hours,
                      lt.offset_minutes);
    return buf;
}

std::string display_time(std::chrono::system_clock::time_point t) {
    const LocalTime lt = local_time(t);
    char buf[64];
    // Unlike pdf_date, a zero offset here prints as +00:00, not Z.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld:%02ld", lt.year, lt.month,
                  lt.day, lt.hour, lt.minute, lt.second, lt.sign, lt.offset_hours, lt.offset_minutes);
    return buf;
}

} // namespace pdfsign
