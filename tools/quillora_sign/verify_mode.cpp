// --verify: what the signatures a document already carries are worth, as a
// readable report or one JSON document, and an exit status scripts can act on.
#include "modes.h"

#include "trust_anchors.h"
#include "verification_report.h"

#include "pdfsign/error.h"
#include "pdfsign/verify/verifier.h"

#include <iostream>

namespace quillora_sign {

int run_verify(const Options& o) {
    if (o.inputs.empty())
        throw UsageError{"no input PDF given"};
    if (o.lang != "en" && o.lang != "cs")
        throw UsageError{"--lang must be en or cs"};
    pdfsign::verify::VerifyOptions options;
    options.offline = o.offline;
    for (const std::filesystem::path& path : o.trust) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            throw UsageError{"--trust: " + path.string() + " is not a readable certificate file"};
        options.trust_files.push_back(path);
    }
    // Anchors the user trusted earlier count too; one whose file has gone
    // since is said once.
    std::vector<std::filesystem::path> missing;
    for (const std::filesystem::path& path : quillora::configured_trust_anchors(&missing))
        options.trust_files.push_back(path);
    for (const std::filesystem::path& path : missing)
        std::cerr << "quillora-sign: the trusted certificate " << path.string()
                  << " in the settings is not there; it is left out\n";

    std::vector<pdfsign::verify::DocumentResult> documents;
    for (const std::filesystem::path& input : o.inputs) {
        try {
            documents.push_back(pdfsign::verify::verify_document(input, options));
        } catch (const pdfsign::Error& e) {
            // Only a trust file the verifier cannot read throws here.
            throw UsageError{e.what()};
        }
        if (!o.json) {
            if (documents.size() > 1)
                std::cout << "\n";
            std::cout << quillora::verification_text(documents.back(), o.lang) << std::flush;
        }
    }
    if (o.json)
        std::cout << quillora::verification_json(documents, o.lang).dump(2) << "\n";
    std::cout.flush();
    return quillora::verification_exit_code(documents);
}

} // namespace quillora_sign
