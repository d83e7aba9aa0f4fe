/*
 * Reads the trust-anchor path list from the saved settings and returns only entries naming
 * existing regular files, adding the others to `missing` when given.
 */
#include "trust_anchors.h"

#include "settings.h"

namespace quillora {

std::vector<std::filesystem::path> configured_trust_anchors(std::vector<std::filesystem::path>* missing) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& path : settings_string_list(load_settings(), TRUST_ANCHORS_SETTING)) {
        std::error_code ec;
        // The error_code overload makes an unreadable or absent path count as missing instead of
        // throwing.
        if (std::filesystem::is_regular_file(path, ec))
            paths.emplace_back(path);
        else if (missing)
            missing->emplace_back(path);
    }
    return paths;
}

} // namespace quillora
