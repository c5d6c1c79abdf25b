// The toolkit's message boxes on the off-screen display: answers by key,
// mouse and close command, Tab order, ownership and centring, the caption
// as title, GBK texts, word wrap, and messages dispatched while open.
#include "toolkit/message_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/offscreen/offscreen_display.h"
#include "platform/window.h"
#include "tests/toolkit/modal_script.h"

namespace {

using platform::rect;

// An owner window that records the messages it gets.
class owner_window final : public platform::message_handler {
public:
    // The default bounds 340..940 by 200..600 have their centre at (640, 400). That is also the
    // centre of the 1280 x 800 work area set in SetUp, and the centring checks compare against it.
    explicit owner_window(rect bounds = {340, 200, 940, 600}) {
        platform::window_params params;
        params.class_name = L"BoxOwnerWnd";
        params.bounds = bounds;
        // The object is passed as the message handler, so handle_message below records every
        // message delivered to this window.
        handle = platform::create_window(params, this);
        platform::show_window(handle, platform::SW_SHOWNORMAL);
    }
    // Destroyed with the object, so each loop iteration in the tests gets a fresh owner.
    ~owner_window() override { platform::destroy_window(handle); }
    platform::lresult handle_message(platform::window_handle, std::uint32_t id, platform::wparam,
                                     platform::lparam) override {
        // Only message ids are kept; the tests look for them with std::find.
        seen.push_back(id);
        return 0;
    }
    platform::window_handle handle = 0;
    std::vector<std::uint32_t> seen;
};

class message_box_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test runs on the off-screen display with a 1280 x 800 work area, so positions and
        // sizes can be checked against fixed numbers.
        ASSERT_TRUE(platform::select_display(platform::display_kind::offscreen));
        platform::set_offscreen_work_area({0, 0, 1280, 800});
    }
    void TearDown() override {
        // Drains whatever is left in the queue, such as a reposted WM_QUIT, so it cannot end a
        // loop in the next test.
        platform::message msg;
        while (platform::peek_message(msg)) {
        }
    }
};

enum class input { enter, space, escape, tab, shift_tab, close_command, click_last_button };

void send_input(input what) {
    // Every input is aimed at the box that is open at the moment, so send_input must run from a
    // script step while message_box is waiting for an answer.
    const platform::window_handle box = skinui::current_message_box();
    switch (what) {
        case input::enter:
            return modal_script::box_key(platform::VK_RETURN);
        case input::space:
            return modal_script::box_key(platform::VK_SPACE);
        case input::escape:
            return modal_script::box_key(platform::VK_ESCAPE);
        case input::tab:
            return modal_script::box_key(platform::VK_TAB);
        case input::shift_tab:
            // Shift is posted down before the Tab and up after it, so the box sees the Tab with
            // Shift held and moves focus backwards.
            platform::post_message(box, platform::WM_KEYDOWN, platform::VK_SHIFT, 0);
            modal_script::box_key(platform::VK_TAB);
            platform::post_message(box, platform::WM_KEYUP, platform::VK_SHIFT, 0);
            return;
        case input::close_command:
            // The close command is posted the way a window's close button would send it; the cases
            // below expect it to give the same answer as Escape.
            platform::post_message(box, platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0);
            return;
        case input::click_last_button: {
            // The buttons sit at the bottom right: 20 px from the right edge,
            // 16 px above the bottom, 88 x 30 each.
            const rect r = platform::client_rect(box);
            // Aims at the centre of the right-hand button: 20 + 44 from the right edge is half of
            // its 88 px width, and 16 + 15 from the bottom is half of its 30 px height.
            const platform::lparam at = platform::make_point_lparam(r.right - 20 - 44, r.bottom - 16 - 15);
            // Down and up are posted at one point, so the box receives a full press and release on
            // the button.
            platform::post_message(box, platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, at);
            platform::post_message(box, platform::WM_LBUTTONUP, 0, at);
            return;
        }
    }
}

// One row of the table: name labels failures, type chooses the buttons, inputs run in order, and
// expected is what message_box must return.
struct answer_case {
    const char* name;
    unsigned type;
    std::vector<input> inputs;
    int expected;
};

