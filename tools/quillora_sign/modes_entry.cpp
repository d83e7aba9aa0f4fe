// The modes' one entry: from the scanned options to the mode they ask for,
// and what a mode throws turned into its message and exit status.
#include "modes.h"

#include "pdfsign/output/files.h"

#include <iostream>
#include <string>

namespace quillora_sign {

extern "C" int quillora_sign_run_modes(Options* scanned) {
    // A run ended by a signal must not leave its temporary output behind.
    pdfsign::remove_temp_outputs_on_signals();
    Options& options = *scanned;
    const char* usage = SIGN_USAGE;
    try {
        if (options.list_certificates) {
            usage = LIST_CERTIFICATES_USAGE;
            return run_list_certificates(options);
        }
        if (options.extend) {
            usage = EXTEND_USAGE;
            return run_extend(options);
        }
        if (options.update_trusted_lists) {
            usage = UPDATE_TRUSTED_LISTS_USAGE;
            return run_update_trusted_lists(options);
        }
        if (options.verify) {
            usage = VERIFY_USAGE;
            return run_verify(options);
        }
        if (options.list_fields) {
            usage = LIST_FIELDS_USAGE;
            return run_list_fields(options);
        }
        return run_sign(options);
    } catch (const UsageError& e) {
        return usage_error(e, std::string("Usage: ") + usage);
    } catch (const std::exception& e) {
        std::cerr << "quillora-sign: " << e.what() << "\n";
        return EXIT_FAILED;
    }
}

} // namespace quillora_sign
