// A strict little reader of one object's syntax. It never decides what
// qpdf would decide differently: anything beyond plain tokens makes it say
// "cannot tell", and the caller has qpdf read the object as before.
#include "pdfsign/verify/plain_objects.h"

#include "pdfsign/output/files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

namespace pdfsign::verify {

namespace {

constexpr std::size_t MAX_OBJECT = 4096;
constexpr std::size_t BLOCK = std::size_t{1} << 16;
constexpr int MAX_NESTING = 32;

// Byte classes by table: the reader runs over millions of bytes.
enum : unsigned char { OTHER = 0, SPACE = 1, DELIMITER = 2, REGULAR = 3 };

constexpr std::array<unsigned char, 256> byte_classes() {
    std::array<unsigned char, 256> t{};
    // NUL, which readers treat differently, and bytes outside printable
    // ASCII stay OTHER: not plain.
    for (int c = 0x21; c < 0x7f; ++c)
        t[static_cast<std::size_t>(c)] = REGULAR;
    for (unsigned char c : std::string_view("()<>[]{}/%"))
        t[c] = DELIMITER;
    for (unsigned char c : std::string_view(" \n\r\t\f"))
        t[c] = SPACE;
    return t;
}
constexpr std::array<unsigned char, 256> CLASSES = byte_classes();

bool is_space(unsigned char c) { return CLASSES[c] == SPACE; }
bool is_delimiter(unsigned char c) { return CLASSES[c] == DELIMITER; }
// A byte that continues a name, number or keyword.
bool is_regular(unsigned char c) { return CLASSES[c] == REGULAR; }

enum class Tok { Fail, Name, Int, Real, Keyword, String, DictOpen, DictClose, ArrayOpen, ArrayClose };

struct Lexer {
    const char* p;
    const char* end;
    std::string_view text; // of the last name, number or keyword

    // Tokens read ahead (for "N G R"), so that none is read twice.
    struct Ahead {
        Tok tok;
        std::string_view text;
    };
    std::array<Ahead, 2> ahead{};
    int waiting = 0;

    Tok next() {
        if (waiting == 0)
            return scan();
        const Ahead a = ahead[0];
        ahead[0] = ahead[1];
        --waiting;
        text = a.text;
        return a.tok;
    }

    // The token `i` (0 or 1) after the current one; `text` is kept.
    Ahead peek(int i) {
        const std::string_view current = text;
        while (waiting <= i) {
            const Tok t = scan();
            ahead[static_cast<std::size_t>(waiting++)] = {t, text};
        }
        text = current;
        return ahead[static_cast<std::size_t>(i)];
    }

    Tok scan() {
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

// A value as far as the callers need it.
struct Value {
    enum Kind { Name, Ref, Array, Other } kind = Other;
    std::string_view name;        // Name
    QPDFObjGen ref;               // Ref
    std::vector<QPDFObjGen> refs; // Array, when collected: its references
    bool other_items = false;     // Array, when collected: anything else in it
};

// A plain object number or generation.
std::optional<int> number_of(std::string_view t) {
    if (t.size() > 10 || !digits_only(t))
        return std::nullopt;
    long long v = 0;
    for (char c : t)
        v = v * 10 + (c - '0');
    if (v > 2147483647)
        return std::nullopt;
    return static_cast<int>(v);
}

struct Reader {
    Lexer lex;

    // One value whose first token is `t`; false when it is not plain.
    // With `out`, says what the value is, and for an array collects its
    // items.
    bool value(Tok t, int depth, Value* out) {
        switch (t) {
        case Tok::Name:
            if (out) {
                out->kind = Value::Name;
                out->name = lex.text;
            }
            return true;
        case Tok::Real:
        case Tok::String:
            return true;
        case Tok::Keyword:
            return lex.text == "true" || lex.text == "false" || lex.text == "null";
        case Tok::Int: {
            // "N G R" is one value, a reference; otherwise the number alone.
            // A signed number in a reference is not plain.
            const Lexer::Ahead second = lex.peek(0);
            if (second.tok != Tok::Int)
                return true;
            const Lexer::Ahead third = lex.peek(1);
            if (third.tok != Tok::Keyword || third.text != "R")
                return true;
            const auto number = number_of(lex.text);
            const auto generation = number_of(second.text);
            lex.next();
            lex.next();
            // Object 0 is no object: a reader makes it null.
            if (!number || !generation || *number == 0)
                return false;
            if (out) {
                out->kind = Value::Ref;
                out->ref = QPDFObjGen(*number, *generation);
            }
            return true;
        }
        case Tok::ArrayOpen:
            if (depth >= MAX_NESTING)
                return false;
            if (out)
                out->kind = Value::Array;
            for (;;) {
                const Tok item = lex.next();
                if (item == Tok::ArrayClose)
                    return true;
                Value v;
                if (!value(item, depth + 1, out ? &v : nullptr))
                    return false;
                if (out) {
                    if (v.kind == Value::Ref)
                        out->refs.push_back(v.ref);
                    else
                        out->other_items = true;
                }
            }
        case Tok::DictOpen:
            if (depth >= MAX_NESTING)
                return false;
            for (;;) {
                const Tok key = lex.next();
                if (key == Tok::DictClose)
                    return true;
                if (key != Tok::Name || !value(lex.next(), depth + 1, nullptr))
                    return false;
            }
        default:
            return false;
        }
    }

    // "N G obj" for `og`.
    bool header(QPDFObjGen og) {
        return lex.next() == Tok::Int && integer_is(lex.text, og.getObj()) && lex.next() == Tok::Int &&
               integer_is(lex.text, og.getGen()) && lex.next() == Tok::Keyword && lex.text == "obj";
    }

    // The object ends here: a stream or anything else is not plain.
    bool trailer() { return lex.next() == Tok::Keyword && lex.text == "endobj"; }

    // A top-level dictionary; `on_key(key, value)` for each entry whose key
    // `wanted(key)` names (values collected), false from it: not plain.
    template <typename Wanted, typename OnKey>
    bool dictionary(Wanted wanted, OnKey on_key) {
        if (lex.next() != Tok::DictOpen)
            return false;
        for (;;) {
            const Tok key = lex.next();
            if (key == Tok::DictClose)
                return true;
            if (key != Tok::Name)
                return false;
            const std::string_view k = lex.text;
            if (!wanted(k)) {
                if (!value(lex.next(), 1, nullptr))
                    return false;
                continue;
            }
            Value v;
            if (!value(lex.next(), 1, &v) || !on_key(k, v))
                return false;
        }
    }
};

} // namespace

PlainObjects::PlainObjects(const InputFile& file, std::uint64_t end)
    : file_(file), end_(std::min<std::uint64_t>(end, file.size())) {}

const char* PlainObjects::window(std::uint64_t offset, std::size_t& length) {
    length = static_cast<std::size_t>(std::min<std::uint64_t>(MAX_OBJECT, end_ - offset));
    if (offset < block_start_ || offset + length > block_start_ + block_.size()) {
        block_start_ = offset;
        block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, end_ - offset)));
        block_.resize(file_.read_at(offset, block_.data(), block_.size()));
        length = std::min(length, block_.size());
    }
    return block_.data() + (offset - block_start_);
}

