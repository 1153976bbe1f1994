/*
 * Reads a PNG into 8-bit RGBA so that tests can compare single pixels. The reader gathers the
 * header fields and the compressed data from the chunks, inflates them with zlib, undoes the row
 * filters and widens each pixel to four bytes. It takes 8-bit, non-interlaced grey or RGB images,
 * with or without alpha, and throws std::runtime_error for others. The colour helpers at the end
 * turn a hex colour into a pixel and compare two pixels within a tolerance.
 */
#include "support/PngImage.h"

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tambrelo::test {
namespace {

// PNG stores integers with the high byte first, so 00 00 01 2C gives 300. The caller must make
// sure that four bytes exist at the offset.
std::uint32_t load32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24U | std::uint32_t{b[at + 1]} << 16U | std::uint32_t{b[at + 2]} << 8U | b[at + 3];
}

// Picks whichever of left, up and upper left is closest to a + b - c, with ties going to a and
// then b. For 10, 20 and 15 the estimate is 15, so c wins. The order of the ties is part of the
// format, and changing it would corrupt the rows that follow.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes the per-row filters in place; raw holds each row's filter byte.
std::vector<std::uint8_t> unfilter(const std::vector<std::uint8_t>& raw, std::size_t rowBytes, std::size_t height,
                                   std::size_t bpp) {
    // Neighbours are read from out, where they are already restored, so rows must go top down and
    // bytes left to right. A neighbour beyond the left or top edge counts as 0.
    std::vector<std::uint8_t> out(rowBytes * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t filter = raw[y * (rowBytes + 1)];
        const std::uint8_t* in = &raw[y * (rowBytes + 1) + 1];
        std::uint8_t* row = &out[y * rowBytes];
        const std::uint8_t* up = y > 0 ? &out[(y - 1) * rowBytes] : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = (up != nullptr && i >= bpp) ? up[i - bpp] : 0;
            int value = in[i];
            switch (filter) {
                case 0: break;
                case 1: value += a; break;
                case 2: value += b; break;
                // The sum is halved as an int, before any wrap to a byte: 255 and 254 give 254.
                case 3: value += (a + b) / 2; break;
                case 4: value += paeth(a, b, c); break;
                default: throw std::runtime_error("PNG: unknown row filter " + std::to_string(filter));
            }
            // Filters work modulo 256, so 200 + 100 is stored as 44.
            row[i] = static_cast<std::uint8_t>(value & 0xFF);
        }
    }
    return out;
}

}  // namespace

PngImage::Pixel PngImage::at(std::uint32_t x, std::uint32_t y) const {
    // Only the whole buffer is bounds-checked: an index past its end throws std::out_of_range, but
    // an x beyond the width lands in a later row while one exists.
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {rgba.at(i), rgba.at(i + 1), rgba.at(i + 2), rgba.at(i + 3)};
}

PngImage readPng(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(file), {}};
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 33 bytes are the signature's 8 plus a complete IHDR chunk of 25.
    if (b.size() < 33 || !std::equal(signature, signature + 8, b.begin())) throw std::runtime_error("not a PNG: " + path);
    PngImage image;
    std::uint8_t depth = 0;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> compressed;
    // The 12 stands for a chunk's length, name and CRC, 4 bytes each, which surround the body.
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::uint32_t length = load32(b, at);
        const std::string kind(b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 8));
        if (at + 12 + length > b.size()) throw std::runtime_error("PNG: truncated chunk " + kind);
        const std::size_t body = at + 8;
        if (kind == "IHDR") {
            image.width = load32(b, body);
            image.height = load32(b, body + 4);
            depth = b[body + 8];
            type = b[body + 9];
            // Interlaced data comes in several passes, while unfilter expects one run of full
            // rows.
            if (b[body + 12] != 0) throw std::runtime_error("PNG: interlaced");
        } else if (kind == "IDAT") {
            // An image may spread a single zlib stream over several IDAT chunks, so the pieces are
            // joined in file order before inflating.
            compressed.insert(compressed.end(), b.begin() + static_cast<std::ptrdiff_t>(body),
                              b.begin() + static_cast<std::ptrdiff_t>(body + length));
        } else if (kind == "IEND") {
            break;
        }
        at += 12 + length;
    }
    const std::size_t channels = type == 0 ? 1 : type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 0;
    // Palette images, type 3, end up here with 0 channels. So does a file without an IHDR, whose
    // depth is still 0.
    if (depth != 8 || channels == 0) throw std::runtime_error("PNG: unsupported depth or colour type");
    const std::size_t rowBytes = std::size_t{image.width} * channels;
    // Each row carries one filter byte ahead of its pixels: 100 RGB pixels take 301 bytes.
    std::vector<std::uint8_t> raw((rowBytes + 1) * image.height);
    uLongf rawLength = static_cast<uLongf>(raw.size());
    // uncompress replaces rawLength with the number of bytes produced. A short result is refused
    // too, since unfilter relies on every row being there.
    if (uncompress(raw.data(), &rawLength, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        rawLength != raw.size()) {
        throw std::runtime_error("PNG: image data does not inflate to its size");
    }
    const std::vector<std::uint8_t> pixels = unfilter(raw, rowBytes, image.height, channels);
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    for (std::size_t p = 0; p < std::size_t{image.width} * image.height; ++p) {
        const std::uint8_t* s = &pixels[p * channels];
        const bool grey = channels <= 2;
        image.rgba[p * 4] = s[0];
        image.rgba[p * 4 + 1] = grey ? s[0] : s[1];
        image.rgba[p * 4 + 2] = grey ? s[0] : s[2];
        // Alpha is the last channel where there is one, and images without it become fully opaque.
        image.rgba[p * 4 + 3] = channels == 4 ? s[3] : channels == 2 ? s[1] : 255;
    }
    return image;
}

// Expects the form "#1f77b4", which gives 31, 119 and 180. The first character is skipped
// unchecked.
PngImage::Pixel colourOf(const std::string& hex) {
    const auto part = [&](std::size_t at) { return static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)); };
    return {part(1), part(3), part(5), 255};
}

bool near(PngImage::Pixel pixel, PngImage::Pixel colour, int tolerance) {
    const auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    // The tolerance is inclusive and applies to each channel separately. A pixel that is not fully
    // opaque never matches, and the alpha of the wanted colour plays no part.
    return pixel.a == 255 && close(pixel.r, colour.r) && close(pixel.g, colour.g) && close(pixel.b, colour.b);
}

}  // namespace tambrelo::test
