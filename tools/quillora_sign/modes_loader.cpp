#include "modes_loader.h"

#ifdef QUILLORA_SIGN_MODES_LIBRARY
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <iostream>
#include <string>
#else
#include "modes.h"
#endif

namespace quillora_sign {

#ifdef QUILLORA_SIGN_MODES_LIBRARY

namespace {

// The folder of the program file itself, links followed, with a trailing
// slash: the library's place is given relative to it, so the build tree and
// the installed package find theirs alike, and a prefix moved as a whole
// still works.
std::string program_folder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return {};
    const std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

int cannot_load(const std::string& why) {
    std::cerr << "quillora-sign: " << why << "\n";
    return EXIT_FAILED;
}

} // namespace

int run_modes(Options& options) {
    const std::string path = program_folder() + QUILLORA_SIGN_MODES_LIBRARY;
    // Lazy binding, as the libraries a program is linked with get at start:
    // a run calls few of the functions they hold. Never closed: the modes'
    // objects live until the process ends.
    void* library = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        return cannot_load(why ? why : "cannot load " + path);
    }
    using Entry = int (*)(Options*);
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, "quillora_sign_run_modes"));
    if (!entry)
        return cannot_load(path + " lacks quillora_sign_run_modes");
    return entry(&options);
}

#else

int run_modes(Options& options) { return quillora_sign_run_modes(&options); }

#endif

} // namespace quillora_sign
