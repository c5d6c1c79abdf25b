// The window base on the off-screen display: creation and skin sources,
// the caption band's hit test, activation, the system close command,
// minimum and maximum info, maximising, round corners, and the error box
// with exit code 1 when a layout cannot be built.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/text_utils.h"
#include "platform/text.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/window_test_support.h"
#include "toolkit/message_box.h"

namespace {

using namespace window_test;
using platform::rect;

// A layout with a link and buttons in its caption band, the maximise and
// restore buttons, limits and round corners; held as resource "xml" 31.
const char TEST_LAYOUT[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Window size=\"300,200\" caption=\"0,0,0,40\" mininfo=\"200,100\" maxinfo=\"900,700\" roundcorner=\"6,6\">"
    "<VerticalLayout name=\"root\"><HorizontalLayout height=\"40\">"
    "<Label text=\"t\" width=\"50\"/><Text name=\"link\" text=\"{a}x{/a}\" showhtml=\"true\" width=\"50\"/>"
    "<Control/><Button name=\"maxbtn\" width=\"20\"/><Button name=\"restorebtn\" width=\"20\" visible=\"false\"/>"
    "</HorizontalLayout><Control/></VerticalLayout></Window>";
// The xml_resource dialogs pass this id as their skin file text, std::to_wstring(31), and
// test_resources answers that pair with TEST_LAYOUT.
constexpr int TEST_LAYOUT_ID = 31;
// The missing-archive test expects no ZIPRES entry under this id and looks for "ZIPRES 201" in the
// log line.
constexpr int MISSING_ARCHIVE_ID = 201;

// Resource lookup that SetUp installs into the paint manager. It answers type "xml" with id 31
// from the embedded TEST_LAYOUT and hands every other type and id to find_resource. The length
// drops one byte so that the literal's terminating zero is not part of the layout.
std::span<const std::uint8_t> test_resources(std::string_view type, int id) {
    if (type == "xml" && id == TEST_LAYOUT_ID) {
        return {reinterpret_cast<const std::uint8_t*>(TEST_LAYOUT), sizeof TEST_LAYOUT - 1};
    }
    return find_resource(type, id);
}

// A dlg_base whose skin source, file, resource id, folder and zip name are fixed at construction,
// so one class drives every loading path. It counts init_window calls, which lets a test tell
// whether a layout was built.
class test_dialog final : public dlg_base {
public:
    test_dialog(skin_source source, std::wstring file, string_or_id id = {}, std::wstring folder = L"",
                std::wstring zip = L"")
        : source_(source),
          file_(std::move(file)),
          id_(std::move(id)),
          folder_(std::move(folder)),
          zip_(std::move(zip)) {}
    std::wstring window_class_name() const override { return L"TestDialogWnd"; }
    std::wstring skin_file() const override { return file_; }
    std::wstring skin_folder() const override { return folder_; }
    skin_source skin_source_type() const override { return source_; }
    string_or_id resource_id() const override { return id_; }
    std::wstring zip_file_name() const override { return zip_; }
    void init_window() override { ++inits; }

    // Creates the window with the run's style 0x10CF0000, the value the first test expects
    // rewritten once the skin loads, and returns handle() afterwards.
    platform::window_handle make(platform::window_handle owner = 0) {
        create(owner, L"test", 0x10CF0000, 0);
        return handle();
    }
    // 1 after a layout was built and init_window ran; the missing-archive case expects 0.
    int inits = 0;

private:
    skin_source source_;
    std::wstring file_;
    string_or_id id_;
    std::wstring folder_;
    std::wstring zip_;
};

// Each test starts from reset_environment with the embedded resources installed, no archive open
// and an empty resource path. TearDown destroys every kept window and clears the same state again,
// because the archive and path are process-wide and outlive any single dialog.
class dlg_base_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_environment();
        skinui::paint_manager::set_resource_module(&test_resources);
        // The first test shows the toolkit keeps reading the first archive it opened, so each test
        // clears it to start from none.
        skinui::clear_resource_zip();
        // An empty path makes the files source fall back to the program's directory plus the skin
        // folder, which the skin-source test checks.
        skinui::set_resource_path(L"");
    }
    void TearDown() override {
        for (platform::window_handle w : made_) platform::destroy_window(w);
        skinui::clear_resource_zip();
        skinui::set_resource_path(L"");
        reset_environment();
    }
    // Records only non-zero handles for TearDown and returns the handle unchanged, so a make()
    // call can be wrapped in place.
    platform::window_handle keep(platform::window_handle w) {
        if (w != 0) made_.push_back(w);
        return w;
    }
    std::vector<platform::window_handle> made_;
};

