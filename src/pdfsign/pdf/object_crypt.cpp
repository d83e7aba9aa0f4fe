/*
 * Encrypts the string and stream data of objects written into a document that is encrypted, using
 * a cipher chosen separately for strings and for streams: none, RC4 or AES-CBC. The public calls
 * pick the cipher set for their kind of data and pass it to the private encrypt(). For RC4 and
 * AESV2, encrypt() has qpdf derive a key from the file key, the object number and the generation;
 * for AESV3 it uses the file key as it is. The object has no state that changes after
 * construction, so the calls may come in any order.
 */
#include "pdfsign/pdf/object_crypt.h"

#include "pdfsign/crypto/ossl.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <qpdf/QPDF.hh>

#include <openssl/rand.h>

#include <array>
#include <memory>

namespace pdfsign {

// V and R are kept only to pass to qpdf's key derivation; the two Cipher values decide which
// branch of encrypt() each call takes.
ObjectCrypt::ObjectCrypt(std::string file_key, int V, int R, Cipher strings, Cipher streams)
    : file_key_(std::move(file_key)), v_(V), r_(R), strings_(strings), streams_(streams) {}

std::string ObjectCrypt::encrypt_string(int number, int generation, std::string_view plain) const {
    return encrypt(strings_, number, generation, plain);
}

std::string ObjectCrypt::encrypt_stream(int number, int generation, std::string_view plain) const {
    return encrypt(streams_, number, generation, plain);
}

// The bytes are encrypted with the key of the same object number and generation as the object the
// token is written into, so the token belongs in that object only.
std::string ObjectCrypt::string_token(int number, int generation, std::string_view plain) const {
    return pdf_hex_string(encrypt_string(number, generation, plain));
}

namespace {

// RC4 of `data` with `key` (the cipher is symmetric). Our own rather than
// OpenSSL's, whose RC4 sits in the optional legacy provider.
std::string rc4(std::string_view key, std::string_view data) {
    std::array<unsigned char, 256> s{};
    for (int i = 0; i < 256; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    // An empty key would make the modulo below divide by zero, so the data is returned unchanged.
    if (key.empty())
        return std::string(data);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        // Key bytes are reused in a cycle: with a 5-byte key, step i takes key byte i % 5, so byte
        // 0 feeds steps 0, 5, 10 and so on.
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::string out(data);
    unsigned a = 0;
    j = 0;
    // Each byte is XORed with the next keystream byte, so calling this again with the same key
    // restores the input.
    for (char& c : out) {
        a = (a + 1) & 0xFF;
        j = (j + s[a]) & 0xFF;
        std::swap(s[a], s[j]);
        c = static_cast<char>(static_cast<unsigned char>(c) ^ s[(s[a] + s[j]) & 0xFF]);
    }
    return out;
}

} // namespace

std::string ObjectCrypt::encrypt(Cipher cipher, int number, int generation,
                                 std::string_view plain) const {
    // With no cipher, the plaintext is copied out and no key is derived.
    if (cipher == Cipher::None)
        return std::string(plain);
    // AESV3 uses the file key as it is; the older handlers derive a key per
    // object, which qpdf computes exactly as it does when it reads the file.
    const std::string key = cipher == Cipher::AesV3
                                ? file_key_
                                : QPDF::compute_data_key(file_key_, number, generation,
                                                         cipher == Cipher::Aes, v_, r_);
    // RC4 uses the derived key directly, with no IV and no padding.
    if (cipher == Cipher::Rc4)
        return rc4(key, plain);

    // The key length picks the AES size: 32 bytes selects AES-256 and 16 bytes selects AES-128.
    // Any other length is refused, because EVP would read the wrong number of key bytes.
    const EVP_CIPHER* evp = key.size() == 32 ? EVP_aes_256_cbc()
                            : key.size() == 16 ? EVP_aes_128_cbc()
                                               : nullptr;
    if (!evp)
        throw Error("The document's encryption key has an unexpected length");
    // The first 16 bytes are the random IV. They stay at the front of the result and also seed the
    // CBC chain.
    std::string out(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), 16) != 1)
        throw Error(openssl_error_text("Cannot make random bytes"));
    std::unique_ptr<EVP_CIPHER_CTX, OsslDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>> ctx(
        EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), evp, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(out.data())) != 1)
        throw Error(openssl_error_text("Cannot start AES encryption"));
    // EVP pads with PKCS#7 by default, as the standard security handler wants.
    out.resize(16 + plain.size() + 16);
    int n1 = 0, n2 = 0;
    // Ciphertext is written right after the IV. The buffer was sized earlier for the data plus one
    // full block of padding.
    auto* dst = reinterpret_cast<unsigned char*>(out.data()) + 16;
    if (EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) != 1)
        throw Error(openssl_error_text("AES encryption failed"));
    // The result is trimmed to the IV plus the bytes actually written. For example, 20 plain bytes
    // reserve 52 bytes, but n1 + n2 comes to 32, so 48 bytes are returned.
    out.resize(16 + static_cast<std::size_t>(n1 + n2));
    return out;
}

} // namespace pdfsign
