#include "settings.h"

#include "paths.h"
#include "reach_counts.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace quillora {

namespace {

// A hand-edited file can be arbitrarily large or deep; past these limits it is
// treated like any other damaged file instead of risking memory or stack.
constexpr std::uintmax_t MAX_SETTINGS_BYTES = 16u * 1024u * 1024u;
// Checked by nesting_within_limit before parsing, so the parser never recurses into deeper input.
constexpr int MAX_NESTING = 256;

Settings defaults() {
    Settings object = Settings::object();
    object["language"] = "en";
    return object;
}

// Counts bracket depth outside strings, honouring backslash escapes; `{"a": "[[\""}` reaches depth
// 1. Only the upper bound is checked: unbalanced closers just lower the count and are left to the
// parser.
bool nesting_within_limit(const std::string& text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{' || c == '[') {
            if (++depth > MAX_NESTING)
                return false;
        } else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

// Every nullopt (missing, not a regular file, over 16 MiB, cannot open, read error) makes
// load_settings return the defaults; the size is checked before anything is read.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > MAX_SETTINGS_BYTES)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Only a read error counts; an empty file gives empty text, which fails to parse and so loads
    // the defaults.
    if (in.bad())
        return std::nullopt;
    return buffer.str();
}

void append_hex4(std::string& out, unsigned value) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at `i`. Anything that is not well-formed UTF-8
// (stray bytes, truncated, overlong forms, encoded surrogates, beyond
// U+10FFFF) yields U+FFFD and advances one byte: writing a lone surrogate
// escape would make the whole file unreadable at the next load.
unsigned decode_utf8(const std::string& s, std::size_t& i) {
    // Reads bytes as unsigned so the lead-byte tests do not depend on whether char is signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    unsigned cp = 0;
    unsigned minimum = 0;
    // The lead byte fixes the length and the smallest code point that length may encode; C0 80
    // decodes to 0, below 0x80, so the overlong form gives U+FFFD.
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // The last byte of the sequence, at i + extra, must exist: a three-byte lead one byte before
    // the end gives U+FFFD.
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        // On a bad continuation only the lead byte is consumed, so the next byte is decoded on its
        // own.
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000; both give U+FFFD.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return cp;
}

void write_string(std::string& out, const std::string& s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const unsigned cp = decode_utf8(s, i);
        switch (cp) {
        // `continue` moves on to the next code point, skipping the general branch below.
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        // Printable ASCII goes out verbatim; other control characters and all non-ASCII are
        // escaped, so the output is pure ASCII.
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp <= 0xFFFF) {
            append_hex4(out, cp);
        } else {
            const unsigned v = cp - 0x10000;
            append_hex4(out, 0xD800 + (v >> 10));
            append_hex4(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
}

// Recurses as deep as the value itself; values from load_settings are no deeper than MAX_NESTING.
void write_value(std::string& out, const Settings& value) {
    switch (value.type()) {
    case Settings::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            write_string(out, key);
            out += ": ";
            write_value(out, member);
        }
        out += '}';
        break;
    }
    case Settings::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            write_value(out, element);
        }
        out += ']';
        break;
    }
    case Settings::value_t::string:
        write_string(out, value.get_ref<const std::string&>());
        break;
    default:
        // Numbers, booleans and null: the library's shortest round-trip form.
        out += value.dump();
        break;
    }
}

} // namespace

// Replaces `path` with `content` so that a crash or full disk leaves either
// the old file or the new one, never a truncated one.
bool write_file_atomically(const std::filesystem::path& path, const std::string& content) {
    // The temporary file sits in the same folder, so the rename stays within one file system;
    // mkstemp replaces the X's and creates the file.
    std::string tmpl = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t written = 0;
    // write may take fewer bytes than asked, so it repeats from where it stopped until all are
    // written or it fails.
    while (ok && written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    // fsync puts the data on disk before the name points to it; close runs even after a failure so
    // the descriptor is not leaked.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(tmpl.c_str(), path.c_str()) == 0;
    // On any failure the temporary file is removed and the old settings file is left as it was.
    if (!ok)
        ::unlink(tmpl.c_str());
    return ok;
}

std::filesystem::path settings_file() { return home_folder() / ".quillora_settings"; }

Settings load_settings() {
    // Counted before the read, so a save, which loads first, counts one reach too.
    count_reach(Reach::SettingsFile);
    try {
        const auto text = read_small_file(settings_file());
        if (!text || !nesting_within_limit(*text))
            return defaults();
        // With exceptions off, a parse error yields a value that is not an object, which falls to
        // the defaults below.
        Settings parsed = Settings::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_object())
            return defaults();
        return parsed;
    } catch (...) {
        return defaults();
    }
}

// Reloads the file before merging, so keys written by another save in the meantime survive; each
// top-level key of `changes` replaces the old value whole, nested objects included.
void save_settings(const Settings& changes) {
    try {
        Settings current = load_settings();
        if (changes.is_object())
            for (const auto& [key, value] : changes.items())
                current[key] = value;
        // A failed write is not reported; the old file stays and the next load reads it.
        write_file_atomically(settings_file(), serialize_settings(current));
    } catch (...) {
        // A settings write must never disturb the program.
    }
}

std::string serialize_settings(const Settings& value) {
    std::string out;
    write_value(out, value);
    return out;
}

// Non-object settings, a missing key or another type all give nullopt: "language": 5 reads as no
// language.
std::optional<std::string> settings_string(const Settings& settings, const std::string& key) {
    if (!settings.is_object())
        return std::nullopt;
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> settings_bool(const Settings& settings, const std::string& key) {
    if (!settings.is_object())
        return std::nullopt;
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

// Elements that are not strings are skipped: ["a", 1, "b"] gives "a" and "b".
std::vector<std::string> settings_string_list(const Settings& settings, const std::string& key) {
    std::vector<std::string> out;
    if (!settings.is_object())
        return out;
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_array())
        return out;
    for (const auto& item : *it)
        if (item.is_string())
            out.push_back(item.get<std::string>());
    return out;
}

} // namespace quillora
