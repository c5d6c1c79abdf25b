// The updater's windows at display scales above 100 % on the off-screen
// display: the window's size, where the controls land on the screen, what
// a click there hits, the pictures drawn, the progress bar's steps, and a
// move to a monitor of another scale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/windows/window_test_support.h"
#include "toolkit/container.h"
#include "toolkit/font_table.h"
#include "toolkit/scale.h"
#include "windows/dlg_hint_update.h"
#include "windows/dlg_update.h"

namespace {

using namespace window_test;
using platform::rect;

// The progress window without its download.
class quiet_update final : public dlg_update {
public:
    platform::lresult handle_message(std::uint32_t id, platform::wparam w, platform::lparam l) override {
        if (id == WM_DOWNLOAD_START) return 0;
        return dlg_update::handle_message(id, w, l);
    }
};

// Records the controls that raise "click".
class click_log final : public skinui::notify_receiver {
public:
    void notify(skinui::notify_event& event) override {
        if (event.type == L"click" && event.sender != nullptr) clicked.push_back(event.sender->name());
    }
    std::vector<std::wstring> clicked;
};

enum class which { hint, progress };

// One of the two windows, made on a monitor of the given DPI, shown and painted.
struct open_window {
    std::unique_ptr<dlg_base> window;

    open_window(which kind, int dpi) {
        platform::set_offscreen_dpi(dpi);
        if (kind == which::hint) {
            window = std::make_unique<dlg_hint_update>();
        } else {
            window = std::make_unique<quiet_update>();
        }
        EXPECT_NE(window->create(0, L"自动更新", 0x10CF0000, 0), 0u);
        platform::set_offscreen_dpi(platform::DEFAULT_DPI);
        platform::move_window(window->handle(), 40, 30, platform::client_rect(window->handle()).width(),
                              platform::client_rect(window->handle()).height());
        platform::show_window(window->handle(), platform::SW_SHOWNORMAL);
        settle();
    }
    ~open_window() { platform::destroy_window(window->handle()); }

