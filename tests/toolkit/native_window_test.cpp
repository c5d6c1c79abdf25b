// The native window wrapper on the off-screen display: binding through the
// window procedure, class registration, centring, and the modal loop with
// its owner, nested loops, WM_QUIT and WM_CLOSE.
#include "toolkit/native_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/offscreen/offscreen_display.h"
#include "platform/window.h"
#include "tests/support/print.h"
#include "tests/toolkit/modal_script.h"

namespace {

using platform::rect;

// A native_window subclass that records every message id it handles and the handle it holds at
// WM_NCCREATE and in on_final_message. Its class name and class style come from the constructor,
// so tests can share a class or vary it.
class probe_window : public skinui::native_window {
public:
    explicit probe_window(std::wstring class_name = L"ProbeWnd", std::uint32_t style = 0)
        : class_name_(std::move(class_name)), style_(style) {}
    std::wstring window_class_name() const override { return class_name_; }
    std::uint32_t class_style() const override { return style_; }
    // The id is recorded before the base handling runs, so the default behaviour still applies
    // unless the close is declined.
    platform::lresult handle_message(std::uint32_t id, platform::wparam w, platform::lparam l) override {
        seen.push_back(id);
        if (id == platform::WM_NCCREATE) handle_at_nccreate = handle();
        // Returning 0 without calling the base leaves the window open.
        if (id == platform::WM_CLOSE && keep_open_on_close) return 0;  // a close the window declines
        return native_window::handle_message(id, w, l);
    }
    // Keeps the handle passed in when the object is separated from its window.
    void on_final_message(platform::window_handle window) override { final_handle = window; }

    std::vector<std::uint32_t> seen;
    platform::window_handle handle_at_nccreate = 0;
    platform::window_handle final_handle = 0;
    bool keep_open_on_close = false;

private:
    std::wstring class_name_;
    std::uint32_t style_;
};

class native_window_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::select_display(platform::display_kind::offscreen));
        platform::set_offscreen_work_area({0, 0, 1280, 800});
    }
    void TearDown() override {
        // Destroys every window make() recorded that the test did not take back out of made_. The
        // work area is restored because the centring test sets other monitors.
        for (platform::window_handle w : made_) platform::destroy_window(w);
        platform::set_offscreen_work_area({0, 0, 1280, 800});
        platform::message msg;
        while (platform::peek_message(msg)) {
        }
    }
    // Creates the window at rect at with the given owner. Only non-zero handles are recorded for
    // TearDown, so a failed create leaves nothing to clean up.
    platform::window_handle make(probe_window& window, platform::window_handle owner = 0, rect at = {0, 0, 200, 100}) {
        const platform::window_handle h =
            window.create(owner, L"probe", 0, 0, at.left, at.top, at.width(), at.height());
        if (h != 0) made_.push_back(h);
        return h;
    }
    // Drains the queue and returns true with the wParam of the first WM_QUIT found. Messages taken
    // off before it are dropped, not dispatched.
    static bool queued_quit(int& code) {
        platform::message msg;
        while (platform::peek_message(msg)) {
            if (msg.id == platform::WM_QUIT) {
                code = static_cast<int>(msg.w);
                return true;
            }
        }
        return false;
    }
    std::vector<platform::window_handle> made_;
};