TEST_F(message_box_test, answers_follow_the_keys_the_mouse_and_the_close_command) {
    // Focus starts on the first button, so Return or Space answers it. Tab moves to the next
    // button and wraps, so two Tabs in OK+Cancel land on OK again, and Shift+Tab from the first
    // button lands on the last. Escape and the close command give Cancel where the box has one and
    // OK in an OK-only box. A click hits the right-hand button, which is Cancel here.
    const answer_case cases[] = {
        {"OK: Return", platform::MB_OK, {input::enter}, platform::IDOK},
        {"OK: Escape", platform::MB_OK, {input::escape}, platform::IDOK},
        {"OK: close", platform::MB_OK, {input::close_command}, platform::IDOK},
        {"OK+Cancel: Return on the first", platform::MB_OKCANCEL, {input::enter}, platform::IDOK},
        {"OK+Cancel: Escape", platform::MB_OKCANCEL, {input::escape}, platform::IDCANCEL},
        {"OK+Cancel: Tab, Return", platform::MB_OKCANCEL, {input::tab, input::enter}, platform::IDCANCEL},
        {"OK+Cancel: Tab wraps", platform::MB_OKCANCEL, {input::tab, input::tab, input::enter}, platform::IDOK},
        {"OK+Cancel: Shift+Tab", platform::MB_OKCANCEL, {input::shift_tab, input::enter}, platform::IDCANCEL},
        {"OK+Cancel: close", platform::MB_OKCANCEL, {input::close_command}, platform::IDCANCEL},
        {"OK+Cancel: click", platform::MB_OKCANCEL, {input::click_last_button}, platform::IDCANCEL},
        {"Retry+Cancel: Return", platform::MB_RETRYCANCEL, {input::enter}, platform::IDRETRY},
        {"Retry+Cancel: Space", platform::MB_RETRYCANCEL, {input::space}, platform::IDRETRY},
        {"Retry+Cancel: Tab, Space", platform::MB_RETRYCANCEL, {input::tab, input::space}, platform::IDCANCEL},
        {"Retry+Cancel: Escape", platform::MB_RETRYCANCEL, {input::escape}, platform::IDCANCEL},
        {"Retry+Cancel: click", platform::MB_RETRYCANCEL, {input::click_last_button}, platform::IDCANCEL},
    };
    for (const answer_case& c : cases) {
        owner_window owner;
        modal_script::script script;
        // Each input is queued as its own step of the script, which runs while message_box below
        // is open.
        for (input what : c.inputs) script.later([what] { send_input(what); });
        const int answer = skinui::message_box(owner.handle, L"text", L"caption", c.type);
        EXPECT_EQ(answer, c.expected) << c.name;
        // After message_box returns no box is current, so a later case cannot aim inputs at a
        // stale window.
        EXPECT_EQ(skinui::current_message_box(), 0u) << c.name;
    }
}

TEST_F(message_box_test, the_box_is_modal_owned_centred_and_titled_and_others_still_get_messages) {
    owner_window owner;
    owner_window bystander({0, 0, 50, 50});
    modal_script::script script;
    platform::window_handle box = 0;
    platform::offscreen_window_state state;
    bool owner_enabled_inside = true;
    std::wstring text;
    // Everything about the open box is captured inside the step, because the window is gone once
    // message_box returns. The Enter step is queued from inside, so it is sent only after both
    // user messages have been posted.
    script.later([&] {
        box = skinui::current_message_box();
        platform::offscreen_window_info(box, state);
        owner_enabled_inside = platform::is_window_enabled(owner.handle);
        text = skinui::message_box_text(box);
        // The bystander stays enabled and the owner is disabled, yet both posted messages must
        // still be dispatched by the box's loop.
        platform::post_message(bystander.handle, platform::WM_USER + 11, 0, 0);
        platform::post_message(owner.handle, platform::WM_USER + 12, 0, 0);
        script.later([] { send_input(input::enter); });
    });
    EXPECT_EQ(skinui::message_box(owner.handle, L"下载更新程序失败，请重试", L"温馨提示", platform::MB_RETRYCANCEL),
              platform::IDRETRY);
    // box is filled in only by the step, so a zero here means the step never ran while the box was
    // open.
    ASSERT_NE(box, 0u);
    EXPECT_EQ(state.title, L"温馨提示") << "the caption is the window's title";
    EXPECT_EQ(text, L"下载更新程序失败，请重试");
    EXPECT_EQ(state.owner, owner.handle);
    EXPECT_TRUE(state.modal);
    EXPECT_TRUE(state.visible);
    EXPECT_FALSE(owner_enabled_inside) << "the owner is disabled while the box is open";
    // After the answer the owner is enabled again and has the focus back.
    EXPECT_TRUE(platform::is_window_enabled(owner.handle));
    EXPECT_EQ(platform::get_focus(), owner.handle);
    // The centre is taken from the bounds. A 400 px wide box at left 440 gives (440 + 840) / 2 =
    // 640, the owner's centre, and the one pixel of tolerance covers odd sizes.
    const int centre_x = (state.bounds.left + state.bounds.right) / 2;
    const int centre_y = (state.bounds.top + state.bounds.bottom) / 2;
    EXPECT_NEAR(centre_x, 640, 1) << "centred over the owner";
    EXPECT_NEAR(centre_y, 400, 1);
    EXPECT_FALSE(platform::is_window(box)) << "the box goes away with its answer";
    EXPECT_NE(std::find(bystander.seen.begin(), bystander.seen.end(), platform::WM_USER + 11), bystander.seen.end())
        << "posted messages are dispatched while it is open";
    EXPECT_NE(std::find(owner.seen.begin(), owner.seen.end(), platform::WM_USER + 12), owner.seen.end());
}

