// The certificates the user trusts for verifying signatures, kept in the
// settings file under "trust_anchors" as file paths (never the certificates
// themselves, so the user sees what is trusted and can remove it).
#pragma once

#include <filesystem>
#include <vector>

namespace quillora {

inline constexpr const char* TRUST_ANCHORS_SETTING = "trust_anchors";

/// The anchor files in the settings, in the order added.
std::vector<std::filesystem::path> configured_trust_anchors();

} // namespace quillora