TEST_F(native_window_test, the_window_procedure_binds_the_object_from_nccreate_to_ncdestroy) {
    probe_window window(L"ProbeWnd", platform::CS_DBLCLKS);
    const platform::window_handle h = make(window);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(window.handle(), h);
    // handle() already equals h when the object sees WM_NCCREATE, so handlers can use it from the
    // very first message.
    EXPECT_EQ(window.handle_at_nccreate, h) << "the handle is stored before the object sees WM_NCCREATE";
    ASSERT_GE(window.seen.size(), 2u);
    EXPECT_EQ(window.seen[0], platform::WM_NCCREATE);
    EXPECT_EQ(window.seen[1], platform::WM_CREATE);
    platform::offscreen_window_state state;
    ASSERT_TRUE(platform::offscreen_window_info(h, state));
    // The style returned by class_style() is the one the class was registered with.
    EXPECT_EQ(state.class_style, platform::CS_DBLCLKS);
    EXPECT_EQ(state.bounds, (rect{0, 0, 200, 100}));

    // The sent message is handled before send_message returns, and the posted one only when
    // dispatched below. So the last two ids recorded are the sent one, then the posted one.
    window.send_message(platform::WM_USER + 1);
    EXPECT_TRUE(window.post_message(platform::WM_USER + 2));
    platform::message msg;
    ASSERT_TRUE(platform::peek_message(msg));
    platform::dispatch_message(msg);
    EXPECT_EQ(window.seen[window.seen.size() - 2], platform::WM_USER + 1);
    EXPECT_EQ(window.seen.back(), platform::WM_USER + 2);

    platform::destroy_window(h);
    EXPECT_EQ(window.seen.back(), platform::WM_DESTROY) << "WM_NCDESTROY goes to the previous procedure only";
    // Destroying the window hands h to on_final_message and resets handle() to 0.
    EXPECT_EQ(window.final_handle, h);
    EXPECT_EQ(window.handle(), 0u);
    const std::size_t count = window.seen.size();
    // A send to the dead handle must not reach the object, so the count stays the same.
    platform::send_message(h, platform::WM_USER + 3, 0, 0);
    EXPECT_EQ(window.seen.size(), count) << "nothing reaches the object after the window is gone";
}

TEST_F(native_window_test, a_second_window_of_a_class_reuses_it_and_a_nameless_class_fails) {
    probe_window first(L"SharedProbeWnd");
    probe_window second(L"SharedProbeWnd");
    EXPECT_NE(make(first), 0u);
    // The second window of the same class is created from the already registered class, and its
    // messages reach its own object, not the first.
    EXPECT_TRUE(skinui::is_window_class_registered(L"SharedProbeWnd"));
    const platform::window_handle h = make(second);
    ASSERT_NE(h, 0u);
    second.send_message(platform::WM_USER + 5);
    EXPECT_EQ(second.seen.back(), platform::WM_USER + 5);
    EXPECT_TRUE(first.seen.empty() || first.seen.back() != platform::WM_USER + 5);

    // An empty class name makes create return 0 and leaves handle() at 0.
    probe_window nameless(L"");
    EXPECT_EQ(make(nameless), 0u);
    EXPECT_EQ(nameless.handle(), 0u);
}

TEST_F(native_window_test, an_object_deleted_before_its_window_no_longer_gets_messages) {
    platform::window_handle h = 0;
    {
        probe_window window;
        h = make(window);
        ASSERT_NE(h, 0u);
    }
    // The window outlives its object; this must not reach freed memory.
    EXPECT_EQ(platform::send_message(h, platform::WM_USER + 4, 0, 0), 0);
    EXPECT_TRUE(platform::is_window(h));
}

// One row of the centring table: the monitor and work area, an optional owner rect that may be
// minimised, the window size, and the expected top-left corner.
struct centre_case {
    const char* name;
    rect monitor;
    rect work;
    bool with_owner;
    rect owner;
    bool owner_minimised;
    int width;
    int height;
    platform::point expected;
};

