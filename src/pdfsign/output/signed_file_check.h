// The check a signed file passes before it may replace the output: it
// parses, the signature's byte range covers all of it but the /Contents
// gap, and the CMS in that gap verifies over exactly those bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pdfsign {

struct SignedFileExpectation {
    int signature_object = 0; ///< number of the new signature dictionary
    int widget_object = 0;    ///< number of the new field's widget, or of the filled field
    /// An existing field was filled: it must hold the new signature as its
    /// /V (instead of being listed in the form as a new field).
    bool filled_field = false;
    int field_generation = 0; ///< of the filled field
    std::array<std::uint64_t, 4> byte_range{};
    std::size_t contents_bytes = 0; ///< reserved DER bytes in /Contents
};

class InputFile;

/// Throws Error saying what does not hold. Reads the file in chunks; the
/// certificate chain is not judged (only that the signer's key made the
/// signature over these bytes).
void check_signed_file(const InputFile& file, const SignedFileExpectation& expect);

/// Throws Error unless `contents` (a signature's /Contents bytes) verifies
/// over `range` of `file`: a CMS signature over those bytes, or an RFC 3161
/// token whose imprint is their hash. The signer's certificate is not judged.
void check_signature_bytes(const InputFile& file, const std::array<std::uint64_t, 4>& range,
                           const std::string& contents);

} // namespace pdfsign