bool PlainObjects::plainly_not_widget(QPDFObjGen og, std::uint64_t offset) {
    if (offset >= end_)
        return false;
    std::size_t length = 0;
    const char* at = window(offset, length);
    Reader r{Lexer{at, at + length, {}}};
    bool has_subtype = false;
    std::string_view subtype;
    const bool plain = r.header(og) &&
                       r.dictionary([](std::string_view k) { return k == "/Subtype"; },
                                    [&](std::string_view, const Value& v) {
                                        // Given twice, which one counts is
                                        // the parser's choice.
                                        if (has_subtype || v.kind != Value::Name)
                                            return false;
                                        has_subtype = true;
                                        subtype = v.name;
                                        return true;
                                    }) &&
                       r.trailer();
    return plain && (!has_subtype || subtype != "/Widget");
}

std::optional<PlainPageObject> PlainObjects::page_object(QPDFObjGen og, std::uint64_t offset) {
    if (offset >= end_)
        return std::nullopt;
    std::size_t length = 0;
    const char* at = window(offset, length);
    Reader r{Lexer{at, at + length, {}}};
    PlainPageObject page;
    bool kids = false, type = false, annots = false;
    auto wanted = [](std::string_view k) { return k == "/Kids" || k == "/Type" || k == "/Annots"; };
    auto on_key = [&](std::string_view k, const Value& v) {
        if (k == "/Kids") {
            // A null /Kids is no /Kids to a reader: only an array is plain.
            if (kids || v.kind != Value::Array)
                return false;
            kids = page.has_kids = true;
        } else if (k == "/Type") {
            if (type || v.kind != Value::Name)
                return false;
            type = true;
            page.typed_page = v.name == "/Page";
            page.typed_pages = v.name == "/Pages";
        } else {
            if (annots || (v.kind != Value::Ref && v.kind != Value::Array))
                return false;
            annots = true;
            if (v.kind == Value::Ref) {
                page.annots_array = v.ref;
            } else {
                page.annots_listed = true;
                page.annots = v.refs;
                page.direct_annots = v.other_items;
            }
        }
        return true;
    };
    if (!r.header(og) || !r.dictionary(wanted, on_key) || !r.trailer())
        return std::nullopt;
    return page;
}

std::optional<std::vector<QPDFObjGen>> PlainObjects::reference_array(QPDFObjGen og, std::uint64_t offset) {
    if (offset >= end_)
        return std::nullopt;
    std::size_t length = 0;
    const char* at = window(offset, length);
    Reader r{Lexer{at, at + length, {}}};
    if (!r.header(og) || r.lex.next() != Tok::ArrayOpen)
        return std::nullopt;
    Value v;
    if (!r.value(Tok::ArrayOpen, 0, &v) || v.other_items || !r.trailer())
        return std::nullopt;
    return std::move(v.refs);
}

} // namespace pdfsign::verify
