/*
 * Builds the anchor that verifies the list of the lists: fingerprints and the Official Journal
 * address read from the shipped file, then the settings' fingerprints appended after them. The
 * file parser accepts fingerprint lines, comments, blank lines and the official-journal line, and
 * throws on anything else, naming the file and the line number counted from 1.
 */
#include "trusted_lists_config.h"

#include "settings.h"

#include "pdfsign/trusted_lists/trusted_list.h"

#include <fstream>
#include <string_view>
#include <stdexcept>

namespace quillora {

pdfsign::trusted_lists::LotlAnchor read_lotl_signers_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read the fingerprint file " + file.string());
    pdfsign::trusted_lists::LotlAnchor out;
    constexpr std::string_view notice = "official-journal";
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The notice's address may hold '#': it is taken before comments.
        if (line.compare(0, notice.size(), notice) == 0) {
            std::string address = line.substr(notice.size());
            address.erase(0, address.find_first_not_of(" \t"));
            address.erase(address.find_last_not_of(" \t\r") + 1);
            if (address.rfind("https://", 0) != 0 || address.find_first_of(" \t") != std::string::npos)
                throw std::runtime_error(file.string() + ", line " + std::to_string(number) +
                                         ": official-journal needs one https address");
            out.official_journal = address;
            continue;
        }
        // Comments are stripped and blank lines skipped before a line is parsed; '\r' is allowed
        // so files with CRLF line endings read the same.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const std::string fingerprint = pdfsign::trusted_lists::normalise_fingerprint(line);
        // Both conditions must hold: exactly 64 characters after normalising, and only hex digits,
        // colons and whitespace in the raw line. So 32 pairs such as "AB:CD:..." pass, while a
        // line with 63 digits or a stray letter throws.
        if (fingerprint.size() != 64 || line.find_first_not_of("0123456789abcdefABCDEF: \t\r") != std::string::npos)
            throw std::runtime_error(file.string() + ", line " + std::to_string(number) + ": not a SHA-256 fingerprint");
        out.fingerprints.push_back(fingerprint);
    }
    return out;
}

std::vector<std::string> read_fingerprint_file(const std::filesystem::path& file) {
    return read_lotl_signers_file(file).fingerprints;
}

std::filesystem::path shipped_lotl_signers_file() {
    // Beside the program first (bin/../share/quillora): the package is
    // built under one prefix and installed under another.
    std::error_code ec;
    // This reads the program's path through the Linux /proc link. For a program at /opt/p/bin/x,
    // the file looked for is /opt/p/share/quillora/lotl-signers.txt. When the link cannot be read
    // or the file is absent, the install-time path is returned.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = exe.parent_path().parent_path() / "share" / "quillora" / "lotl-signers.txt";
        if (std::filesystem::is_regular_file(beside, ec))
            return beside;
    }
    return QUILLORA_LOTL_SIGNERS_FILE;
}

pdfsign::trusted_lists::LotlAnchor configured_lotl_anchor() { return configured_lotl_anchor(load_settings()); }

pdfsign::trusted_lists::LotlAnchor configured_lotl_anchor(const Settings& settings) {
    pdfsign::trusted_lists::LotlAnchor out;
    std::error_code ec;
    if (std::filesystem::is_regular_file(shipped_lotl_signers_file(), ec))
        out = read_lotl_signers_file(shipped_lotl_signers_file());
    // Settings pins are normalised but not length-checked here. Duplicates with the shipped pins
    // are kept as they are.
    for (const std::string& f : settings_string_list(settings, LOTL_FINGERPRINTS_SETTING))
        out.fingerprints.push_back(pdfsign::trusted_lists::normalise_fingerprint(f));
    return out;
}

} // namespace quillora
