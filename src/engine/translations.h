// The UI's string table in English and Czech, and the process-wide translator.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

/// Supported UI languages in display order: code and the language's own name.
extern const std::vector<std::pair<std::string, std::string>> LANGUAGES;
extern const std::string DEFAULT_LANGUAGE;

/// Named placeholder arguments: {name} in a text is replaced by args["name"].
using TextArgs = std::map<std::string, std::string>;

/// Key -> (language code -> text).
extern const std::map<std::string, std::map<std::string, std::string>> TRANSLATIONS;

bool is_supported_language(std::string_view code);

class Translator {
  public:
    /// An unsupported code gives DEFAULT_LANGUAGE.
    explicit Translator(std::string_view language = DEFAULT_LANGUAGE);

    /// The text of `key` in the current language (English as fallback),
    /// "[key]" for an unknown key. Without arguments the text comes back as
    /// it stands; with arguments every {name} is filled, unless the text
    /// names a placeholder without an argument, in which case nothing is
    /// filled at all.
    std::string get(std::string_view key, const TextArgs& args = {}) const;

    /// Ignores codes that LANGUAGES does not hold.
    void set_language(std::string_view code);
    const std::string& current_language() const { return language_; }

  private:
    std::string language_;
};

/// The shared translator (GUI thread only).
std::string t(std::string_view key, const TextArgs& args = {});
void set_language(std::string_view code);
std::string get_language();

} // namespace quillora
