// --extend: validation data (and with --lta a document time stamp) for the
// signatures a document already carries.
#include "modes.h"

#include "pdfsign/longterm/long_term.h"

#include <iostream>

namespace quillora_sign {

int run_extend(const Options& o) {
    // Options of the signing and listing modes are refused here rather than ignored, so a mistaken
    // command never looks as if it signed or listed.
    if (!o.inputs.empty() || o.cert || o.page || o.x || o.y || o.field || o.list_fields)
        throw UsageError{"--extend takes no other input file and no --cert, --page, --x, --y or --field"};
    if (!o.output)
        throw UsageError{"--extend needs --output"};
    const std::optional<std::string> tsa_url = resolve_tsa(o.tsa);
    // The authority serves only the document time stamp of --lta, so --tsa and --lta must come
    // together.
    if (o.lta && !tsa_url)
        throw UsageError{"--lta needs --tsa"};
    if (tsa_url && !o.lta)
        throw UsageError{"--extend uses --tsa only with --lta"};
    pdfsign::LongTermOptions options;
    options.archive_tsa_url = tsa_url;
    // Read outside the try, so its errors pass to the caller without the note that the output was
    // not written.
    options.archive_tsa_account = read_tsa_account(o, tsa_url);
    try {
        options.document_password = read_document_password(o);
        pdfsign::extend_signatures(*o.extend, *o.output, options);
    } catch (const std::exception& e) {
        std::cerr << "quillora-sign: " << e.what() << "\n"
                  << "quillora-sign: " << *o.output << " was not written\n";
        return EXIT_FAILED;
    }
    return 0;
}

} // namespace quillora_sign
