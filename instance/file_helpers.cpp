/*
 * Reads whole files as bytes or text and converts paths to UTF-8. A missing, unreadable or
 * non-regular file gives an empty result, which callers cannot tell from an empty file.
 */
#include "instance/file_helpers.h"

#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "platform/text_conversion.h"

namespace velquorin {
namespace {

template <typename Container>
Container readWhole(const std::string& path) {
    Container out;
    try {
        const std::filesystem::path file(path);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return out;
        std::ifstream in(file, std::ios::binary);
        if (!in) return out;
        const auto size = std::filesystem::file_size(file, ec);
        // The size only saves reallocations: reading runs to the end of the stream even when the
        // size is unknown.
        if (!ec) out.reserve(static_cast<size_t>(size));
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        // A file too big for memory yields an empty container, never a partly filled one.
        out = Container();
    } catch (const std::length_error&) {
        out = Container();
    }
    return out;
}

}  // namespace

std::vector<uint8_t> readFileBytes(const std::string& path) { return readWhole<std::vector<uint8_t>>(path); }

std::string readFileText(const std::string& path) { return readWhole<std::string>(path); }

std::string toUtf8(const std::filesystem::path& path) { return wideToUtf8(utf8ToWide(path.native())); }

}  // namespace velquorin
