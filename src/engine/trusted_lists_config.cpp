#include "trusted_lists_config.h"

#include "settings.h"

#include "pdfsign/trusted_lists/trusted_list.h"

#include <fstream>
#include <stdexcept>

namespace quillora {

std::vector<std::string> read_fingerprint_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read the fingerprint file " + file.string());
    std::vector<std::string> out;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const std::string fingerprint = pdfsign::trusted_lists::normalise_fingerprint(line);
        if (fingerprint.size() != 64 || line.find_first_not_of("0123456789abcdefABCDEF: \t\r") != std::string::npos)
            throw std::runtime_error(file.string() + ", line " + std::to_string(number) + ": not a SHA-256 fingerprint");
        out.push_back(fingerprint);
    }
    return out;
}

std::filesystem::path shipped_lotl_signers_file() {
    // Beside the program first (bin/../share/quillora): the package is
    // built under one prefix and installed under another.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = exe.parent_path().parent_path() / "share" / "quillora" / "lotl-signers.txt";
        if (std::filesystem::is_regular_file(beside, ec))
            return beside;
    }
    return QUILLORA_LOTL_SIGNERS_FILE;
}

std::vector<std::string> configured_lotl_fingerprints() {
    std::vector<std::string> out;
    std::error_code ec;
    if (std::filesystem::is_regular_file(shipped_lotl_signers_file(), ec))
        out = read_fingerprint_file(shipped_lotl_signers_file());
    for (const std::string& f : settings_string_list(load_settings(), LOTL_FINGERPRINTS_SETTING))
        out.push_back(pdfsign::trusted_lists::normalise_fingerprint(f));
    return out;
}

} // namespace quillora
