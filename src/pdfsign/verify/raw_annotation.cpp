// A strict little reader of one object's syntax. It never decides what
// qpdf would decide differently: anything beyond plain tokens makes it say
// "cannot tell", and the caller has qpdf read the object as before.
#include "pdfsign/verify/raw_annotation.h"

#include "pdfsign/output/files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace pdfsign::verify {

namespace {

constexpr std::size_t MAX_OBJECT = 4096;
constexpr std::size_t BLOCK = std::size_t{1} << 16;
constexpr int MAX_NESTING = 32;

bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }
bool is_delimiter(unsigned char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != 0; }
// A byte that continues a name, number or keyword. NUL, which readers
// treat differently, and bytes outside printable ASCII are not plain.
bool is_regular(unsigned char c) { return c > 0x20 && c < 0x7f && !is_delimiter(c); }

enum class Tok { Fail, Name, Int, Real, Keyword, String, DictOpen, DictClose, ArrayOpen, ArrayClose };

struct Lexer {
    const char* p;
    const char* end;
    std::string_view text; // of the last name, number or keyword

    Tok next() {
        while (p < end && is_space(static_cast<unsigned char>(*p)))
            ++p;
        if (p >= end)
            return Tok::Fail;
        const char c = *p;
        if (c == '/') {
            const char* start = p++;
            while (p < end && is_regular(static_cast<unsigned char>(*p)))
                ++p;
            text = std::string_view(start, static_cast<std::size_t>(p - start));
            // An escaped name reads as another name: not plain.
            return text.find('#') == std::string_view::npos ? Tok::Name : Tok::Fail;
        }
        if (c == '(') {
            int depth = 0;
            for (; p < end; ++p) {
                if (*p == '\\') {
                    ++p; // the escaped byte, whatever it is
                } else if (*p == '(') {
                    ++depth;
                } else if (*p == ')' && --depth == 0) {
                    ++p;
                    return Tok::String;
                }
            }
            return Tok::Fail;
        }
        if (c == '<') {
            if (p + 1 < end && p[1] == '<') {
                p += 2;
                return Tok::DictOpen;
            }
            for (++p; p < end; ++p) {
                const unsigned char h = static_cast<unsigned char>(*p);
                if (h == '>') {
                    ++p;
                    return Tok::String;
                }
                if (!std::isxdigit(h) && !is_space(h))
                    return Tok::Fail;
            }
            return Tok::Fail;
        }
        if (c == '>') {
            if (p + 1 < end && p[1] == '>') {
                p += 2;
                return Tok::DictClose;
            }
            return Tok::Fail;
        }
        if (c == '[') {
            ++p;
            return Tok::ArrayOpen;
        }
        if (c == ']') {
            ++p;
            return Tok::ArrayClose;
        }
        if (!is_regular(static_cast<unsigned char>(c)))
            return Tok::Fail;
        const char* start = p;
        while (p < end && is_regular(static_cast<unsigned char>(*p)))
            ++p;
        text = std::string_view(start, static_cast<std::size_t>(p - start));
        if (p < end && !is_space(static_cast<unsigned char>(*p)) && !is_delimiter(static_cast<unsigned char>(*p)))
            return Tok::Fail;
        return classify(text);
    }

    static Tok classify(std::string_view t) {
        std::size_t i = 0;
        if (t[0] == '+' || t[0] == '-')
            i = 1;
        std::size_t digits = 0, dots = 0;
        bool numeric = i < t.size();
        for (std::size_t j = i; j < t.size() && numeric; ++j) {
            if (t[j] >= '0' && t[j] <= '9')
                ++digits;
            else if (t[j] == '.')
                ++dots;
            else
                numeric = false;
        }
        // Long numbers may overflow where a reader keeps them as integers.
        if (numeric)
            return digits > 0 && dots <= 1 && t.size() <= 15 ? (dots ? Tok::Real : Tok::Int) : Tok::Fail;
        if (t == "true" || t == "false" || t == "null" || t == "R" || t == "obj" || t == "endobj")
            return Tok::Keyword;
        return Tok::Fail;
    }
};