TEST_F(dlg_base_test, creation_strips_the_caption_and_takes_the_layout_size_from_the_archive_resource) {
    test_dialog dialog(skin_source::zip_resource, L"HintUpdateWnd.xml", string_or_id::from_id(200));
    const platform::window_handle h = keep(dialog.make());
    ASSERT_NE(h, 0u);
    // Traced: 0x10CF0000 without WS_CAPTION (0x00C00000) is 0x100F0000. Adding WS_CLIPSIBLINGS and
    // WS_CLIPCHILDREN (0x06000000) and 0x80 gives 0x160F0080.
    EXPECT_EQ(platform::window_style(h), 0x160F0080u) << "WS_CAPTION cleared, clipping bits and 0x80 set";
    // 412 by 200 is the HintUpdateWnd layout's size read from archive 200, replacing the size the
    // window was created with.
    EXPECT_EQ(platform::window_rect(h), (rect{0, 0, 412, 200}));
    ASSERT_NE(dialog.paint_manager.root(), nullptr);
    EXPECT_EQ(dialog.inits, 1);
    // The global buffer must match the resource byte for byte yet sit at another address, so the
    // dialog reads from its own copy of the archive.
    const std::span<const std::uint8_t> archive = find_resource("ZIPRES", 200);
    ASSERT_NE(g_skin_zip_buffer, nullptr);
    EXPECT_EQ(std::memcmp(g_skin_zip_buffer, archive.data(), archive.size()), 0);
    EXPECT_NE(g_skin_zip_buffer, archive.data()) << "a heap copy";

    const std::uint8_t* first_copy = g_skin_zip_buffer;
    // A second dialog with another layout from the same archive id still finds its controls, and
    // the buffer pointer is unchanged: the archive is not loaded again while one is open.
    test_dialog second(skin_source::zip_resource, L"UpdateWnd.xml", string_or_id::from_id(200));
    keep(second.make());
    EXPECT_NE(second.paint_manager.find_control(L"progress"), nullptr);
    EXPECT_EQ(g_skin_zip_buffer, first_copy) << "the toolkit keeps reading the first archive";
}

TEST_F(dlg_base_test, a_missing_archive_resource_leaves_an_empty_window_and_a_log_line) {
    test_support::temp_dir dir;
    // Standard error goes to a file only around the create call; restore() comes before the checks
    // so the test framework's own output is not captured.
    test_support::stderr_capture log(dir.file("log.txt"));
    test_dialog dialog(skin_source::zip_resource, L"HintUpdateWnd.xml", string_or_id::from_id(MISSING_ARCHIVE_ID));
    const platform::window_handle h = keep(dialog.make());
    log.restore();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(dialog.paint_manager.root(), nullptr);
    EXPECT_EQ(dialog.inits, 0);
    EXPECT_NE(log.text().find("skin resource ZIPRES 201 not found"), std::string::npos) << log.text();
}

