// --update-trusted-lists: the window's "Update trusted lists" for servers
// and scripts, into the same kept copies, with the same report.
#include "modes.h"

#include "trusted_lists_update.h"

#include "pdfsign/trusted_lists/trusted_list.h"

#include <iostream>

namespace quillora_sign {

// The report is printed whatever happens, but the exit status is 0 only if some used, non-pivot
// report is a list of lists; otherwise it is 1.
int run_update_trusted_lists(const Options& o) {
    if (!o.inputs.empty())
        throw UsageError{"--update-trusted-lists takes no input file"};
    if (o.lang != "en" && o.lang != "cs")
        throw UsageError{"--lang must be en or cs"};
    quillora::TrustedListsUpdateOptions options;
    try {
        options = quillora::trusted_lists_update_options();
    } catch (const std::runtime_error& e) {
        std::cerr << "quillora-sign: " << e.what() << "\n";
        return EXIT_FAILED;
    }
    const quillora::TrustedListsUpdate update = quillora::update_trusted_lists(options);
    std::cout << quillora::trusted_lists_update_text(update, o.lang) << std::flush;
    // A lambda called on the spot; when update.services is null, the && skips it and the result is
    // false.
    const bool lotl_in_use = update.services && [&] {
        for (const auto& r : update.services->lists().reports)
            if (r.used && !r.pivot && r.kind == pdfsign::trusted_lists::ListKind::ListOfLists)
                return true;
        return false;
    }();
    return lotl_in_use ? 0 : EXIT_FAILED;
}

} // namespace quillora_sign
