// The toolkit's glyphs over the Windows font lookup: a broken font the
// lookup names is passed over for the next, and a character no font has
// is drawn as a box, never as nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/text.h"
#include "toolkit/glyph_source.h"
#include "win32_test_support.h"

namespace {

int ink(const skinui::glyph& g) {
    int sum = 0;
    for (std::uint8_t c : g.coverage) sum += c;
    return sum;
}

// A face installed for the user whose file is no font: the user's list
// names it, FreeType refuses it, and the text still gets Chinese glyphs
// from the stand-ins.
TEST(win32_glyph_fallback, a_broken_font_gives_way_to_the_next) {
    win32_test::temp_dir dir;
    const std::string broken = dir.file("broken.ttf");
    win32_test::write_file(broken, std::string(4096, '\x5A'));
    const std::wstring face = L"Tamsa Broken Face " + std::to_wstring(::GetCurrentProcessId());
    const std::wstring value_name = face + L" (TrueType)";
    const std::wstring data = platform::ansi_to_wide(broken);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0,
                                nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const auto source = skinui::glyph_source::open(face, 16, false, false);
    EXPECT_EQ(::RegDeleteValueW(key, value_name.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(::RegCloseKey(key), ERROR_SUCCESS);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->family().empty()) << "a stand-in became the main face";
    const skinui::glyph& missing = source->get(U'\U0010FFFD');
    for (char32_t ch : std::u32string(U"温馨提示A")) {
        const skinui::glyph& g = source->get(ch);
        EXPECT_GT(ink(g), 0) << "U+" << std::hex << static_cast<unsigned>(ch);
        EXPECT_NE(g.coverage, missing.coverage) << "U+" << std::hex << static_cast<unsigned>(ch) << " is a box";
    }
    EXPECT_GT(ink(missing), 0) << "a character no font has is drawn as a box";
}

}  // namespace
