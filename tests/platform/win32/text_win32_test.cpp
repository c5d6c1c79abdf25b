// Tests of the Win32 text conversions: the ANSI code page (936 in the
// Windows leg, as on the product's Chinese systems), UTF-8 and GBK.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// Spells each byte as two uppercase hex digits and a space, so a failed comparison shows the bytes
// actually produced. For 'A' (0x41), c >> 4 is 4 and c & 15 is 1, giving "41 ".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char, so bytes above 0x7F index the digits instead of shifting a negative
    // value.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// One conversion checked both ways: the wide text must become these narrow bytes, and these bytes
// must come back as the wide text.
struct narrow_case {
    const char* what;
    std::wstring wide;
    std::string narrow;
};

// The narrow bytes in this table hold only for code page 936, so any other ANSI code page skips
// the test.
TEST(win32_text, ansi_code_page_936_table) {
    if (::GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 936";
    const std::vector<narrow_case> cases = {
        {"empty", L"", ""},
        {"ascii", L"update.ini", "update.ini"},
        {"product name", L"\u4E0A\u53F7\u5668", "\xC9\xCF\xBA\xC5\xC6\xF7"},
        {"skin member", L"\u5173\u95ED.png", "\xB9\xD8\xB1\xD5.png"},
        {"latin letter in GBK", L"caf\u00E9", "caf\xA8\xA6"},
        {"stops at the first zero", std::wstring(L"a\0b", 3), "a"},
    };
    for (const narrow_case& c : cases) {
        EXPECT_EQ(platform::wide_to_ansi(c.wide), c.narrow)
            << c.what << ": got " << hex(platform::wide_to_ansi(c.wide));
        // The expected wide text is cut at its first zero, because the narrow side stops there.
        // For "a\0b" only L"a" comes back.
        EXPECT_EQ(platform::ansi_to_wide(c.narrow), c.wide.substr(0, c.wide.find(L'\0'))) << c.what;
    }
    // A character above U+FFFF is two UTF-16 units, and each becomes a '?', hence two between 'a'
    // and 'b'.
    EXPECT_EQ(platform::wide_to_ansi(L"a\U0001F600b"), "a??b") << "each unit of a character the code page lacks";
}

// UTF-8 does not depend on the ANSI code page, so this table runs with no skip.
TEST(win32_text, utf8_table) {
    const std::vector<narrow_case> cases = {
        {"empty", L"", ""},
        {"cjk", L"\u4E0A\u53F7\u5668", "\xE4\xB8\x8A\xE5\x8F\xB7\xE5\x99\xA8"},
        {"surrogate pair", L"a\U0001F600b",
         "a\xF0\x9F\x98\x80"
         "b"},
        {"boundaries", L"\u007F\u0080\u07FF\u0800\uFFFD", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD"},
    };
    for (const narrow_case& c : cases) {
        EXPECT_EQ(platform::wide_to_utf8(c.wide), c.narrow)
            << c.what << ": got " << hex(platform::wide_to_utf8(c.wide));
        EXPECT_EQ(platform::utf8_to_wide(c.narrow), c.wide) << c.what;
    }
    // The invalid byte becomes U+FFFD, and the characters on either side survive.
    EXPECT_EQ(platform::utf8_to_wide("a\xFF"
                                     "b"),
              L"a\uFFFDb")
        << "an invalid byte";
    // As with ANSI, the conversion ends at an embedded zero, so "cd" is dropped.
    EXPECT_EQ(platform::utf8_to_wide(std::string("ab\0cd", 5)), L"ab");
}

// No code-page check here, unlike the 936 table. The "close" row expects the same bytes as the 936
// table's "skin member" row, whatever the system's ANSI code page.
TEST(win32_text, gbk_round_trip_of_skin_names) {
    const std::vector<narrow_case> cases = {
        {"sign", L"\u611F\u53F9\u53F7.png", "\xB8\xD0\xCC\xBE\xBA\xC5.png"},
        {"close", L"\u5173\u95ED.png", "\xB9\xD8\xB1\xD5.png"},
        {"cancel", L"\u53D6\u6D88.png", "\xC8\xA1\xCF\xFB.png"},
        {"ok", L"\u786E\u8BA4.png", "\xC8\xB7\xC8\xCF.png"},
        {"minimise", L"\u6700\u5C0F\u5316.png", "\xD7\xEE\xD0\xA1\xBB\xAF.png"},
    };
    for (const narrow_case& c : cases) {
        EXPECT_EQ(platform::wide_to_gbk(c.wide), c.narrow) << c.what << ": got " << hex(platform::wide_to_gbk(c.wide));
        EXPECT_EQ(platform::gbk_to_wide(c.narrow), c.wide) << c.what;
    }
}

}  // namespace
