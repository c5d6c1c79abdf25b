// Tests of our windows as real Win32 windows (under Wine on a private X
// display): creation and binding, geometry without a frame, show states,
// painting through the DIB section, owners, monitors and regions.
// The platform's names first; windows.h then defines the same names as macros.
// clang-format off
#include "platform/window.h"
#include "platform/window_backend.h"
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "win32_test_support.h"

namespace {

// One message as the handler received it, kept in arrival order so tests can check the first one
// and count the others.
struct seen_message {
    UINT id;
    platform::wparam w;
    platform::lparam l;
};

// Records what it is sent; paints a solid colour over what it is asked to
// paint; answers WM_GETMINMAXINFO with a fixed maximised placement.
class test_window : public platform::message_handler {
public:
    // Records every message before answering it. A paint fills the whole client with colour but
    // presents only the update area it took. A hit test measures y from the window's top: HIWORD
    // goes through int16_t, so screen positions above zero stay negative. With top 100, y 110
    // gives 10 < 28, which is HTCAPTION, while y 150 gives HTNOWHERE (zero), where the test then
    // expects the system's HTCLIENT.
    platform::lresult handle_message(platform::window_handle window, std::uint32_t id, platform::wparam w,
                                     platform::lparam l) override {
        messages.push_back({id, w, l});
        if (id == WM_PAINT) {
            painted = platform::take_update_rect(window);
            const platform::rect client = platform::client_rect(window);
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(client.width()) * client.height(), colour);
            platform::present(window, pixels.data(), client.width(), client.height(), client.width() * 4, painted);
        }
        if (id == WM_NCHITTEST) {
            const platform::rect bounds = platform::window_rect(window);
            const int y = static_cast<std::int16_t>(HIWORD(l)) - bounds.top;
            return y < caption_height ? HTCAPTION : HTNOWHERE;
        }
        // Any id from WM_USER up returns twice its wparam, so WM_USER + 5 with 21 answers 42.
        // WM_GETMINMAXINFO lies below WM_USER, so it still reaches the next check.
        if (id >= WM_USER) return static_cast<platform::lresult>(w) * 2;
        // Position 10,20 and size 500 x 400 are what make the maximised window read back as {10,
        // 20, 510, 420}.
        if (id == WM_GETMINMAXINFO) {
            auto* info = reinterpret_cast<platform::minmax_info*>(l);
            info->max_position = {10, 20};
            info->max_size = {500, 400};
        }
        return 0;
    }
    std::size_t count(UINT id) const {
        std::size_t n = 0;
        for (const seen_message& m : messages) n += m.id == id ? 1 : 0;
        return n;
    }
    std::vector<seen_message> messages;
    platform::rect painted;
    std::uint32_t colour = 0xFF3366CC;  // premultiplied BGRA: red 0x33, green 0x66, blue 0xCC
    // Height in pixels of the band, from the window's top, that the hit test reports as caption.
    int caption_height = 28;
};

