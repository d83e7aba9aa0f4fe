// Emoji with a text fallback: toolkits that cannot draw colour emoji get a
// short bracketed tag and an ordinary font instead.
#pragma once

#include "themes.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

/// Emoji (exact code point sequence) -> text tag used when emoji cannot be drawn.
extern const std::map<std::string, std::string, std::less<>> _EMOJI_FALLBACKS;

/// Whether the GUI toolkit draws colour emoji. Decided at the first call of
/// this, emoji() or emoji_font() and never changed afterwards.
bool supports_emoji();

/// `ch` when emoji can be drawn; otherwise `fallback` if given (even empty),
/// else the tag of `ch` from _EMOJI_FALLBACKS, else `ch` unchanged.
std::string emoji(std::string_view ch, std::optional<std::string_view> fallback = std::nullopt);

/// Normal weight at `size` points: "Apple Color Emoji" when emoji can be
/// drawn, "Helvetica" when not.
FontDescription emoji_font(int size);

/// Installs the font substitutions that make the emoji font family draw in
/// colour where "Apple Color Emoji" is not installed. Idempotent; needs a
/// QGuiApplication.
void install_emoji_font_substitution();

namespace compat_detail {

/// Where the toolkit's version comes from; std::nullopt when unreadable.
using VersionSource = std::function<std::optional<std::string>()>;

/// Whether `version` ("major.minor[.patch]") is at least min_major.min_minor.
/// An absent or unparsable version is not.
bool version_at_least(const std::optional<std::string>& version, int min_major, int min_minor);

/// The oldest toolkit version that draws colour emoji and their font safely.
inline constexpr int EMOJI_MIN_MAJOR = 6;
inline constexpr int EMOJI_MIN_MINOR = 0;

/// Tests only: replaces the version source (nullptr restores Qt's) and
/// forgets the decision, so the next call decides again.
void set_version_source(VersionSource source);

} // namespace compat_detail

} // namespace quillora