TEST_F(native_window_test, center_window_places_over_the_owner_or_on_the_work_area_and_inside_it) {
    const rect screen{0, 0, 1280, 800};
    // The window is centred over the owner, or over the work area when there is no owner or it is
    // minimised, then pushed back inside the work area. The owner 100..500 x 100..400 has centre
    // (300, 250), which gives (200, 200). Work area 0..1280 x 30..800 has centre (640, 415), which
    // gives (540, 365). For odd sizes, 101 / 2 - 51 / 2 = 50 - 25 = 25. For owner -101..0, -101 /
    // 2 truncates to -50, so the left edge is -50 - 25 = -75.
    const centre_case cases[] = {
        {"over the owner", screen, screen, true, {100, 100, 500, 400}, false, 200, 100, {200, 200}},
        {"owner minimised: work area", screen, screen, true, {100, 100, 500, 400}, true, 200, 100, {540, 350}},
        {"no owner: work area", screen, screen, false, {}, false, 200, 100, {540, 350}},
        {"work area below a panel", screen, {0, 30, 1280, 800}, false, {}, false, 200, 100, {540, 365}},
        {"owner near the bottom right", screen, screen, true, {1200, 700, 1400, 900}, false, 200, 100, {1080, 700}},
        {"owner above the top left", screen, screen, true, {-300, -200, -100, 0}, false, 200, 100, {0, 0}},
        {"larger than the work area", screen, screen, false, {}, false, 1500, 900, {0, 0}},
        {"odd sizes truncate", screen, screen, true, {0, 0, 101, 101}, false, 51, 51, {25, 25}},
        {"negative centre truncates toward zero",
         {-1280, 0, 0, 800},
         {-1280, 0, 0, 800},
         true,
         {-101, 0, 0, 101},
         false,
         51,
         51,
         {-75, 25}},
    };
    for (const centre_case& c : cases) {
        // The monitor and work area are set for each case, and TearDown restores the work area.
        platform::set_offscreen_monitor(c.monitor, c.work);
        probe_window owner(L"OwnerProbeWnd");
        probe_window window;
        platform::window_handle owner_handle = 0;
        if (c.with_owner) {
            owner_handle = make(owner, 0, c.owner);
            if (c.owner_minimised) platform::show_window(owner_handle, platform::SW_MINIMIZE);
        }
        // The window starts at (300, 300), so every expected position requires a real move.
        const platform::window_handle h = make(window, owner_handle, {300, 300, 300 + c.width, 300 + c.height});
        window.center_window();
        const rect got = platform::window_rect(h);
        EXPECT_EQ(got, (rect{c.expected.x, c.expected.y, c.expected.x + c.width, c.expected.y + c.height})) << c.name;
    }
}

TEST_F(native_window_test, show_modal_disables_the_owner_while_it_runs_and_reposts_wm_quit) {
    probe_window owner(L"OwnerProbeWnd");
    probe_window window;
    const platform::window_handle owner_handle = make(owner);
    const platform::window_handle h = make(window, owner_handle);
    modal_script::script script;
    bool owner_enabled_inside = true;
    bool visible_inside = false;
    // The step runs inside the modal loop: it records the owner's enabled state and the window's
    // visibility there, then ends the loop with WM_QUIT code 7.
    script.then([&] {
        owner_enabled_inside = platform::is_window_enabled(owner_handle);
        visible_inside = platform::is_window_visible(h);
        platform::post_quit_message(7);
    });
    // A loop ended by WM_QUIT returns 0.
    EXPECT_EQ(window.show_modal(), 0u);
    platform::offscreen_window_state state;
    ASSERT_TRUE(platform::offscreen_window_info(h, state));
    EXPECT_TRUE(state.modal) << "marked as a modal dialog of its owner";
    EXPECT_FALSE(owner_enabled_inside);
    EXPECT_TRUE(visible_inside);
    EXPECT_TRUE(platform::is_window_enabled(owner_handle));
    EXPECT_EQ(platform::get_focus(), owner_handle);
    EXPECT_TRUE(platform::is_window_visible(h)) << "the loop's end neither hides nor destroys the window";
    int code = -1;
    // The loop takes WM_QUIT off the queue to end, and it must post it again with the same code so
    // enclosing loops end as well.
    ASSERT_TRUE(queued_quit(code)) << "WM_QUIT is posted again for the enclosing loops";
    EXPECT_EQ(code, 7);
}

TEST_F(native_window_test, a_nested_loop_ending_on_wm_quit_ends_the_outer_one_too) {
    probe_window outer;
    probe_window inner;
    make(outer);
    make(inner);
    modal_script::script script;
    std::vector<std::string> order;
    // The inner loop starts from the outer loop's step, and the quit step queued inside it runs in
    // the inner loop. The reposted quit then ends the outer loop, which gives the order below, and
    // one quit is still queued at the end.
    script.then([&] {
        script.then([&] { platform::post_quit_message(0); });
        order.push_back("inner starts");
        inner.show_modal();
        order.push_back("inner ended");
    });
    outer.show_modal();
    order.push_back("outer ended");
    EXPECT_EQ(order, (std::vector<std::string>{"inner starts", "inner ended", "outer ended"}));
    int code = -1;
    EXPECT_TRUE(queued_quit(code));
}

