// The signature verifier as a process of its own, for timing it against
// sha256sum, mutool and pdfsig on the same file: verifies each file given
// and prints one line per signature.
//
// Usage: verify_bench [--trust PEM]... [--online] FILE...
// Exit status: 0 when every signature is VALID, 1 when one is INVALID or a
// file cannot be read, 3 otherwise.
#include "pdfsign/verify/verifier.h"

#include <cstring>
#include <iostream>

namespace v = pdfsign::verify;

int main(int argc, char** argv) {
    v::VerifyOptions options;
    options.system_trust = false;
    options.offline = true;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--trust") && i + 1 < argc)
            options.trust_files.emplace_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--online"))
            options.offline = false;
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::cerr << "usage: verify_bench [--trust PEM]... [--online] FILE...\n";
        return 2;
    }
    v::Verdict worst = v::Verdict::Valid;
    try {
        for (const auto& file : files) {
            const v::DocumentResult doc = v::verify_document(file, options);
            if (!doc.readable) {
                std::cout << file.string() << ": " << doc.error << "\n";
                worst = v::Verdict::Invalid;
                continue;
            }
            for (const auto& s : doc.signatures)
                std::cout << file.string() << ": " << s.field_name << " " << v::verdict_code(s.verdict) << " "
                          << v::reason_code(s.reason) << " " << v::coverage_code(s.coverage) << " "
                          << v::change_level_code(s.changes.level) << "\n";
            worst = v::worse(worst, doc.verdict);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return worst == v::Verdict::Valid ? 0 : worst == v::Verdict::Invalid ? 1 : 3;
}
