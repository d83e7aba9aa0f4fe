#include "compat.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QtGlobal>

#include <cctype>
#include <exception>

namespace quillora {

const std::map<std::string, std::string, std::less<>> _EMOJI_FALLBACKS = {
    {"\u270D\uFE0F", "[S]"},  // writing hand
    {"\U0001F310", "[~]"},     // globe with meridians
    {"\U0001F4C4", "[D]"},     // page facing up
    {"\U0001F510", "[K]"},     // closed lock with key
    {"\U0001F4CD", "[P]"},     // round pushpin
    {"\U0001F550", "[T]"},     // clock face one o'clock
    {"\u2705", "[OK]"},        // check mark button
};

namespace {

enum class Capability { Undecided, Capable, NotCapable };

Capability _supports_emoji = Capability::Undecided;

std::optional<std::string> qt_version() {
    const char* version = qVersion();
    if (!version)
        return std::nullopt;
    return std::string(version);
}

compat_detail::VersionSource& version_source() {
    static compat_detail::VersionSource source = qt_version;
    return source;
}

// Reads leading decimal digits at `pos`; nullopt when there are none.
std::optional<int> read_number(const std::string& text, std::size_t& pos) {
    const std::size_t start = pos;
    long value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + (text[pos] - '0');
        if (value > 100000)
            return std::nullopt;
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

namespace compat_detail {

bool version_at_least(const std::optional<std::string>& version, int min_major, int min_minor) {
    if (!version)
        return false;
    std::size_t pos = 0;
    const auto major = read_number(*version, pos);
    if (!major || pos >= version->size() || (*version)[pos] != '.')
        return false;
    ++pos;
    const auto minor = read_number(*version, pos);
    if (!minor)
        return false;
    // Anything after the minor number must be a further dotted component.
    if (pos < version->size() && (*version)[pos] != '.')
        return false;
    return *major > min_major || (*major == min_major && *minor >= min_minor);
}

void set_version_source(VersionSource source) {
    version_source() = source ? std::move(source) : VersionSource(qt_version);
    _supports_emoji = Capability::Undecided;
}

} // namespace compat_detail

bool supports_emoji() {
    if (_supports_emoji == Capability::Undecided) {
        bool capable = false;
        try {
            capable = compat_detail::version_at_least(version_source()(),
                                                      compat_detail::EMOJI_MIN_MAJOR,
                                                      compat_detail::EMOJI_MIN_MINOR);
        } catch (const std::exception&) {
            // A version that cannot be read means no colour emoji.
            capable = false;
        }
        _supports_emoji = capable ? Capability::Capable : Capability::NotCapable;
    }
    return _supports_emoji == Capability::Capable;
}

std::string emoji(std::string_view ch, std::optional<std::string_view> fallback) {
    if (supports_emoji())
        return std::string(ch);
    if (fallback)
        return std::string(*fallback);
    if (const auto it = _EMOJI_FALLBACKS.find(ch); it != _EMOJI_FALLBACKS.end())
        return it->second;
    return std::string(ch);
}

FontDescription emoji_font(int size) {
    if (supports_emoji())
        return FontDescription{"Apple Color Emoji", size, false};
    return FontDescription{"Helvetica", size, false};
}

void install_emoji_font_substitution() {
    static bool done = false;
    if (done || !qGuiApp)
        return;
    done = true;
    // "Apple Color Emoji" exists only on macOS; elsewhere fontconfig would
    // hand back a monochrome text font, so point the family at a colour one.
    if (QFontDatabase::hasFamily("Apple Color Emoji"))
        return;
    for (const char* family : {"Noto Color Emoji", "Twemoji", "JoyPixels", "Segoe UI Emoji"}) {
        if (QFontDatabase::hasFamily(family)) {
            QFont::insertSubstitution("Apple Color Emoji", family);
            return;
        }
    }
}

} // namespace quillora