// SetUp switches the platform to the win32 display; TearDown destroys every window it made and
// switches back to the offscreen display.
class win32_window_test : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::select_display(platform::display_kind::win32)); }
    void TearDown() override {
        // Destroyed before the display switch, while the win32 backend that made them is still
        // selected.
        for (platform::window_handle w : made_) platform::destroy_window(w);
        platform::select_display(platform::display_kind::offscreen);
    }
    // Fills the fixture's single params_ and creates the window. WM_NCCREATE receives params_'s
    // own address, and each call overwrites it, so only the last window's parameters can be read
    // back. A failed create is not recorded.
    platform::window_handle make(test_window& handler, const std::wstring& class_name, platform::rect bounds,
                                 platform::window_handle owner = 0, std::uint32_t class_style = 0) {
        params_.class_name = class_name;
        params_.title = L"\u81EA\u52A8\u66F4\u65B0";
        params_.owner = owner;
        params_.bounds = bounds;
        params_.class_style = class_style;
        // WS_CAPTION is asked for, yet the first test expects the client to equal the whole
        // window: the system draws no frame.
        params_.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        const platform::window_handle w = platform::create_window(params_, &handler);
        if (w != 0) made_.push_back(w);
        return w;
    }
    // Handles whatever is queued until the condition holds (at most 5 s).
    static bool pump_until(const std::function<bool()>& condition) {
        // Each try drains every queued message before testing the condition, so the state the
        // condition reads is current.
        return win32_test::eventually(
            [&] {
                platform::message msg;
                while (platform::peek_message(msg)) platform::dispatch_message(msg);
                return condition();
            },
            std::chrono::seconds(5));
    }
    // Reads the screen through the window's DC. COLORREF is red-green-blue, so the handler's BGRA
    // 0xFF3366CC reads as RGB(0x33, 0x66, 0xCC).
    static COLORREF pixel_at(platform::window_handle window, int x, int y) {
        HDC dc = ::GetDC(reinterpret_cast<HWND>(window));
        const COLORREF value = ::GetPixel(dc, x, y);
        ::ReleaseDC(reinterpret_cast<HWND>(window), dc);
        return value;
    }

    // Handlers live in the fixture, so that they outlive the windows that
    // TearDown destroys.
    test_window& new_handler() { return handlers_.emplace_back(); }

    platform::window_params params_;
    // A deque, because emplace_back never moves earlier elements. The references tests hold and
    // the handler pointers given to windows stay valid as more handlers are added.
    std::deque<test_window> handlers_;
    std::vector<platform::window_handle> made_;
};

TEST_F(win32_window_test, creation_binds_the_handler_and_gives_a_frameless_client) {
    test_window& handler = new_handler();
    const platform::rect bounds{100, 120, 400, 320};
    const platform::window_handle w = make(handler, L"TamsaTestHint", bounds);
    // Bounds 100,120 to 400,320 make 300 x 200, which must all be client.
    ASSERT_NE(w, 0u);
    ASSERT_GE(handler.messages.size(), 2u);
    // WM_NCCREATE comes first, carrying the parameters given to create_window.
    EXPECT_EQ(handler.messages[0].id, static_cast<UINT>(WM_NCCREATE));
    EXPECT_EQ(handler.messages[0].l, reinterpret_cast<platform::lparam>(&params_)) << "the caller's parameters";
    EXPECT_EQ(handler.count(WM_CREATE), 1u);
    EXPECT_TRUE(platform::is_registered_window(w));
    EXPECT_TRUE(platform::is_window(w));
    EXPECT_FALSE(platform::is_window_visible(w)) << "made hidden";
    EXPECT_EQ(platform::window_rect(w), bounds);
    EXPECT_EQ(platform::client_rect(w), (platform::rect{0, 0, 300, 200})) << "no caption or border of the system";
    // As given, with the bit that the system sets on every top-level window.
    EXPECT_EQ(platform::window_style(w), params_.style | WS_CLIPSIBLINGS) << "the style reads back as given";
    EXPECT_EQ(platform::window_text(w), params_.title);
    EXPECT_EQ(platform::owner_of(w), 0u);
    platform::set_window_text(w, L"title 2");
    EXPECT_EQ(platform::window_text(w), L"title 2");
}

TEST_F(win32_window_test, windows_of_one_class_share_it_and_keep_its_style) {
    test_window& first = new_handler();
    test_window& second = new_handler();
    const platform::window_handle a = make(first, L"TamsaTestShared", {0, 0, 50, 50}, 0, CS_DBLCLKS);
    const platform::window_handle b = make(second, L"TamsaTestShared", {60, 0, 110, 50}, 0, CS_DBLCLKS);
    ASSERT_NE(a, 0u);
    // The second window's class name is already registered, so creating it must reuse the class,
    // not fail.
    ASSERT_NE(b, 0u) << "a second window of the class reuses it";
    // The class style read through the first window keeps CS_DBLCLKS.
    EXPECT_NE(::GetClassLongW(reinterpret_cast<HWND>(a), GCL_STYLE) & CS_DBLCLKS, 0u);
    EXPECT_NE(first.count(WM_CREATE), 0u);
    EXPECT_NE(second.count(WM_CREATE), 0u);
}

