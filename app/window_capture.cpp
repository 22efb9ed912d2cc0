/*
 * Checks a captured image, converts its channel order, compresses it and stores the result, each
 * stage starting only if the one before succeeded. saveCapturedImageAsPng drives the others and
 * works on its own by-value image, so the in-place conversion leaves the caller's copy alone. The
 * file is opened last, so a bad size or failed encoding leaves an existing file untouched.
 */
#include "app/window_capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/known_folders.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace velquorin {
namespace {

bool sizeMatches(const std::vector<uint8_t>& pixels, int width, int height) {
    return width > 0 && height > 0 && pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
}

}  // namespace

void bgraToOpaqueRgba(std::vector<uint8_t>& pixels) {
    // Testing i + 3 keeps an empty buffer or a trailing partial pixel out of the loop. Bytes 10,
    // 20, 30, 0 become 30, 20, 10, 255.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const uint8_t blue = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = blue;
        pixels[i + 3] = 255;
    }
}

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgba, int width, int height) {
    if (!sizeMatches(rgba, width, height)) return {};
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), width * 4, width, height, 4, &length);
    std::vector<uint8_t> bytes;
    if (png != nullptr && length > 0) bytes.assign(png, png + length);
    STBIW_FREE(png);
    return bytes;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path.empty()) return false;
    const int fd = createOwnedFile(path);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // An interrupted call has written nothing, so it is repeated; any other error ends the
        // loop and shows as a short count.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // Closing can report a delayed write error, so its result counts towards success.
    const bool closed = ::close(fd) == 0;
    return written == bytes.size() && closed;
}

bool saveCapturedImageAsPng(CapturedImage image, const std::string& path) {
    if (path.empty() || !sizeMatches(image.pixels, image.width, image.height)) return false;
    bgraToOpaqueRgba(image.pixels);
    const std::vector<uint8_t> png = encodePng(image.pixels, image.width, image.height);
    if (png.empty()) return false;
    return writeFileBytes(path, png);
}

}  // namespace velquorin
