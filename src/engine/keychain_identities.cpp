/*
 * Converts between a certificate and its keychain reference, which is the fixed prefix followed by
 * the lower-case hex SHA-256 of the certificate's DER, and converts a reference back to its 32 raw
 * bytes. is_keychain_reference tests only the prefix, and parse_keychain_reference also checks
 * length and digits before decoding.
 */
#include "keychain_identities.h"

#include "pdfsign/error.h"
#include "pdfsign/crypto/ossl.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>

namespace quillora {

bool is_keychain_reference(const std::string& certificate_choice) {
    // rfind starting at position 0 can match only at the start, so this is a prefix test.
    return certificate_choice.rfind(KEYCHAIN_REFERENCE_PREFIX, 0) == 0;
}

std::string keychain_reference(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A null certificate or a failed digest yields "", and OpenSSL's error queue is cleared so no
    // queued error is left behind.
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1 || length != 32) {
        pdfsign::openssl_clear_errors();
        return {};
    }
    static const char hex[] = "0123456789abcdef";
    std::string out = KEYCHAIN_REFERENCE_PREFIX;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

pdfsign::Sha256Digest parse_keychain_reference(const std::string& reference) {
    const auto bad = [&] {
        return pdfsign::Error("\"" + reference + "\" is not a keychain certificate (keychain:sha256= and 64 hex digits)");
    };
    if (!is_keychain_reference(reference))
        throw bad();
    const std::string hex = reference.substr(std::string(KEYCHAIN_REFERENCE_PREFIX).size());
    pdfsign::Sha256Digest out{};
    if (hex.size() != out.size() * 2)
        throw bad();
    const auto nibble = [&](char c) -> unsigned {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw bad();
        // Both cases are accepted: 'A' and 'a' each give 10.
        return std::isdigit(static_cast<unsigned char>(c)) ? unsigned(c - '0')
                                                           : unsigned(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    };
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

} // namespace quillora