TEST_F(win32_window_test, show_states_minimise_restore_and_maximise_to_the_answered_placement) {
    test_window& handler = new_handler();
    const platform::rect bounds{100, 100, 300, 250};
    const platform::window_handle w = make(handler, L"TamsaTestStates", bounds);
    platform::show_window(w, SW_SHOWNORMAL);
    EXPECT_TRUE(platform::is_window_visible(w));
    platform::minimize_window(w);
    EXPECT_TRUE(pump_until([&] { return platform::is_minimized(w); }));
    platform::show_window(w, SW_RESTORE);
    EXPECT_TRUE(pump_until([&] { return !platform::is_minimized(w); }));
    // Restoring must give back the bounds the window was created with.
    EXPECT_EQ(platform::window_rect(w), bounds);
    platform::show_window(w, SW_MAXIMIZE);
    EXPECT_TRUE(pump_until([&] { return platform::is_maximized(w); }));
    EXPECT_EQ(platform::window_rect(w), (platform::rect{10, 20, 510, 420})) << "WM_GETMINMAXINFO's answer";
    EXPECT_NE(handler.count(WM_GETMINMAXINFO), 0u);
    platform::show_window(w, SW_HIDE);
    EXPECT_FALSE(platform::is_window_visible(w));
}

TEST_F(win32_window_test, move_reports_the_new_size) {
    test_window& handler = new_handler();
    const platform::window_handle w = make(handler, L"TamsaTestMove", {0, 0, 100, 100});
    // Cleared so that only the messages sent by the move are searched.
    handler.messages.clear();
    // The arguments are x, y, width and height: 30,40 with 250 x 120 gives the rect {30, 40, 280,
    // 160}.
    platform::move_window(w, 30, 40, 250, 120);
    EXPECT_EQ(platform::window_rect(w), (platform::rect{30, 40, 280, 160}));
    bool sized = false;
    for (const seen_message& m : handler.messages) {
        // WM_SIZE carries the client width in the low word of lparam and the height in the high
        // word.
        sized = sized || (m.id == WM_SIZE && LOWORD(m.l) == 250 && HIWORD(m.l) == 120);
    }
    EXPECT_TRUE(sized) << "WM_SIZE with 250 x 120";
}

TEST_F(win32_window_test, invalidated_area_is_painted_through_the_dib_section) {
    test_window& handler = new_handler();
    const platform::window_handle w = make(handler, L"TamsaTestPaint", {50, 50, 250, 150});
    platform::show_window(w, SW_SHOWNORMAL);
    ASSERT_TRUE(pump_until([&] { return handler.count(WM_PAINT) > 0; })) << "the first paint";
    EXPECT_EQ(pixel_at(w, 20, 20), RGB(0x33, 0x66, 0xCC));
    // The client is 200 x 100, so 199,99 is its last pixel.
    EXPECT_EQ(pixel_at(w, 199, 99), RGB(0x33, 0x66, 0xCC)) << "the last pixel of the client";

    handler.colour = 0xFF00FF00;  // green
    // The count is taken before invalidating, so the wait below is for a new paint and not the
    // first one.
    const std::size_t paints = handler.count(WM_PAINT);
    const platform::rect area{10, 10, 40, 30};
    platform::invalidate_rect(w, &area);
    ASSERT_TRUE(pump_until([&] { return handler.count(WM_PAINT) > paints; }));
    // The handler stored the update area it took during the paint.
    EXPECT_EQ(handler.painted, area) << "the update area is what was invalidated";
    EXPECT_EQ(pixel_at(w, 20, 20), RGB(0, 0xFF, 0)) << "inside the area";
    // The point 100,50 lies outside {10, 10, 40, 30} and keeps the first colour.
    EXPECT_EQ(pixel_at(w, 100, 50), RGB(0x33, 0x66, 0xCC)) << "outside the area nothing changed";
    EXPECT_EQ(platform::take_update_rect(w), platform::rect{}) << "taken by the paint";
}