bool digits_only(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A plain unsigned integer equal to `want`.
bool integer_is(std::string_view t, long long want) {
    if (t.size() > 10 || !digits_only(t))
        return false;
    long long v = 0;
    for (char c : t)
        v = v * 10 + (c - '0');
    return v == want;
}

struct Reader {
    Lexer lex;

    // One value whose first token is `t`; false when it is not plain.
    // `name` receives the value's name when it is a direct name.
    bool value(Tok t, int depth, std::string_view* name, bool* is_name) {
        if (is_name)
            *is_name = false;
        switch (t) {
        case Tok::Name:
            if (name)
                *name = lex.text;
            if (is_name)
                *is_name = true;
            return true;
        case Tok::Real:
        case Tok::String:
            return true;
        case Tok::Keyword:
            return lex.text == "true" || lex.text == "false" || lex.text == "null";
        case Tok::Int: {
            // "N G R" is one value, a reference; otherwise the number alone.
            // A signed number in a reference is not plain.
            const bool unsigned_first = digits_only(lex.text);
            const char* back = lex.p;
            if (lex.next() == Tok::Int) {
                const bool unsigned_second = digits_only(lex.text);
                if (lex.next() == Tok::Keyword && lex.text == "R")
                    return unsigned_first && unsigned_second;
            }
            lex.p = back;
            return true;
        }
        case Tok::ArrayOpen:
            if (depth >= MAX_NESTING)
                return false;
            for (;;) {
                const Tok item = lex.next();
                if (item == Tok::ArrayClose)
                    return true;
                if (!value(item, depth + 1, nullptr, nullptr))
                    return false;
            }
        case Tok::DictOpen:
            if (depth >= MAX_NESTING)
                return false;
            for (;;) {
                const Tok key = lex.next();
                if (key == Tok::DictClose)
                    return true;
                if (key != Tok::Name || !value(lex.next(), depth + 1, nullptr, nullptr))
                    return false;
            }
        default:
            return false;
        }
    }
};

} // namespace

AnnotationBytes::AnnotationBytes(const InputFile& file, std::uint64_t end)
    : file_(file), end_(std::min<std::uint64_t>(end, file.size())) {}

const char* AnnotationBytes::window(std::uint64_t offset, std::size_t& length) {
    length = static_cast<std::size_t>(std::min<std::uint64_t>(MAX_OBJECT, end_ - offset));
    if (offset < block_start_ || offset + length > block_start_ + block_.size()) {
        block_start_ = offset;
        block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, end_ - offset)));
        block_.resize(file_.read_at(offset, block_.data(), block_.size()));
        length = std::min(length, block_.size());
    }
    return block_.data() + (offset - block_start_);
}

bool AnnotationBytes::plainly_not_widget(QPDFObjGen og, std::uint64_t offset) {
    if (offset >= end_)
        return false;
    std::size_t length = 0;
    const char* at = window(offset, length);
    Reader r{Lexer{at, at + length, {}}};
    Lexer& lex = r.lex;
    if (lex.next() != Tok::Int || !integer_is(lex.text, og.getObj()) || lex.next() != Tok::Int ||
        !integer_is(lex.text, og.getGen()) || lex.next() != Tok::Keyword || lex.text != "obj")
        return false;
    if (lex.next() != Tok::DictOpen)
        return false;
    bool has_subtype = false;
    std::string_view subtype;
    for (;;) {
        const Tok key = lex.next();
        if (key == Tok::DictClose)
            break;
        if (key != Tok::Name)
            return false;
        const bool is_subtype = lex.text == "/Subtype";
        if (is_subtype && has_subtype)
            return false; // given twice: which one counts is the parser's choice
        std::string_view name;
        bool is_name = false;
        if (!r.value(lex.next(), 1, &name, &is_name))
            return false;
        if (is_subtype) {
            if (!is_name)
                return false;
            has_subtype = true;
            subtype = name;
        }
    }
    // The object must end here: a stream or anything else is not plain.
    if (lex.next() != Tok::Keyword || lex.text != "endobj")
        return false;
    return !has_subtype || subtype != "/Widget";
}

} // namespace pdfsign::verify
