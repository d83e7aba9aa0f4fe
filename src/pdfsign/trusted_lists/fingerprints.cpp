// Certificate fingerprints as the lists, the settings and the reports write
// them. A file of its own: the list reader needs them too, and no more of
// the trusted-list code.
#include "pdfsign/trusted_lists/trusted_list.h"

#include <openssl/evp.h>

#include <cctype>

namespace pdfsign::trusted_lists {

std::string sha256_hex(std::string_view der) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(der.data(), der.size(), md, &len, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

std::string normalise_fingerprint(std::string_view text) {
    std::string out;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

} // namespace pdfsign::trusted_lists
