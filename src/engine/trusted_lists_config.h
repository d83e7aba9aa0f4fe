// Where the EU trusted lists' anchors come from: the fingerprints of the
// certificates that may sign the list of the lists. A file of them ships
// with the program; the settings file can add more under
// "lotl_signer_fingerprints" (a list of SHA-256 hex strings), as can a file
// the user names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillora {

inline constexpr const char* LOTL_FINGERPRINTS_SETTING = "lotl_signer_fingerprints";

/// SHA-256 fingerprints in a file: one per line, '#' starts a comment,
/// colons and spaces ignored. Throws std::runtime_error when the file
/// cannot be read or a line is no fingerprint.
std::vector<std::string> read_fingerprint_file(const std::filesystem::path& file);

/// The shipped file (when installed) and the settings' list.
std::vector<std::string> configured_lotl_fingerprints();

/// The shipped file's place: share/quillora beside the program's bin
/// folder, else the configured install folder.
std::filesystem::path shipped_lotl_signers_file();

} // namespace quillora