TEST_F(message_box_test, the_narrow_form_reads_gbk_and_a_box_without_owner_sits_on_the_work_area) {
    modal_script::script script;
    platform::offscreen_window_state state;
    std::wstring text;
    script.later([&] {
        platform::offscreen_window_info(skinui::current_message_box(), state);
        text = skinui::message_box_text(skinui::current_message_box());
        send_input(input::escape);
    });
    // "温馨提示" and "确定" in code page 936.
    EXPECT_EQ(skinui::message_box_a(0, "\xc8\xb7\xb6\xa8", "\xce\xc2\xdc\xb0\xcc\xe1\xca\xbe", platform::MB_OKCANCEL),
              platform::IDCANCEL);
    // The narrow texts are converted from code page 936, so the title and text read back in wide
    // form match the strings in the existing comment.
    EXPECT_EQ(state.title, L"温馨提示");
    EXPECT_EQ(text, L"确定");
    // With owner 0 the box has no owner and is centred on the work area, whose centre is (640,
    // 400).
    EXPECT_EQ(state.owner, 0u);
    EXPECT_NEAR((state.bounds.left + state.bounds.right) / 2, 640, 1);
    EXPECT_NEAR((state.bounds.top + state.bounds.bottom) / 2, 400, 1);
}

// The box's height for a text, read while it is open.
int box_height_for(const std::wstring& text) {
    // The step reads the height of the open box and then answers it, so message_box below returns
    // with the height already set.
    modal_script::script script;
    int height = 0;
    script.later([&] {
        height = platform::window_rect(skinui::current_message_box()).height();
        send_input(input::enter);
    });
    skinui::message_box(0, text, L"c", platform::MB_OK);
    return height;
}

TEST_F(message_box_test, long_texts_wrap_onto_more_lines_and_line_feeds_break) {
    const int one_line = box_height_for(L"short");
    const int two_lines = box_height_for(L"short\nsecond");
    // One line's height is measured rather than assumed, so the checks below hold for any font
    // size.
    const int line = two_lines - one_line;
    EXPECT_GT(line, 10) << "a line feed adds a line";
    // CR followed by LF counts as a single break, giving the same height as one LF.
    EXPECT_EQ(box_height_for(L"short\r\nsecond"), two_lines) << "CR LF is one break";
    std::wstring cjk;
    // Eight copies of a 17-character sentence of wide characters make 136 characters with no
    // blanks, so any wrapping has to break inside them. At least three extra lines are required.
    for (int i = 0; i < 8; ++i) cjk += L"正在更新，点击确定将终止程序更新，";
    EXPECT_GE(box_height_for(cjk), one_line + 3 * line) << "wide characters wrap anywhere";
    // 400 x's form one word with no blank, so two or more extra lines mean the word was cut.
    EXPECT_GE(box_height_for(std::wstring(400, L'x')), one_line + 2 * line) << "a word longer than a line is cut";
    std::wstring words;
    // Forty copies of "word " make 200 characters that wrap at the blanks onto at least one extra
    // line.
    for (int i = 0; i < 40; ++i) words += L"word ";
    EXPECT_GE(box_height_for(words), one_line + line) << "blanks are break points";
    // 100000 characters must not make the box taller than 800, the height of the work area.
    EXPECT_LE(box_height_for(std::wstring(100000, L'y')), 800) << "a huge text is cut, not a huge window";
}

TEST_F(message_box_test, wm_quit_ends_the_box_with_no_answer_and_is_passed_on) {
    modal_script::script script;
    script.later([] { platform::post_quit_message(3); });
    // WM_QUIT posted from the step ends the box's loop with 0, which is none of the button
    // answers.
    EXPECT_EQ(skinui::message_box(0, L"t", L"c", platform::MB_OKCANCEL), 0);
    platform::message msg;
    bool quit = false;
    while (platform::peek_message(msg)) quit = quit || (msg.id == platform::WM_QUIT && msg.w == 3);
    EXPECT_TRUE(quit);
}

