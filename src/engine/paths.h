// Where the program keeps its files.
#pragma once

#include <filesystem>

namespace quillora {

/// The user's home folder: $HOME, else the password database's entry, else ".".
std::filesystem::path home_folder();

} // namespace quillora