TEST_F(win32_window_test, owner_enable_and_close_keep_win32_meanings) {
    test_window& owner_handler = new_handler();
    test_window& owned_handler = new_handler();
    const platform::window_handle owner = make(owner_handler, L"TamsaTestOwner", {0, 0, 300, 300});
    const platform::window_handle owned = make(owned_handler, L"TamsaTestOwned", {50, 50, 150, 150}, owner);
    EXPECT_EQ(platform::owner_of(owned), owner);
    platform::enable_window(owner, false);
    EXPECT_FALSE(platform::is_window_enabled(owner));
    platform::enable_window(owner, true);
    EXPECT_TRUE(platform::is_window_enabled(owner));
    // The system's close never destroys our window: the handler decides.
    EXPECT_TRUE(platform::post_message(owned, WM_CLOSE, 0, 0));
    ASSERT_TRUE(pump_until([&] { return owned_handler.count(WM_CLOSE) > 0; }));
    EXPECT_TRUE(platform::is_window(owned));
    platform::destroy_window(owned);
    // The owned window was the last one made. Removing it keeps TearDown from destroying it a
    // second time.
    made_.pop_back();
    EXPECT_EQ(owned_handler.count(WM_NCDESTROY), 1u);
    EXPECT_FALSE(platform::is_window(owned));
    EXPECT_FALSE(platform::is_registered_window(owned));
}

TEST_F(win32_window_test, the_handler_answers_and_the_system_fills_in_where_it_does_not) {
    test_window& handler = new_handler();
    const platform::window_handle w = make(handler, L"TamsaTestAnswers", {100, 100, 300, 200});
    HWND hwnd = reinterpret_cast<HWND>(w);
    EXPECT_EQ(::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(150, 110)), HTCAPTION) << "the caption band";
    EXPECT_EQ(::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(150, 150)), HTCLIENT) << "the system's answer";
    EXPECT_EQ(::SendMessageW(hwnd, WM_USER + 5, 21, 0), 42) << "the handler's result comes back";
    // The handler returns 0 for WM_ERASEBKGND, yet 1 comes back.
    EXPECT_EQ(::SendMessageW(hwnd, WM_ERASEBKGND, 0, 0), 1) << "the toolkit paints every pixel";
    handler.messages.clear();
    ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(handler.count(WM_SYSCOMMAND), 1u);
    EXPECT_EQ(handler.count(WM_CLOSE), 0u) << "the handler decides what the system close does";
    EXPECT_TRUE(platform::is_window(w));
    platform::set_cursor(platform::cursor_kind::hand);
    EXPECT_EQ(platform::current_cursor(), platform::cursor_kind::hand);
    // Set back to the arrow so the hand cursor does not carry into later tests.
    platform::set_cursor(platform::cursor_kind::arrow);
}

TEST_F(win32_window_test, monitor_and_work_area_are_the_screens) {
    test_window& handler = new_handler();
    const platform::window_handle w = make(handler, L"TamsaTestMonitor", {10, 10, 60, 60});
    // The expected monitor is the primary screen's full size from the system metrics.
    const platform::rect screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    EXPECT_EQ(platform::monitor_rect_near(w), screen);
    const platform::rect work = platform::work_area_near(w);
    EXPECT_FALSE(work.empty());
    // The intersection equals the work area only if the work area lies wholly inside the screen.
    EXPECT_EQ(platform::intersect_rect(work, screen), work) << "the work area lies on the monitor";
}

TEST_F(win32_window_test, round_corners_clip_the_window_until_removed) {
    test_window& handler = new_handler();
    const platform::window_handle w = make(handler, L"TamsaTestRound", {0, 0, 200, 100});
    HWND hwnd = reinterpret_cast<HWND>(w);
    platform::set_window_round_corners(w, {20, 20});
    // An empty region for GetWindowRgn to copy the window's region into; GetWindowRgn returns
    // ERROR when the window has none.
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(hwnd, region), ERROR);
    EXPECT_FALSE(::PtInRegion(region, 0, 0)) << "the corner is cut";
    EXPECT_TRUE(::PtInRegion(region, 100, 50));
    EXPECT_TRUE(::PtInRegion(region, 199, 50)) << "the whole width is kept";
    platform::set_window_round_corners(w, {0, 0});
    // Corners of 0 x 0 must remove the region, not leave a plain rectangle.
    EXPECT_EQ(::GetWindowRgn(hwnd, region), ERROR) << "no region any more";
    ::DeleteObject(region);
}

}  // namespace
