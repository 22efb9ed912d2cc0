/*
 * Checks the path from a captured B,G,R,A image to a PNG file on disk: the channel conversion, the
 * encoder and the saving function. Saved files are read back and decoded with stb_image,
 * independently of the encoder, and compared byte for byte with the expected R,G,B,A pixels. Tests
 * that touch the disk each work in their own temporary folder.
 */
#include "app/window_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "tests/platform/temp_folder.h"

namespace velquorin {
namespace {

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes a PNG file into R,G,B,A.
std::vector<uint8_t> decodePng(const std::string& path, int& width, int& height) {
    const std::vector<uint8_t> bytes = readAll(path);
    int components = 0;
    unsigned char* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &components, 4);
    // A missing or undecodable file ends here as an empty vector, which then fails the caller's
    // pixel comparison.
    if (pixels == nullptr) return {};
    // The pixels are copied out because stb_image owns its buffer until stbi_image_free. Widening
    // to size_t before multiplying keeps the product out of int range limits.
    std::vector<uint8_t> out(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
    stbi_image_free(pixels);
    return out;
}

TEST(WindowCapture, SwapsBlueAndRedAndMakesOpaque) {
    // Two pixels as a capture delivers them (B,G,R,A), one with a transparent alpha.
    std::vector<uint8_t> pixels = {10, 20, 30, 0, 200, 100, 50, 128};
    bgraToOpaqueRgba(pixels);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{30, 20, 10, 255, 50, 100, 200, 255}));
}

TEST(WindowCapture, SavedFileDecodesToTheCapturedPixelsTopDown) {
    test::TempFolder folder;
    // 3 x 2: the top row red, green, blue; the bottom row black, white, grey; alpha varied.
    CapturedImage image;
    image.width = 3;
    image.height = 2;
    // In B,G,R,A order the first pixel 0, 0, 255, 0 is red and must decode as 255, 0, 0, 255. Six
    // different colours make a flipped row order or swapped channels show up.
    image.pixels = {0, 0, 255, 0, 0, 255, 0, 17, 255, 0, 0, 255, 0, 0, 0, 90, 255, 255, 255, 1, 128, 128, 128, 200};
    const std::string path = folder.file("shot.png");
    ASSERT_TRUE(saveCapturedImageAsPng(image, path));

    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rgba = decodePng(path, width, height);
    ASSERT_EQ(width, 3);
    ASSERT_EQ(height, 2);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0,   255, 0,   255, 0,   0,   255, 255,
                                          0,   0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255}));
}

TEST(WindowCapture, RefusesBadInputAndUnwritableTargets) {
    test::TempFolder folder;
    CapturedImage good;
    good.width = 2;
    good.height = 1;
    good.pixels = std::vector<uint8_t>(8, 7);

    struct Case {
        const char* name;
        int width;
        int height;
        size_t bytes;
        std::string path;
    };
    // Each case breaks one thing. For example, 2 x 2 pixels need 16 bytes but get 8, while the
    // path cases keep a valid 2 x 1 image of 8 bytes.
    const Case cases[] = {
        {"empty path", 2, 1, 8, ""},
        {"zero width", 0, 1, 0, folder.file("a.png")},
        {"negative height", 2, -1, 8, folder.file("b.png")},
        {"pixels shorter than the size", 2, 2, 8, folder.file("c.png")},
        {"missing folder", 2, 1, 8, folder.file("no/such/folder/d.png")},
        {"a folder as target", 2, 1, 8, folder.path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedImage image;
        image.width = c.width;
        image.height = c.height;
        image.pixels = std::vector<uint8_t>(c.bytes, 7);
        EXPECT_FALSE(saveCapturedImageAsPng(image, c.path));
    }
    // A refused image must not leave an empty or partial file behind.
    for (const char* name : {"a.png", "b.png", "c.png"})
        EXPECT_FALSE(std::filesystem::exists(folder.file(name))) << name;
    // The same folder accepts a valid image, so the refusals above do not come from the folder
    // itself.
    EXPECT_TRUE(saveCapturedImageAsPng(good, folder.file("good.png")));
}

TEST(WindowCapture, DoesNotWriteThroughALink) {
    test::TempFolder folder;
    const std::string victim = folder.file("victim.txt");
    { std::ofstream(victim) << "keep"; }
    const std::string link = folder.file("shot.png");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);

    CapturedImage image;
    image.width = 1;
    image.height = 1;
    image.pixels = {1, 2, 3, 4};
    // Saving onto a symbolic link must fail and leave the file it points to unchanged, so both the
    // result and the contents are checked.
    EXPECT_FALSE(saveCapturedImageAsPng(image, link));
    const std::vector<uint8_t> kept = readAll(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
}

TEST(WindowCapture, ReplacesAnOlderFileWhole) {
    test::TempFolder folder;
    const std::string path = folder.write("shot.png", std::string(100000, 'x'));
    CapturedImage image;
    image.width = 1;
    image.height = 1;
    image.pixels = {1, 2, 3, 4};
    ASSERT_TRUE(saveCapturedImageAsPng(image, path));
    int width = 0;
    int height = 0;
    EXPECT_EQ(decodePng(path, width, height), (std::vector<uint8_t>{3, 2, 1, 255}));
    // Decoding alone could miss leftovers, since a decoder may stop at the end of the PNG data.
    // The size shows that none of the old 100000 bytes trail behind the new image.
    EXPECT_LT(std::filesystem::file_size(path), 1000u);
}

TEST(WindowCapture, EncodeChecksTheBufferAgainstTheSize) {
    // A 2 x 3 image needs 4 * 6 = 24 bytes. The result must be longer than the 8-byte PNG
    // signature; 23 bytes give an empty result, and so does a 0 x 0 image although its empty
    // buffer matches its size.
    EXPECT_TRUE(encodePng(std::vector<uint8_t>(4 * 6, 0), 2, 3).size() > 8);
    EXPECT_TRUE(encodePng(std::vector<uint8_t>(4 * 6 - 1, 0), 2, 3).empty());
    EXPECT_TRUE(encodePng({}, 0, 0).empty());
}

}  // namespace
}  // namespace velquorin
