// The certificates the user trusts for verifying signatures, kept in the
// settings file under "trust_anchors" as file paths (never the certificates
// themselves, so the user sees what is trusted and can remove it).
#pragma once

#include <filesystem>
#include <vector>

namespace quillora {

inline constexpr const char* TRUST_ANCHORS_SETTING = "trust_anchors";

/// The anchor files in the settings that are still there, in the order
/// added. One whose file has gone is left out rather than failing every
/// check; `missing`, when given, receives those.
std::vector<std::filesystem::path> configured_trust_anchors(std::vector<std::filesystem::path>* missing = nullptr);

} // namespace quillora
