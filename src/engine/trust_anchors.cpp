#include "trust_anchors.h"

#include "settings.h"

namespace quillora {

std::vector<std::filesystem::path> configured_trust_anchors() {
    std::vector<std::filesystem::path> paths;
    for (const std::string& path : settings_string_list(load_settings(), TRUST_ANCHORS_SETTING))
        paths.emplace_back(path);
    return paths;
}

} // namespace quillora
