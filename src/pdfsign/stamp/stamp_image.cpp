/*
 * Turns a PNG or JPEG file into a StampImage. load_stamp_image reads the whole file under a size
 * cap, rewraps any read failure as ImageUnreadable and dispatches on the leading signature bytes.
 * JPEG bytes pass through untouched after a header scan that takes the size and colour space. PNG
 * is decoded by libpng's simplified API to RGBA, split into RGB samples and an alpha plane, and
 * each is Flate-compressed. The alpha plane is kept only when some pixel is not fully opaque.
 */
#include "pdfsign/stamp/stamp_image.h"

#include "pdfsign/error.h"
#include "pdfsign/output/files.h"
#include "pdfsign/pdf/incremental_writer.h"

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace pdfsign {

namespace {

[[noreturn]] void unreadable(const std::filesystem::path& path, const std::string& why) {
    throw Error(ErrorKind::ImageUnreadable, "The signature image " + path.string() + " " + why);
}

bool starts_with(std::string_view bytes, std::string_view magic) {
    return bytes.substr(0, magic.size()) == magic;
}

// The frame header of a JPEG: walks the markers up to the first SOF. The data
// is embedded as it is, so this only needs to know size and colours, and to
// refuse what PDF readers cannot decode (arithmetic coding, 12-bit samples).
StampImage read_jpeg(const std::filesystem::path& path, std::string bytes) {
    // No bounds check here: each use is preceded by a size test on pos and length.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    StampImage image;
    bool adobe = false;
    // Starts after the two-byte SOI marker, which the caller has already matched.
    std::size_t pos = 2;
    while (true) {
        while (pos < bytes.size() && byte(pos) == 0xFF && pos + 1 < bytes.size() && byte(pos + 1) == 0xFF)
            ++pos; // fill bytes
        // A marker needs four bytes: FF, its code and a two-byte length.
        if (pos + 4 > bytes.size() || byte(pos) != 0xFF)
            unreadable(path, "is a damaged JPEG file (no frame header)");
        const unsigned marker = byte(pos + 1);
        // The length counts its own two bytes but not the marker. Example: length 16 at pos 2 puts
        // the next marker at 20.
        const std::size_t length = (std::size_t{byte(pos + 2)} << 8) | byte(pos + 3);
        if (length < 2 || pos + 2 + length > bytes.size())
            unreadable(path, "is a damaged JPEG file");
        const std::size_t body = pos + 4;
        // An APP14 segment tagged Adobe, whose presence decides inverted_cmyk once the colour
        // space is known.
        if (marker == 0xEE && length >= 7 && bytes.compare(body, 5, "Adobe") == 0)
            adobe = true;
        // C4, C8 and CC lie in the SOF range but are not frame headers.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Only baseline, extended sequential Huffman and progressive frames are accepted.
            if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
                unreadable(path, "uses a JPEG coding that PDF readers cannot show");
            // The SOF body needs precision, height, width and component count: six bytes plus the
            // two of the length field.
            if (length < 8)
                unreadable(path, "is a damaged JPEG file");
            const int precision = byte(body);
            // SOF stores height before width, both big-endian.
            image.height = (byte(body + 1) << 8) | byte(body + 2);
            image.width = (byte(body + 3) << 8) | byte(body + 4);
            const int components = byte(body + 5);
            if (precision != 8)
                unreadable(path, "has 12-bit samples, which PDF readers cannot show");
            if (components == 1)
                image.color_space = "/DeviceGray";
            else if (components == 3)
                image.color_space = "/DeviceRGB";
            else if (components == 4)
                image.color_space = "/DeviceCMYK";
            else
                unreadable(path, "has an unsupported number of colour components");
            break;
        }
        pos += 2 + length;
    }
    // A zero height is refused here as well.
    if (image.width <= 0 || image.height <= 0)
        unreadable(path, "has no size");
    // Set only for a CMYK frame in a file that also has the Adobe segment.
    image.inverted_cmyk = adobe && image.color_space == "/DeviceCMYK";
    image.dct = true;
    image.data = std::move(bytes);
    return image;
}

struct PngImageFree {
    void operator()(png_image* image) const noexcept { png_image_free(image); }
};

StampImage read_png(const std::filesystem::path& path, const std::string& bytes) {
    png_image png;
    // The simplified API requires a zeroed struct with only the version set before begin_read.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // Frees libpng's state on every way out; the struct itself is ours.
    const std::unique_ptr<png_image, PngImageFree> guard(&png);
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        unreadable(path, std::string("is a damaged PNG file (") + png.message + ")");
    // A width or height of zero, or above the limit, is refused before any pixel buffer is
    // allocated.
    if (png.width == 0 || png.height == 0 || png.width > MAX_STAMP_IMAGE_SIDE ||
        png.height > MAX_STAMP_IMAGE_SIDE)
        unreadable(path, "is larger than " + std::to_string(MAX_STAMP_IMAGE_SIDE) + " pixels on a side");
    // Palette, grey, 16-bit and tRNS all come out as 8-bit RGBA.
    png.format = PNG_FORMAT_RGBA;
    // With the format set to RGBA and no explicit stride, this is width × height × 4 bytes.
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(png));
    // Row stride 0 means rows are packed back to back. No background colour and no colour map are
    // passed.
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
        unreadable(path, std::string("is a damaged PNG file (") + png.message + ")");

    StampImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.color_space = "/DeviceRGB";
    const std::size_t pixels = std::size_t{png.width} * png.height;
    std::string rgb(pixels * 3, '\0');
    std::string alpha(pixels, '\0');
    bool translucent = false;
    // Splits each 4-byte RGBA pixel. Example: bytes 4 to 7 of pixel 1 go to rgb 3 to 5 and alpha
    // 1.
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = static_cast<char>(rgba[4 * i]);
        rgb[3 * i + 1] = static_cast<char>(rgba[4 * i + 1]);
        rgb[3 * i + 2] = static_cast<char>(rgba[4 * i + 2]);
        alpha[i] = static_cast<char>(rgba[4 * i + 3]);
        translucent = translucent || rgba[4 * i + 3] != 0xFF;
    }
    image.data = flate(rgb);
    // Fully opaque images carry no soft mask at all.
    if (translucent)
        image.alpha = flate(alpha);
    return image;
}

} // namespace

StampImage load_stamp_image(const std::filesystem::path& path) {
    std::string bytes;
    try {
        const InputFile file(path);
        // The message gives the cap in MB: 20 << 20 shifted right by 20 is 20.
        if (file.size() > MAX_STAMP_IMAGE_BYTES)
            unreadable(path, "is larger than " + std::to_string(MAX_STAMP_IMAGE_BYTES >> 20) + " MB");
        bytes = file.read_string(0, static_cast<std::size_t>(file.size()));
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::ImageUnreadable)
            throw;
        throw Error(ErrorKind::ImageUnreadable, e.what());
    }
    // The format comes from the first bytes, never from the file name.
    if (starts_with(bytes, "\xFF\xD8\xFF"))
        return read_jpeg(path, std::move(bytes));
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n"))
        return read_png(path, bytes);
    unreadable(path, "is neither a PNG nor a JPEG file");
}

} // namespace pdfsign
