// Text on a system without a single font (fontconfig's configuration names
// no font folder): every character is drawn as a box, at 100 and 200 %,
// and the log says once that there is no font.
#include <gtest/gtest.h>

#include <string>

#include "../render_test_support.h"
#include "tests/support/stderr_capture.h"
#include "toolkit/font_table.h"
#include "toolkit/glyph_source.h"
#include "toolkit/text_renderer.h"

namespace {

// Opaque black is the background every test surface starts from, so any other value counts as ink.
inline constexpr skinui::pixel BLACK = 0xFF000000u;

// Counts the columns that hold at least one non-black pixel; the inner loop breaks at the first
// hit, so each column counts once and the result lies between 0 and the surface width.
int inked_columns(const skinui::surface& s) {
    int columns = 0;
    for (int x = 0; x < s.width; ++x) {
        for (int y = 0; y < s.height; ++y) {
            if (s.at(x, y) != BLACK) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

TEST(render_without_fonts, texts_are_drawn_as_boxes_and_said_once) {
    // The log file lives in the test's temporary directory; the capture object writes stderr there
    // while it exists.
    const std::string log_path = testing::TempDir() + "no_fonts_log.txt";
    std::string log;
    {
        test_support::stderr_capture capture(log_path);
        // Without an active capture, the single log line could not be counted, so the test stops
        // here.
        ASSERT_TRUE(capture.active());
        // Two fonts under ids 0 and 4 differ in size and weight; both must fall back to boxes.
        skinui::font_table fonts;
        fonts.add(0, L"微软雅黑", 14, false, false, false);
        fonts.add(4, L"微软雅黑", 16, true, false, false);
        struct scale_case {
            const char* what;
            int dpi;
        };
        // 96 dpi is the 100 % scale and 192 dpi the 200 % one.
        for (const scale_case& c : {scale_case{"100 %", 96}, scale_case{"200 %", 192}}) {
            SCOPED_TRACE(c.what);
            // The DPI is set before the fonts are fetched with drawn(), so each scale gets its own
            // fetch of both fonts.
            fonts.set_dpi(c.dpi);
            for (int id : {0, 4}) {
                skinui::font_info* font = fonts.drawn(id);
                ASSERT_TRUE(font->glyphs);
                // An empty family means no face was opened; otherwise the message names the face
                // that was found.
                EXPECT_TRUE(font->glyphs->family().empty()) << "a font was found: " << font->glyphs->family();
                EXPECT_GT(font->height, 0);
                skinui::surface s = render_test::filled(400, 80, BLACK);
                skinui::paint_target target{s, {0, 0, 400, 80}};
                const std::wstring text = L"温馨提示";
                skinui::draw_plain_text(target, font, {0, 0, 400, 80}, text, 0xFFFFFFFFu,
                                        skinui::DT_SINGLELINE | skinui::DT_LEFT);
                const int width = skinui::measure_line(font, text).cx;
                EXPECT_GT(width, 0);
                // Four hollow boxes: ink in most columns of the text's width.
                EXPECT_GT(inked_columns(s), width / 4) << "width " << width;
                EXPECT_LE(inked_columns(s), width);
            }
        }
        // The log is read while the capture is still in scope; the count below covers both fonts
        // at both scales, which is four draws.
        log = capture.text();
    }
    std::size_t lines = 0;
    // Each search resumes one character after the last hit, so every occurrence of the message is
    // counted, and exactly one is expected.
    for (std::size_t at = log.find("no font at all"); at != std::string::npos; at = log.find("no font at all", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

}  // namespace
