/*
 * Finds the home folder from HOME, then the password database, then ".".
 */
#include "paths.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace quillora {

std::filesystem::path home_folder() {
    // An empty HOME is treated as unset.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return ".";
}

} // namespace quillora
