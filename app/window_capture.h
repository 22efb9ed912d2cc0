#pragma once
// The pixel side of a window capture: a captured 32-bit B,G,R,A image (top-down rows,
// w x 4 bytes each) becomes an opaque R,G,B,A image, is encoded as PNG in memory and
// written to a file. No windowing system is involved here.

#include <cstdint>
#include <string>
#include <vector>

namespace velquorin {

struct CapturedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // B,G,R,A per pixel, top-down, no padding
};

// In place: swaps each pixel's blue and red bytes and sets its alpha to 255.
void bgraToOpaqueRgba(std::vector<uint8_t>& pixels);

// PNG bytes of an R,G,B,A image (4 components, stride width x 4); empty on failure or
// when the sizes do not match the pixels.
std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgba, int width, int height);

// Creates or empties the file at path, without following a link there and refusing a
// file of another user, and writes the bytes. False when it cannot be opened or the
// bytes were not all written.
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The whole pipeline on a captured image: false for a missing path, a size that is not
// positive, pixels that do not fit the size, a failed encoding or a failed write.
bool saveCapturedImageAsPng(CapturedImage image, const std::string& path);

}  // namespace velquorin
