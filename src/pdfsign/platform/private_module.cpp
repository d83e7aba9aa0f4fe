// The program's own path rather than the system's library search: the
// folder is private (not in ld.so's paths), and a build tree must load its
// own build, not an installed package's.
#include "pdfsign/platform/private_module.h"

#include "pdfsign/error.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#ifndef QUILLORA_PRIVATE_LIBDIR
#error "QUILLORA_PRIVATE_LIBDIR must name the private library folder (see the top-level CMakeLists.txt)"
#endif

namespace pdfsign::platform {

namespace {

namespace fs = std::filesystem;

// The parent of the program's folder and three more: an installed program
// sits one level under the prefix, the build tree's programs (src/gui/,
// tools/, tests/, bench/) at most two under the build folder; a little more
// leaves room without reaching into unrelated folders far above.
constexpr int ANCESTORS_LOOKED_IN = 4;

fs::path program_path() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return {};
    return fs::path(std::string(buffer, static_cast<std::size_t>(n)));
}

} // namespace

std::vector<std::string> private_module_places(std::string_view file_name) {
    std::vector<std::string> places;
    const fs::path program = program_path();
    if (program.empty())
        return places;
    fs::path ancestor = program.parent_path();
    for (int i = 0; i < ANCESTORS_LOOKED_IN && ancestor.has_relative_path(); ++i) {
        ancestor = ancestor.parent_path();
        places.push_back((ancestor / QUILLORA_PRIVATE_LIBDIR / file_name).string());
    }
    return places;
}

void* open_private_module(std::string_view file_name) {
    const std::vector<std::string> places = private_module_places(file_name);
    if (places.empty())
        throw Error(ErrorKind::Other, "Cannot find " + std::string(file_name) +
                                          ": the program's own path (/proc/self/exe) cannot be read");
    std::string path;
    for (const std::string& place : places) {
        std::error_code ec;
        if (fs::exists(place, ec)) {
            path = place;
            break;
        }
    }
    if (path.empty()) {
        std::string looked_in;
        for (const std::string& place : places)
            looked_in += (looked_in.empty() ? "" : ", ") + place;
        throw Error(ErrorKind::Other, "Cannot find " + std::string(file_name) + " (looked for " + looked_in + ")");
    }
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        throw Error(ErrorKind::Other,
                    "Cannot load " + path + ": " + (why ? why : "the dynamic loader gave no reason"));
    }
    return module;
}

void* private_module_symbol(void* module, std::string_view file_name, const char* symbol) {
    ::dlerror();
    void* address = ::dlsym(module, symbol);
    if (!address) {
        const char* why = ::dlerror();
        throw Error(ErrorKind::Other, std::string(file_name) + " lacks " + symbol + (why ? std::string(": ") + why : ""));
    }
    return address;
}

} // namespace pdfsign::platform