TEST_F(message_box_test, a_box_opened_inside_a_box_answers_first) {
    modal_script::script script;
    int inner = -1;
    // The outer step opens a second box. That box's Escape step is queued first, so the inner box
    // answers Cancel and returns before the outer step sends Enter. By then the outer box is
    // current again.
    script.later([&] {
        script.later([] { send_input(input::escape); });
        inner = skinui::message_box(0, L"inner", L"inner", platform::MB_OKCANCEL);
        send_input(input::enter);
    });
    // Enter picks Retry, the outer box's first button, which shows the current box went back to
    // the outer one after the inner one closed.
    EXPECT_EQ(skinui::message_box(0, L"outer", L"outer", platform::MB_RETRYCANCEL), platform::IDRETRY);
    EXPECT_EQ(inner, platform::IDCANCEL);
}

}  // namespace

namespace {

// Paints of the open box, read back from the off-screen display: the skin's
// caption band, body and edge, and the accent colour of the default button.
TEST_F(message_box_test, the_box_is_painted_in_the_skin_colours) {
    modal_script::script script;
    platform::offscreen_image image;
    script.later([&] {
        image = platform::offscreen_pixels(skinui::current_message_box());
        send_input(input::escape);
    });
    // The caption is empty, and the caption band is still expected at (5, 5).
    skinui::message_box(0, L"t", L"", platform::MB_OKCANCEL);
    ASSERT_GT(image.width, 0);
    // Pixels are stored row by row with width entries per row; y is widened before the multiply.
    auto at = [&](int x, int y) { return image.pixels[static_cast<std::size_t>(y) * image.width + x]; };
    EXPECT_EQ(at(0, 0), 0xFF323B50u) << "edge";
    EXPECT_EQ(at(5, 5), 0xFF232B3Cu) << "caption band";
    EXPECT_EQ(at(5, 40), 0xFF1D2332u) << "body";
    // The first button: 88 x 30, left of the second, 16 px above the bottom.
    const int first_left = image.width - 20 - 88 - 10 - 88;
    // Five pixels inside the first button's left and bottom edges.
    EXPECT_EQ(at(first_left + 5, image.height - 16 - 5), 0xFF14B9D6u) << "the default button's accent";
    // Five pixels inside the second button's right and bottom edges.
    EXPECT_EQ(at(image.width - 20 - 5, image.height - 16 - 5), 0xFF2B3345u) << "the other button";
}

}  // namespace

namespace {

// A box over a window at 200 % is drawn at 200 % too: twice the size, the
// edge two pixels wide, and its buttons where they are drawn.
TEST_F(message_box_test, the_box_takes_its_owners_scale) {
    // A box with no owner at the display's default scale, used as the reference size.
    platform::offscreen_image small;
    {
        modal_script::script script;
        script.later([&] {
            small = platform::offscreen_pixels(skinui::current_message_box());
            send_input(input::escape);
        });
        skinui::message_box(0, L"t", L"", platform::MB_OKCANCEL);
    }
    // The owner is created at 192 dpi, and the display returns to 96 right after, so only the
    // owner carries the larger scale and the box has to take it from the owner.
    platform::set_offscreen_dpi(192);
    owner_window owner;
    platform::set_offscreen_dpi(96);
    platform::offscreen_image large;
    modal_script::script script;
    script.later([&] {
        large = platform::offscreen_pixels(skinui::current_message_box());
        // Cancel, 20 x 2 px from the right and 16 x 2 px from the bottom.
        const platform::window_handle box = skinui::current_message_box();
        const rect r = platform::client_rect(box);
        // At twice the scale the margins double to 40 and 32 px and the button measures 176 x 60,
        // so taking off another 88 and 30 lands on its centre.
        const platform::lparam at = platform::make_point_lparam(r.right - 40 - 88, r.bottom - 32 - 30);
        platform::post_message(box, platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, at);
        platform::post_message(box, platform::WM_LBUTTONUP, 0, at);
    });
    EXPECT_EQ(skinui::message_box(owner.handle, L"t", L"", platform::MB_OKCANCEL), platform::IDCANCEL);
    ASSERT_GT(small.width, 0);
    // The width doubles exactly, and the height may differ from double by up to 4 pixels.
    EXPECT_EQ(large.width, 2 * small.width);
    EXPECT_NEAR(large.height, 2 * small.height, 4);
    auto at = [&](int x, int y) { return large.pixels[static_cast<std::size_t>(y) * large.width + x]; };
    // Pixel (1, 1) is still edge because the edge is now two pixels wide, and (2, 2) is the first
    // pixel of the band.
    EXPECT_EQ(at(1, 1), 0xFF323B50u) << "the edge, two pixels wide";
    EXPECT_EQ(at(2, 2), 0xFF232B3Cu) << "caption band";
    // The band ends at row 59 and the body begins at row 60, twice a 30-row band at the default
    // scale.
    EXPECT_EQ(at(10, 59), 0xFF232B3Cu) << "the band's last row";
    EXPECT_EQ(at(10, 60), 0xFF1D2332u) << "body";
}

}  // namespace
