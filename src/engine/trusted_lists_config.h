// Where the EU trusted lists' anchors come from: the fingerprints of the
// certificates that may sign the list of the lists, and the Official Journal
// notice that published them. A file of them ships with the program; the
// settings file can add more under "lotl_signer_fingerprints" (a list of
// SHA-256 hex strings), as can a file the user names.
#pragma once

#include "settings.h"

#include "pdfsign/trusted_lists/trusted_list.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillora {

inline constexpr const char* LOTL_FINGERPRINTS_SETTING = "lotl_signer_fingerprints";

/// SHA-256 fingerprints in a file: one per line, '#' starts a comment,
/// colons and spaces ignored; a line "official-journal <address>" names the
/// notice they come from. Throws std::runtime_error when the file cannot be
/// read or a line is neither.
pdfsign::trusted_lists::LotlAnchor read_lotl_signers_file(const std::filesystem::path& file);

/// The fingerprints of read_lotl_signers_file().
std::vector<std::string> read_fingerprint_file(const std::filesystem::path& file);

/// The shipped file (when installed) and the settings' list.
pdfsign::trusted_lists::LotlAnchor configured_lotl_anchor();
/// The same with the settings as already read.
pdfsign::trusted_lists::LotlAnchor configured_lotl_anchor(const Settings& settings);

/// The shipped file's place: share/quillora beside the program's bin
/// folder, else the configured install folder.
std::filesystem::path shipped_lotl_signers_file();

} // namespace quillora
