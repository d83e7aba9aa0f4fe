// The signer's own picture in the stamp (a scanned handwritten signature,
// say): a PNG or JPEG file read into what a PDF image XObject needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pdfsign {

/// An image ready to embed. JPEG data stays as it is (DCTDecode); PNG pixels
/// are decoded and compressed again (FlateDecode), their alpha, when any pixel
/// is not opaque, as a separate soft mask.
struct StampImage {
    int width = 0;
    int height = 0;
    std::string color_space;  ///< "/DeviceRGB", "/DeviceGray" or "/DeviceCMYK"
    bool dct = false;         ///< data is a JPEG file (DCTDecode), else Flate-compressed samples
    bool inverted_cmyk = false; ///< an Adobe CMYK JPEG, whose samples are stored inverted
    std::string data;
    std::optional<std::string> alpha; ///< Flate-compressed 8-bit soft mask, width x height
};

/// Largest file accepted, and largest width or height in pixels: a stamp
/// is a few centimetres wide, so anything bigger is a mistake.
inline constexpr std::uintmax_t MAX_STAMP_IMAGE_BYTES = 20u << 20;
inline constexpr int MAX_STAMP_IMAGE_SIDE = 8000;

/// Reads a PNG or JPEG file (told apart by its first bytes, not its name).
/// Throws Error of kind ImageUnreadable, naming the file and the problem,
/// for a missing or unreadable file, another format, a damaged image or
/// one beyond the limits above.
StampImage load_stamp_image(const std::filesystem::path& path);

} // namespace pdfsign
