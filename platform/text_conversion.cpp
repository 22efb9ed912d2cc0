/*
 * Converts between UTF-8 and UTF-16 by decoding one code point at a time and re-encoding it with
 * the matching append helper. The decoders do all the checking and replace bad input with U+FFFD,
 * so the helpers rely on getting a valid code point. Nothing is kept between calls.
 */
#include "platform/text_conversion.h"

#include <cstdint>

namespace velquorin {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points from 0x10000 up become two units carrying ten bits each: U+1F600 leaves 0xF600,
// whose upper bits 0x3D give D83D and whose lower bits 0x200 give DE00.
void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The first byte tells the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string utf8ToWide(std::string_view text) {
    std::u16string out;
    // Enough for any input: one to three bytes yield at most one unit, four bytes yield two, and a
    // replacement uses up at least one byte.
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<uint8_t>(text[i]);
        char32_t cp = 0;
        int follow = 0;
        // The allowed range of the first continuation byte excludes overlong forms,
        // surrogates and values above U+10FFFF; later ones are always 80..BF.
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            cp = lead & 0x0F;
            // E0 followed by less than A0 would encode a value below 0x800, which has a shorter
            // form; ED followed by more than 9F would be a surrogate.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            cp = lead & 0x07;
            // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF, so these limits keep four-byte
            // forms in range.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Reached by 80..C1 and F5..FF, which cannot begin a sequence; one byte is skipped so
            // that the loop moves on.
            appendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool valid = true;
        for (int k = 0; k < follow; ++k, ++j) {
            if (j >= n) {
                valid = false;
                break;
            }
            const auto b = static_cast<uint8_t>(text[j]);
            if (b < low || b > high) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            // The narrowed range holds for the first continuation byte only.
            low = 0x80;
            high = 0xBF;
        }
        i = j;  // an invalid sequence consumes only its valid prefix
        // For E2 82 41 the loop stops at 41, so E2 82 becomes one U+FFFD and 41 is decoded next as
        // "A".
        if (!valid) {
            appendUtf16(out, kReplacement);
            continue;
        }
        if (cp == 0) break;
        appendUtf16(out, cp);
    }
    return out;
}

std::string wideToUtf8(std::u16string_view text) {
    std::string out;
    // Only a starting size: one unit can need three bytes, and the string grows then.
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = text[i];
        if (cp == 0) break;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Reverses the split in appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // U+1F600. The extra increment skips the low half, which would otherwise be
                // replaced as a lone surrogate.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // Only the lone high half is replaced; the unit after it is handled on its own in
                // the next pass.
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace velquorin
