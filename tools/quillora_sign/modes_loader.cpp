#include "modes_loader.h"

#ifdef QUILLORA_SIGN_MODES_FILE
#include "pdfsign/error.h"
#include "pdfsign/platform/private_module.h"

#include <iostream>
#else
#include "modes.h"
#endif

namespace quillora_sign {

#ifdef QUILLORA_SIGN_MODES_FILE

int run_modes(Options& options) {
    // Found as every private library of the package is, relative to the
    // program: the build tree and the installed package find theirs alike.
    // Never closed: the modes' objects live until the process ends.
    using Entry = int (*)(Options*);
    Entry entry = nullptr;
    try {
        void* library = pdfsign::platform::open_private_module(QUILLORA_SIGN_MODES_FILE);
        entry = reinterpret_cast<Entry>(pdfsign::platform::private_module_symbol(
            library, QUILLORA_SIGN_MODES_FILE, "quillora_sign_run_modes"));
    } catch (const pdfsign::Error& e) {
        std::cerr << "quillora-sign: " << e.what() << "\n";
        return EXIT_FAILED;
    }
    return entry(&options);
}

#else

int run_modes(Options& options) { return quillora_sign_run_modes(&options); }

#endif

} // namespace quillora_sign