TEST_F(native_window_test, wm_close_gives_the_result_and_ends_the_loop_with_the_window) {
    probe_window owner(L"OwnerProbeWnd");
    probe_window window;
    const platform::window_handle owner_handle = make(owner);
    const platform::window_handle h = make(window, owner_handle);
    // The loop's WM_CLOSE destroys this window, so TearDown must not destroy it again.
    made_.pop_back();  // closed by the loop
    // Posted before show_modal, and its wParam 5 comes back as the loop's result.
    window.post_message(platform::WM_CLOSE, 5, 0);
    EXPECT_EQ(window.show_modal(), 5u);
    EXPECT_FALSE(platform::is_window(h)) << "the default handling of WM_CLOSE destroys the window";
    EXPECT_TRUE(platform::is_window_enabled(owner_handle));
    EXPECT_EQ(platform::get_focus(), owner_handle);
    int code = -1;
    // A loop that ended with the window's destruction posts no WM_QUIT.
    EXPECT_FALSE(queued_quit(code)) << "no WM_QUIT when the loop ended with the window";
}

// A window that declines its close (a stop the user answers No) stays
// modal: its owner must not take input while it is still up.
TEST_F(native_window_test, a_declined_close_keeps_the_owner_disabled) {
    probe_window owner(L"OwnerProbeWnd");
    probe_window window;
    // The window returns 0 to WM_CLOSE without destroying itself.
    window.keep_open_on_close = true;
    const platform::window_handle owner_handle = make(owner);
    const platform::window_handle h = make(window, owner_handle);
    modal_script::script script;
    bool owner_enabled_after_close = true;
    script.then([&] {
        window.post_message(platform::WM_CLOSE, 5, 0);
        // Queued from inside the first step, so it runs later in the same loop: it reads the
        // owner's state after the close was declined, then ends the loop with a quit.
        script.then([&] {
            owner_enabled_after_close = platform::is_window_enabled(owner_handle);
            platform::post_quit_message(0);
        });
    });
    window.show_modal();
    // The window survives the declined close.
    EXPECT_TRUE(platform::is_window(h));
    EXPECT_FALSE(owner_enabled_after_close) << "the owner was enabled while its modal window stayed up";
    EXPECT_TRUE(platform::is_window_enabled(owner_handle)) << "the loop's end enables the owner";
}

TEST_F(native_window_test, system_commands_minimise_maximise_restore_and_close_by_default) {
    probe_window window;
    const platform::window_handle h = make(window, 0, {10, 10, 210, 110});
    // SC_CLOSE below destroys the window, so it is taken out of TearDown's list.
    made_.pop_back();
    platform::show_window(h, platform::SW_SHOWNORMAL);
    window.send_message(platform::WM_SYSCOMMAND, platform::SC_MAXIMIZE);
    EXPECT_TRUE(platform::is_maximized(h));
    // Maximising fills the 1280 x 800 work area, and restoring brings back the original 10, 10,
    // 210, 110 bounds.
    EXPECT_EQ(platform::window_rect(h), (rect{0, 0, 1280, 800}));
    window.send_message(platform::WM_SYSCOMMAND, platform::SC_RESTORE);
    EXPECT_FALSE(platform::is_maximized(h));
    EXPECT_EQ(platform::window_rect(h), (rect{10, 10, 210, 110}));
    window.send_message(platform::WM_SYSCOMMAND, platform::SC_MINIMIZE);
    EXPECT_TRUE(platform::is_minimized(h));
    window.send_message(platform::WM_SYSCOMMAND, platform::SC_CLOSE);
    // By default SC_CLOSE ends with the window destroyed.
    EXPECT_FALSE(platform::is_window(h));
}

}  // namespace