TEST_F(dlg_base_test, skin_files_come_from_the_folder_a_zip_file_or_an_xml_resource) {
    const std::string exe_dir = module_dir();
    ASSERT_FALSE(exe_dir.empty());
    const std::filesystem::path folder = std::filesystem::path(exe_dir) / "skin_folder_case";
    std::filesystem::create_directories(folder);
    // The layout is copied into a folder beside the executable because the files source resolves
    // against module_dir when no resource path is set.
    std::filesystem::copy_file(std::string(TOOLKIT_SKIN_DIR) + "HintUpdateWnd.xml", folder / "HintUpdateWnd.xml",
                               std::filesystem::copy_options::overwrite_existing);
    const std::span<const std::uint8_t> archive = find_resource("ZIPRES", 200);
    // skin.zip holds the bytes of ZIPRES 200 and exists only inside that folder, so the zip_file
    // case, with an empty folder, can only find it through the resource path the first block set.
    std::ofstream(folder / "skin.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));

    {
        // No resource path yet: the program's directory plus the skin folder.
        test_dialog dialog(skin_source::files, L"HintUpdateWnd.xml", {}, L"skin_folder_case");
        keep(dialog.make());
        EXPECT_NE(dialog.paint_manager.find_control(L"okbtn"), nullptr) << "from the folder";
        // The resource path becomes the absolute folder with a trailing slash.
        EXPECT_EQ(skinui::resource_path(), platform::ansi_to_wide(folder.string()) + L"/");
    }
    {
        test_dialog dialog(skin_source::zip_file, L"UpdateWnd.xml", {}, L"", L"skin.zip");
        keep(dialog.make());
        EXPECT_NE(dialog.paint_manager.find_control(L"progress"), nullptr) << "from the zip file";
    }
    // The archive the zip_file case opened is cleared before the xml_resource case.
    skinui::clear_resource_zip();
    {
        test_dialog dialog(skin_source::xml_resource, std::to_wstring(TEST_LAYOUT_ID));
        keep(dialog.make());
        EXPECT_NE(dialog.paint_manager.find_control(L"maxbtn"), nullptr) << "from the xml resource";
    }
    std::filesystem::remove_all(folder);
}

// A point in client coordinates and the WM_NCHITTEST answer expected there.
struct hit_case {
    const char* name;
    platform::point client;
    int expected;
};

TEST_F(dlg_base_test, the_caption_band_drags_except_over_buttons_and_text_links) {
    test_dialog dialog(skin_source::xml_resource, std::to_wstring(TEST_LAYOUT_ID));
    const platform::window_handle h = keep(dialog.make());
    // The window sits at 100,60, and WM_NCHITTEST takes screen points, so each client point gets
    // that offset added below.
    platform::move_window(h, 100, 60, 300, 200);
    platform::show_window(h, platform::SW_SHOWNORMAL);
    settle();
    // Row: label 0-50, link 50-100, spacer 100-280, maxbtn 280-300.
    const hit_case cases[] = {
        {"label", {10, 10}, platform::HTCAPTION},
        {"text link", {75, 10}, platform::HTCLIENT},
        {"spacer", {150, 10}, platform::HTCAPTION},
        {"button", {290, 10}, platform::HTCLIENT},
        {"last row of the band", {150, 39}, platform::HTCAPTION},
        {"below the band", {150, 40}, platform::HTCLIENT},
        {"outside the window", {-5, 10}, platform::HTCLIENT},
    };
    for (const hit_case& c : cases) {
        const platform::lparam screen = platform::make_point_lparam(c.client.x + 100, c.client.y + 60);
        EXPECT_EQ(dialog.send_message(platform::WM_NCHITTEST, 0, screen), c.expected) << c.name;
    }
    // Left and right insets of the band.
    dialog.paint_manager.set_window_attribute(L"caption", L"10,0,30,40");
    const hit_case inset_cases[] = {
        {"left of the band", {5, 10}, platform::HTCLIENT},
        {"band's left edge", {10, 10}, platform::HTCAPTION},
        {"band's right edge", {269, 10}, platform::HTCAPTION},
        {"right of the band", {270, 10}, platform::HTCLIENT},
    };
    for (const hit_case& c : inset_cases) {
        const platform::lparam screen = platform::make_point_lparam(c.client.x + 100, c.client.y + 60);
        EXPECT_EQ(dialog.send_message(platform::WM_NCHITTEST, 0, screen), c.expected) << c.name;
    }
}

// WM_NCACTIVATE is answered 1 for deactivation and 0 for activation while the window is shown;
// minimised, it gets the default result 1. SC_CLOSE then only queues a quit, leaving the window
// alive and visible.
TEST_F(dlg_base_test, activation_answers_and_the_system_close_command_ends_the_loops_only) {
    test_dialog dialog(skin_source::zip_resource, L"HintUpdateWnd.xml", string_or_id::from_id(200));
    const platform::window_handle h = keep(dialog.make());
    platform::show_window(h, platform::SW_SHOWNORMAL);
    EXPECT_EQ(dialog.send_message(platform::WM_NCACTIVATE, 0, 0), 1);
    EXPECT_EQ(dialog.send_message(platform::WM_NCACTIVATE, 1, 0), 0);
    platform::show_window(h, platform::SW_MINIMIZE);
    EXPECT_EQ(dialog.send_message(platform::WM_NCACTIVATE, 1, 0), 1) << "minimised: the default handling";
    platform::show_window(h, platform::SW_SHOWNORMAL);
    settle();

    EXPECT_EQ(dialog.send_message(platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0), 0);
    EXPECT_TRUE(quit_queued());
    EXPECT_TRUE(platform::is_window(h));
    EXPECT_TRUE(platform::is_window_visible(h)) << "the window is neither closed nor hidden";
}

// A WM_CLOSE from outside ends the loops as the close command does; the
// window is not destroyed under a loop that would then never end.
TEST_F(dlg_base_test, a_close_message_ends_the_loops_and_keeps_the_window) {
    test_dialog dialog(skin_source::zip_resource, L"HintUpdateWnd.xml", string_or_id::from_id(200));
    const platform::window_handle h = keep(dialog.make());
    platform::show_window(h, platform::SW_SHOWNORMAL);
    settle();
    EXPECT_EQ(dialog.send_message(platform::WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(quit_queued());
    EXPECT_TRUE(platform::is_window(h));
}

// Monitor and work rectangles for the off-screen display, which layout to load, and the four
// fields expected back.
struct minmax_case {
    const char* name;
    rect monitor;
    rect work;
    bool test_layout;  // else the hint window's layout
    platform::minmax_info expected;
};

// max_size is the work area's size and max_position its offset from the monitor's origin. The
// panel case gives 1280 by 800-30 = 770 at 0,30. The second monitor's work area 1280..2560 by
// 0..984 gives 1280x984 at 0,0, relative to the monitor's left edge at 1280.
TEST_F(dlg_base_test, min_max_info_gives_the_work_area_and_the_layout_limits) {
    const minmax_case cases[] = {
        {"work area below a panel",
         {0, 0, 1280, 800},
         {0, 30, 1280, 800},
         false,
         {{}, {1280, 770}, {0, 30}, {412, 200}, {7, 7}}},
        {"second monitor",
         {1280, 0, 2560, 1024},
         {1280, 0, 2560, 984},
         false,
         {{}, {1280, 984}, {0, 0}, {412, 200}, {7, 7}}},
        {"mininfo and maxinfo",
         {0, 0, 1280, 800},
         {0, 0, 1280, 800},
         true,
         {{}, {1280, 800}, {0, 0}, {200, 100}, {900, 700}}},
    };
    for (const minmax_case& c : cases) {
        platform::set_offscreen_monitor(c.monitor, c.work);
        test_dialog hint(skin_source::zip_resource, L"HintUpdateWnd.xml", string_or_id::from_id(200));
        test_dialog custom(skin_source::xml_resource, std::to_wstring(TEST_LAYOUT_ID));
        // Both dialogs are constructed each round, but only the chosen one is given a window.
        test_dialog& dialog = c.test_layout ? custom : hint;
        keep(dialog.make());
        platform::minmax_info info;
        // min_track_size becomes the layout's 412x200 unless mininfo sets 200,100; max_track_size
        // keeps this 7,7 unless maxinfo sets 900,700.
        info.max_track_size = {7, 7};  // what the system would have put there
        dialog.send_message(platform::WM_GETMINMAXINFO, 0, reinterpret_cast<platform::lparam>(&info));
        EXPECT_EQ(info.max_size, c.expected.max_size) << c.name;
        EXPECT_EQ(info.max_position, c.expected.max_position) << c.name;
        EXPECT_EQ(info.min_track_size, c.expected.min_track_size) << c.name;
        EXPECT_EQ(info.max_track_size, c.expected.max_track_size) << c.name;
    }
}

// With the work area 0,30 to 1280,800, maximising fills exactly that rectangle and the root is
// laid out at 1280 by 770. maxbtn hides, restorebtn shows, and the layout's 6,6 round corner stays
// set while maximised.
TEST_F(dlg_base_test, a_double_click_on_the_band_maximises_to_the_work_area_and_swaps_the_buttons) {
    platform::set_offscreen_monitor({0, 0, 1280, 800}, {0, 30, 1280, 800});
    test_dialog dialog(skin_source::xml_resource, std::to_wstring(TEST_LAYOUT_ID));
    const platform::window_handle h = keep(dialog.make());
    platform::move_window(h, 100, 100, 300, 200);
    platform::show_window(h, platform::SW_SHOWNORMAL);
    settle();
    skinui::control* max_button = dialog.paint_manager.find_control(L"maxbtn");
    skinui::control* restore_button = dialog.paint_manager.find_control(L"restorebtn");

    // Screen 250,110 on the window at 100,100 is client 150,10, the spacer inside the band.
    dialog.send_message(platform::WM_NCLBUTTONDBLCLK, platform::HTCAPTION, platform::make_point_lparam(250, 110));
    settle();
    EXPECT_TRUE(platform::is_maximized(h));
    EXPECT_EQ(platform::window_rect(h), (rect{0, 30, 1280, 800}));
    EXPECT_EQ(dialog.paint_manager.root()->pos(), (rect{0, 0, 1280, 770})) << "the layout follows the new size";
    EXPECT_FALSE(max_button->is_visible());
    EXPECT_TRUE(restore_button->is_visible());
    platform::offscreen_window_state state;
    platform::offscreen_window_info(h, state);
    EXPECT_EQ(state.round_corner, (platform::size{6, 6}));

    // Maximised, the window's top is 30, so screen 250,40 is client 250,10, still inside the
    // 40-row band.
    dialog.send_message(platform::WM_NCLBUTTONDBLCLK, platform::HTCAPTION, platform::make_point_lparam(250, 40));
    settle();
    EXPECT_FALSE(platform::is_maximized(h));
    // Restoring returns the rectangle the window had before, 100,100 to 400,300.
    EXPECT_EQ(platform::window_rect(h), (rect{100, 100, 400, 300}));
    EXPECT_TRUE(max_button->is_visible());
    EXPECT_FALSE(restore_button->is_visible());

    // A hint dialog maximised through SC_MAXIMIZE keeps round corners 0,0.
    test_dialog hint(skin_source::zip_resource, L"HintUpdateWnd.xml", string_or_id::from_id(200));
    const platform::window_handle hint_handle = keep(hint.make());
    hint.send_message(platform::WM_SYSCOMMAND, platform::SC_MAXIMIZE, 0);
    platform::offscreen_window_info(hint_handle, state);
    EXPECT_EQ(state.round_corner, (platform::size{0, 0})) << "no layout of the skin sets round corners";

    // The hit code HTCAPTION is passed in wparam; the off-screen display counts the move it starts
    // in drag_count.
    dialog.send_message(platform::WM_NCLBUTTONDOWN, platform::HTCAPTION, platform::make_point_lparam(150, 110));
    platform::offscreen_window_info(h, state);
    EXPECT_EQ(state.drag_count, 1) << "pressing the band starts the window manager's move";
}

// In a child process: the layout cannot be built, the error box opens (its
// caption and text are written to standard error by the step that answers
// it) and the process ends with exit code 1.
void open_window_with_missing_layout() {
    // This is a plain TEST with no fixture SetUp, so the child resets the environment itself.
    reset_environment();
    modal_script::script script;
    // The queued step runs while the error box is open: it prints the box's caption and text to
    // standard error for the expected pattern, then answers the box with Enter.
    script.later([] {
        const platform::window_handle box = skinui::current_message_box();
        std::fprintf(stderr, "box [%s] [%s]\n", platform::wide_to_utf8(platform::window_text(box)).c_str(),
                     platform::wide_to_utf8(skinui::message_box_text(box)).c_str());
        modal_script::box_key(platform::VK_RETURN);
    });
    test_dialog dialog(skin_source::zip_resource, L"NoSuchLayout.xml", string_or_id::from_id(200));
    dialog.make();
    // Reached only if make returns. _Exit(0) ends the child with code 0 without running
    // destructors, so only an exit from inside make gives the expected code 1.
    std::fprintf(stderr, "still running\n");
    std::_Exit(0);
}

TEST(dlg_base_death_test, a_layout_that_cannot_be_built_shows_the_error_box_and_exits_with_1) {
    // The threadsafe style runs the child by executing the test binary again, so it starts from
    // fresh process state instead of a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The brackets are escaped because the pattern is a regular expression matched against the
    // child's standard error.
    EXPECT_EXIT(open_window_with_missing_layout(), ::testing::ExitedWithCode(1),
                "box \\[SkinUI\\] \\[加载资源文件失败\\]");
}

}  // namespace
