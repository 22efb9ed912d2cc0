/*
 * Checks conversion between UTF-8 and UTF-16 with tables of matching strings. Valid text must
 * survive both directions, while malformed input must turn into U+FFFD instead of failing. Both
 * directions also stop at the first zero character.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text_conversion.h"

namespace velquorin {
namespace {

// Which side is the input depends on the test: utf8 for malformed bytes, utf16 for lone
// surrogates, and both in turn for valid text.
struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

TEST(TextConversion, ValidTextRoundTripsBothWays) {
    // Code points above U+FFFF need two units. For U+1F3B9, subtracting 0x10000 leaves 0xF3B9; its
    // upper bits give 0xD83C and its low ten bits give 0xDFB9.
    const Case cases[] = {
        {"empty", "", u""},
        {"ascii", "Pad.wav", u"Pad.wav"},
        {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"three-byte", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"last BMP before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"first after surrogates", "\xEE\x80\x80", u"\uE000"},
        {"four-byte as a pair", "\xF0\x9F\x8E\xB9", u"\U0001F3B9"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x80\x80z", u"a\u00E9\u20AC\U00010000z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToWide(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(wideToUtf8(c.utf16), c.utf8) << c.what;
    }
}

TEST(TextConversion, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
    // A sequence that was valid until it broke off counts once: F0 9F 8E gives one U+FFFD. In E0
    // 80 AF the 80 may not follow E0, so each byte counts alone and gives three.
    const Case cases[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated three-byte at end", "a\xE6\x97", u"a\uFFFD"},
        {"truncated four-byte then ascii", "\xF0\x9F\x8Ez", u"\uFFFDz"},
        {"lead followed by lead", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToWide(c.utf8), c.utf16) << c.what;
        // What comes back is always valid UTF-8.
        EXPECT_EQ(utf8ToWide(wideToUtf8(utf8ToWide(c.utf8))), c.utf16) << c.what;
    }
}

TEST(TextConversion, LoneSurrogatesBecomeReplacementCharacters) {
    // EF BF BD is U+FFFD in UTF-8. The reversed pair gives two of them, because a low surrogate
    // cannot start a pair.
    const Case cases[] = {
        {"lone high at end", "a\xEF\xBF\xBD", std::u16string{u'a', char16_t(0xD83C)}},
        {"lone low", "\xEF\xBF\xBDz", std::u16string{char16_t(0xDFB9), u'z'}},
        {"high then ascii", "\xEF\xBF\xBDz", std::u16string{char16_t(0xD83C), u'z'}},
        {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{char16_t(0xDFB9), char16_t(0xD83C)}},
    };
    for (const Case& c : cases) EXPECT_EQ(wideToUtf8(c.utf16), c.utf8) << c.what;
}

TEST(TextConversion, ResultEndsAtTheFirstZeroCharacter) {
    // The explicit length is needed to get the zero into the input; a string built from the bare
    // literal would already end at "ab".
    EXPECT_EQ(utf8ToWide(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(wideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(utf8ToWide(std::string("\0x", 2)), u"");
}

}  // namespace
}  // namespace velquorin
