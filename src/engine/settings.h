// The settings file: one JSON object on one line in ~/.quillora_settings,
// read afresh on every load and merged into on every save.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

/// Members in file order; values of any JSON type are carried along.
using Settings = nlohmann::ordered_json;

/// Replaces `path` with `content` (a temporary file beside it, synced, then
/// renamed over it); false when that failed, and then nothing changed.
bool write_file_atomically(const std::filesystem::path& path, const std::string& content);

/// $HOME/.quillora_settings
std::filesystem::path settings_file();

/// The settings object; the defaults object {"language": "en"} when the file
/// is missing, unreadable, not JSON or not an object. Never throws.
Settings load_settings();

/// Loads as load_settings() does, overlays the members of `changes` (new keys
/// appended in order) and replaces the file atomically. Failures are ignored.
void save_settings(const Settings& changes);

/// The one-line ASCII form the file is written in: ", " and ": " separators,
/// \uXXXX (lower-case hex, surrogate pairs) for everything outside printable
/// ASCII, the slash unescaped.
std::string serialize_settings(const Settings& value);

/// Typed readers that tolerate hand-edited values of the wrong type.
std::optional<std::string> settings_string(const Settings& settings, const std::string& key);
std::optional<bool> settings_bool(const Settings& settings, const std::string& key);
/// The strings of an array value; members of other types are skipped, a
/// value that is no array gives none.
std::vector<std::string> settings_string_list(const Settings& settings, const std::string& key);

} // namespace quillora
