// Private libraries of the package (the trusted-list reader, ...): opened by
// path from the package's own library folder, found relative to the running
// program, so that the build tree and an installed or moved prefix find
// theirs alike. Linux only: elsewhere such parts are linked in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pdfsign::platform {

/// The places `file_name` may be, nearest first: `<ancestor>/<private
/// library folder>/<file_name>` for the parent of the running program's
/// folder (links followed) and at most three ancestors above it. The
/// private library folder is the one the package installs to (e.g.
/// lib/x86_64-linux-gnu/quillora); an installed /usr/bin/quillora and a
/// program anywhere up to four levels under the build folder both reach it.
/// Empty when the program's own path cannot be read.
std::vector<std::string> private_module_places(std::string_view file_name);

/// Opens the first of private_module_places() that exists, with lazy
/// binding and its symbols kept to itself, and returns its handle; never
/// closed. Throws Error naming the places looked in when none exists, or
/// the path and the dynamic loader's reason when it cannot be loaded.
void* open_private_module(std::string_view file_name);

/// The address of `symbol` in a module open_private_module() returned.
/// Throws Error naming the module and the symbol when it lacks it.
void* private_module_symbol(void* module, std::string_view file_name, const char* symbol);

} // namespace pdfsign::platform
