#include "output_name.h"

namespace quillora {

std::filesystem::path signed_output_path(const std::filesystem::path& input) {
    const std::string name = input.filename().string();
    // The extension starts at the last dot that is not the name's first
    // character; std::filesystem's stem()/extension() agree on that, but
    // treat "." and ".." as whole names, which is right here too.
    const std::size_t dot = name.rfind('.');
    std::string signed_name;
    if (dot == std::string::npos || dot == 0)
        signed_name = name + "_signed";
    else
        signed_name = name.substr(0, dot) + "_signed" + name.substr(dot);
    return input.parent_path() / signed_name;
}

} // namespace quillora
