#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tambrelo::test {

// A decoded PNG as 8-bit RGBA, for checking what a renderer drew. Reads the
// 8-bit, non-interlaced grey, RGB and RGBA images that rsvg-convert and
// Chromium write; anything else throws std::runtime_error naming the reason.
struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel

    struct Pixel {
        std::uint8_t r, g, b, a;
    };
    Pixel at(std::uint32_t x, std::uint32_t y) const;
};

PngImage readPng(const std::string& path);

// "#rrggbb" as a pixel, and whether a pixel is within tolerance of it in
// every channel (an opaque pixel; antialiased edges blend and fail).
PngImage::Pixel colourOf(const std::string& hex);
bool near(PngImage::Pixel pixel, PngImage::Pixel colour, int tolerance = 10);

}  // namespace tambrelo::test