    skinui::paint_manager& manager() { return window->paint_manager; }
    skinui::control* control(const wchar_t* name) { return manager().find_control(name); }
    platform::offscreen_image pixels() { return platform::offscreen_pixels(window->handle()); }
};

void for_each_control(skinui::control* node, const std::function<void(skinui::control*)>& visit) {
    visit(node);
    if (skinui::container* box = node->as_container()) {
        for (std::size_t i = 0; i < box->count(); ++i) for_each_control(box->child_at(i), visit);
    }
}

std::vector<rect> all_rects(skinui::paint_manager& manager) {
    std::vector<rect> rects;
    for_each_control(manager.root(), [&](skinui::control* c) { rects.push_back(c->pos()); });
    return rects;
}

class dlg_scale_test : public ::testing::Test {
protected:
    void SetUp() override { reset_environment(); }
    void TearDown() override {
        platform::set_offscreen_dpi(platform::DEFAULT_DPI);
        reset_environment();
    }
};

struct placed_control {
    const wchar_t* name;
    rect on_screen;  // client pixels of the window
};

struct scale_case {
    const char* label;
    which kind;
    int dpi;
    platform::size client;
    std::vector<placed_control> controls;
};

// The layouts' 100 % rectangles (hint: okbtn 105,138,201,170, cancelbtn
// 211,138,307,170, closebtn 383,10,397,24; progress: the bar
// 46,139,544,153, closebtn 557,9,571,23, downloadbtn 267,204,323,230)
// with every edge scaled and rounded to the nearest pixel, a half up.
TEST_F(dlg_scale_test, the_windows_at_150_and_200_percent_are_their_100_percent_layout_scaled) {
    const scale_case cases[] = {
        {"hint 100 %",
         which::hint,
         96,
         {412, 200},
         {{L"okbtn", {105, 138, 201, 170}}, {L"cancelbtn", {211, 138, 307, 170}}, {L"closebtn", {383, 10, 397, 24}}}},
        {"hint 150 %",
         which::hint,
         144,
         {618, 300},
         {{L"okbtn", {158, 207, 302, 255}}, {L"cancelbtn", {317, 207, 461, 255}}, {L"closebtn", {575, 15, 596, 36}}}},
        {"hint 200 %",
         which::hint,
         192,
         {824, 400},
         {{L"okbtn", {210, 276, 402, 340}}, {L"cancelbtn", {422, 276, 614, 340}}, {L"closebtn", {766, 20, 794, 48}}}},
        {"progress 100 %",
         which::progress,
         96,
         {586, 280},
         {{L"progress", {46, 139, 544, 153}},
          {L"closebtn", {557, 9, 571, 23}},
          {L"downloadbtn", {267, 204, 323, 230}}}},
        {"progress 150 %",
         which::progress,
         144,
         {879, 420},
         {{L"progress", {69, 209, 816, 230}},
          {L"closebtn", {836, 14, 857, 35}},
          {L"downloadbtn", {401, 306, 485, 345}}}},
        {"progress 200 %",
         which::progress,
         192,
         {1172, 560},
         {{L"progress", {92, 278, 1088, 306}},
          {L"closebtn", {1114, 18, 1142, 46}},
          {L"downloadbtn", {534, 408, 646, 460}}}},
    };
    std::vector<rect> design_hint, design_progress;
    for (const scale_case& c : cases) {
        open_window open(c.kind, c.dpi);
        const rect client = platform::client_rect(open.window->handle());
        EXPECT_EQ(client.width(), c.client.cx) << c.label;
        EXPECT_EQ(client.height(), c.client.cy) << c.label;
        EXPECT_EQ(open.pixels().width, c.client.cx) << c.label << ": the picture fills the window";
        for (const placed_control& p : c.controls) {
            skinui::control* control = open.control(p.name);
            ASSERT_NE(control, nullptr) << c.label;
            EXPECT_EQ(skinui::scale_rect(control->pos(), c.dpi), p.on_screen)
                << c.label << " " << platform::wide_to_utf8(p.name);
        }
        // The layout itself is the same at every scale: every control.
        std::vector<rect>& first = c.kind == which::hint ? design_hint : design_progress;
        if (first.empty()) {
            first = all_rects(open.manager());
        } else {
            EXPECT_EQ(all_rects(open.manager()), first) << c.label;
        }
    }
}

// Every pixel of a control at 200 % leads a click to that control, and the
// caption band ends where it is drawn.
TEST_F(dlg_scale_test, at_200_percent_clicks_and_the_caption_band_find_what_is_drawn_there) {
    open_window open(which::hint, 192);
    click_log log;
    open.manager().add_notifier(&log);
    for (const wchar_t* name : {L"okbtn", L"cancelbtn", L"closebtn"}) {
        const rect r = skinui::scale_rect(open.control(name)->pos(), 192);
        const platform::point corners[] = {{r.left, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}};
        for (const platform::point p : corners) {
            EXPECT_EQ(open.manager().find_control(open.manager().to_design(p)), open.control(name))
                << platform::wide_to_utf8(name) << " at " << p.x << "," << p.y;
        }
        const platform::point outside[] = {{r.left - 1, r.top}, {r.right, r.bottom - 1}};
        for (const platform::point p : outside) {
            EXPECT_NE(open.manager().find_control(open.manager().to_design(p)), open.control(name))
                << platform::wide_to_utf8(name) << " at " << p.x << "," << p.y;
        }
    }
    // A real click in the middle of the cancel button.
    const rect cancel = skinui::scale_rect(open.control(L"cancelbtn")->pos(), 192);
    log.clicked.clear();
    const platform::lparam at = platform::make_point_lparam((cancel.left + cancel.right) / 2, cancel.bottom - 2);
    platform::post_message(open.window->handle(), platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, at);
    platform::post_message(open.window->handle(), platform::WM_LBUTTONUP, 0, at);
    settle();
    ASSERT_EQ(log.clicked.size(), 1u);
    EXPECT_EQ(log.clicked[0], L"cancelbtn");
    open.manager().remove_notifier(&log);

    // The band is the top 28 layout pixels: 56 rows at 200 %; the close
    // button in it stays a button.
    const rect window = platform::window_rect(open.window->handle());
    auto hit = [&](int x, int y) {
        return open.window->send_message(platform::WM_NCHITTEST, 0,
                                         platform::make_point_lparam(window.left + x, window.top + y));
    };
    EXPECT_EQ(hit(300, 55), platform::HTCAPTION);
    EXPECT_EQ(hit(300, 56), platform::HTCLIENT);
    const rect close = skinui::scale_rect(open.control(L"closebtn")->pos(), 192);
    EXPECT_EQ(hit(close.left + 1, close.top + 1), platform::HTCLIENT);
}

// The picture at 200 % is the 100 % picture at twice the size (images
// resampled, text set again at twice the size), not a corner of it.
TEST_F(dlg_scale_test, the_picture_at_200_percent_is_the_100_percent_picture_twice_as_large) {
    for (which kind : {which::hint, which::progress}) {
        open_window small(kind, 96);
        open_window large(kind, 192);
        const platform::offscreen_image a = small.pixels();
        const platform::offscreen_image b = large.pixels();
        ASSERT_EQ(b.width, 2 * a.width);
        ASSERT_EQ(b.height, 2 * a.height);
        long long difference = 0;
        for (int y = 0; y < b.height; ++y) {
            for (int x = 0; x < b.width; ++x) {
                const std::uint32_t p = b.pixels[static_cast<std::size_t>(y) * b.width + x];
                const std::uint32_t q = a.pixels[static_cast<std::size_t>(y / 2) * a.width + x / 2];
                for (int shift = 0; shift < 24; shift += 8) {
                    difference +=
                        std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
                }
            }
        }
        const double mean = static_cast<double>(difference) / (3.0 * b.width * b.height);
        // Edges and glyphs differ where they are drawn sharper; the whole
        // stays within a few levels of the 100 % picture.
        EXPECT_LT(mean, 4.0) << (kind == which::hint ? "hint" : "progress");
        // Text is made at the scaled size, not stretched.
        EXPECT_EQ(large.manager().fonts().drawn(4)->size, 32);
        EXPECT_EQ(small.manager().fonts().drawn(4)->size, 16);
    }
}

// The bar's filled part ends where the layout's fraction of the bar ends,
// at 150 % too: the row through the bar differs from the bar as first
// painted (all but empty) up to there, and not beyond.
TEST_F(dlg_scale_test, the_progress_bar_fills_its_share_of_the_bar_at_150_percent) {
    for (const int dpi : {96, 144}) {
        open_window open(which::progress, dpi);
        const rect bar = skinui::scale_rect(open.control(L"progress")->pos(), dpi);
        const int row = (bar.top + bar.bottom) / 2;
        auto bar_row = [&] {
            settle();
            const platform::offscreen_image image = open.pixels();
            const auto first = image.pixels.begin() + static_cast<std::ptrdiff_t>(row) * image.width;
            return std::vector<std::uint32_t>(first + bar.left, first + bar.right);
        };
        const std::vector<std::uint32_t> empty = bar_row();
        for (const int percent : {10, 50, 73}) {
            open.window->send_message(WM_DOWNLOAD_PROGRESS, 1000, static_cast<platform::lparam>(percent * 10));
            const std::vector<std::uint32_t> part = bar_row();
            int end = static_cast<int>(part.size());
            while (end > 0 && part[end - 1] == empty[end - 1]) --end;
            const int design_end = 46 + percent * 498 / 100;
            EXPECT_NEAR(bar.left + end, skinui::scale_value(design_end, dpi), 1) << dpi << " DPI, " << percent << " %";
        }
    }
}

// A window dragged to a monitor of another scale takes the rectangle
// offered, is laid out and painted again at the new size, and its clicks
// follow; and back.
TEST_F(dlg_scale_test, a_window_moved_to_a_monitor_of_another_scale_is_laid_out_again) {
    open_window open(which::hint, 96);
    const platform::window_handle h = open.window->handle();
    const std::vector<rect> layout = all_rects(open.manager());
    platform::set_offscreen_window_dpi(h, 192);
    EXPECT_EQ(platform::window_rect(h), (rect{40, 30, 40 + 824, 30 + 400}));
    EXPECT_TRUE(open.manager().needs_layout());
    settle();
    EXPECT_EQ(open.pixels().width, 824);
    EXPECT_EQ(open.manager().back_buffer().width, 824);
    EXPECT_EQ(open.manager().fonts().drawn(2)->size, 28);
    EXPECT_EQ(all_rects(open.manager()), layout);
    const rect ok = skinui::scale_rect(open.control(L"okbtn")->pos(), 192);
    EXPECT_EQ(ok, (rect{210, 276, 402, 340}));
    EXPECT_EQ(open.manager().find_control(open.manager().to_design({ok.right - 1, ok.bottom - 1})),
              open.control(L"okbtn"));

    platform::set_offscreen_window_dpi(h, 96);
    settle();
    EXPECT_EQ(platform::client_rect(h), (rect{0, 0, 412, 200}));
    EXPECT_EQ(open.pixels().width, 412);
    EXPECT_EQ(open.manager().fonts().drawn(2)->size, 14);
}

}  // namespace
