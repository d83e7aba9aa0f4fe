// Encryption of the strings and streams this library appends to a document
// that is itself encrypted with the standard security handler: each object
// gets its own key, derived from the document's file key, its number and its
// generation (ISO 32000-1 7.6.2, algorithm 1).
#pragma once

#include <string>
#include <string_view>

namespace pdfsign {

/// How one kind of data (strings, or streams) is encrypted.
enum class Cipher {
    None,   ///< not encrypted (no security handler, or crypt filter /Identity)
    Rc4,    ///< RC4 with a per-object key
    Aes,    ///< AES-128-CBC (AESV2) with a per-object key
    AesV3,  ///< AES-256-CBC (AESV3), the file key itself
};

class ObjectCrypt {
  public:
    /// No encryption: every call returns its input.
    ObjectCrypt() = default;
    /// `file_key`: the document's key; `V` and `R`: /V and /R of /Encrypt.
    ObjectCrypt(std::string file_key, int V, int R, Cipher strings, Cipher streams);

    /// The bytes of string data as stored in object (number, generation).
    /// AES output is a fresh random IV followed by the CBC data with PKCS#7
    /// padding. Throws Error.
    std::string encrypt_string(int number, int generation, std::string_view plain) const;
    /// The same for the (already filtered) data of a stream.
    std::string encrypt_stream(int number, int generation, std::string_view plain) const;

    /// A string token `<...>` for object (number, generation).
    std::string string_token(int number, int generation, std::string_view plain) const;

  private:
    std::string encrypt(Cipher cipher, int number, int generation, std::string_view plain) const;

    std::string file_key_;
    int v_ = 0;
    int r_ = 0;
    Cipher strings_ = Cipher::None;
    Cipher streams_ = Cipher::None;
};

} // namespace pdfsign
