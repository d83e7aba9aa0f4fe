// --verify: what the signatures a document already carries are worth, as a
// readable report or one JSON document, and an exit status scripts can act on.
#include "modes.h"

#include "trust_anchors.h"
#include "trusted_lists_cache.h"
#include "trusted_lists_config.h"
#include "verification_report.h"

#include "pdfsign/error.h"
#include "pdfsign/trusted_lists/trusted_list.h"
#include "pdfsign/verify/verifier.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace quillora_sign {

namespace {

// The lists are read and verified once for every document; one that does
// not verify is reported with each document, never fatal. Without
// --trusted-list, the lists --update-trusted-lists (or the window) keeps;
// nothing is downloaded unless asked, but stale lists are said to be.
std::shared_ptr<const pdfsign::trusted_lists::TrustedServices> load_lists(const Options& o, std::time_t now) {
    if (o.trusted_lists.empty()) {
        if (!o.lotl_signers.empty())
            throw UsageError{"--lotl-signers is for --trusted-list"};
        try {
            auto services =
                quillora::load_cached_lists(quillora::trusted_lists_folder(), quillora::configured_lotl_anchor(), now).services;
            if (services && quillora::trusted_lists_stale(services.get(), now))
                std::cerr << "quillora-sign: the kept EU trusted lists are out of date or incomplete (see the lists in the"
                             " report); run quillora-sign --update-trusted-lists\n";
            return services;
        } catch (const std::runtime_error& e) {
            std::cerr << "quillora-sign: the cached trusted lists are not used: " << e.what() << "\n";
            return nullptr;
        }
    }
    pdfsign::trusted_lists::LotlAnchor anchor;
    try {
        anchor = quillora::configured_lotl_anchor();
        for (const std::filesystem::path& file : o.lotl_signers) {
            pdfsign::trusted_lists::LotlAnchor more = quillora::read_lotl_signers_file(file);
            for (auto& f : more.fingerprints)
                anchor.fingerprints.push_back(std::move(f));
            // A file that names its own notice speaks for the signers it adds.
            if (!more.official_journal.empty())
                anchor.official_journal = more.official_journal;
        }
    } catch (const std::runtime_error& e) {
        throw UsageError{std::string("--lotl-signers: ") + e.what()};
    }
    std::vector<pdfsign::trusted_lists::ListSource> sources;
    for (const std::filesystem::path& path : o.trusted_lists) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            throw UsageError{"--trusted-list: " + path.string() + " is not a readable file"};
        pdfsign::trusted_lists::ListSource source;
        source.name = path.string();
        // Past the size limit nothing more is read: the list is refused for its size.
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec && size > pdfsign::trusted_lists::MAX_LIST_BYTES) {
            source.bytes.assign(pdfsign::trusted_lists::MAX_LIST_BYTES + 1, ' ');
        } else {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                throw UsageError{"--trusted-list: " + path.string() + " cannot be read"};
            source.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        sources.push_back(std::move(source));
    }
    try {
        return std::make_shared<const pdfsign::trusted_lists::TrustedServices>(
            pdfsign::trusted_lists::load_trusted_lists(sources, anchor, now));
    } catch (const pdfsign::Error& e) {
        throw UsageError{std::string("--trusted-list: ") + e.what()};
    }
}

} // namespace

int run_verify(const Options& o) {
    if (o.inputs.empty())
        throw UsageError{"no input PDF given"};
    if (o.lang != "en" && o.lang != "cs")
        throw UsageError{"--lang must be en or cs"};
    pdfsign::verify::VerifyOptions options;
    options.offline = o.offline;
    try {
        options.document_password = read_document_password(o);
    } catch (const std::runtime_error& e) {
        std::cerr << "quillora-sign: " << e.what() << "\n";
        return EXIT_FAILED;
    }
    options.trusted_lists = load_lists(o, std::time(nullptr));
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
