// The two layouts of the skin, built from the linked-in archive and laid out
// at their window sizes: the window attributes, the control tree and the
// rectangle every control gets.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "skin/resource_table.h"
#include "tests/support/print.h"
#include "toolkit/container.h"
#include "toolkit/control.h"
#include "toolkit/layout_builder.h"
#include "toolkit/paint_manager.h"
#include "toolkit/skin_resources.h"

// A private PNG decoder to read the expected pixels from the archive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using platform::rect;

// One expected control: its node path, class, name and laid-out rectangle.
struct node_case {
    const char* node;  // depth-first number, "1" is the root
    const wchar_t* class_name;
    const wchar_t* name;
    rect expected;
};

// The control at a node number such as "1.3.2", or null.
skinui::control* at_node(skinui::control* root, const std::string& node) {
    // A path such as "1.3.2" means the root's third child, then that child's second child.
    std::istringstream parts(node);
    std::string part;
    // The first part names the root itself, so it is read and dropped.
    std::getline(parts, part, '.');  // the root's "1"
    skinui::control* current = root;
    while (current && std::getline(parts, part, '.')) {
        skinui::container* box = current->as_container();
        // Parts are 1-based; "0" wraps to a huge index, which fails the bound check and yields
        // null.
        std::size_t index = static_cast<std::size_t>(std::stoi(part)) - 1;
        // A non-container or an index past the child count ends the walk with null.
        current = (box && index < box->count()) ? box->child_at(index) : nullptr;
    }
    return current;
}

class skin_layout : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first keeps an archive set by an earlier test from being used.
        skinui::clear_resource_zip();
        auto archive = find_resource("ZIPRES", 200);
        ASSERT_FALSE(archive.empty());
        // The archive found in the linked-in resources becomes the source of every skin file,
        // layouts and images alike.
        skinui::set_resource_zip(archive.data(), archive.size());
    }
    // Clearing again after each test leaves no archive behind for later tests.
    void TearDown() override { skinui::clear_resource_zip(); }

    // Builds the layout and lays it out in a client area of the layout's size.
    skinui::control* build(const wchar_t* file) {
        skinui::layout_builder builder;
        std::unique_ptr<skinui::control> root = builder.create(file, manager_);
        // On failure, the builder's last error is shown in UTF-8.
        EXPECT_TRUE(root) << platform::wide_to_utf8(builder.last_error());
        if (!root) return nullptr;
        // The raw pointer is taken before attach_dialog takes the tree, so it remains usable
        // afterwards.
        skinui::control* tree = root.get();
        EXPECT_TRUE(manager_.attach_dialog(std::move(root)));
        // The layout's own initial size becomes the client area the tree is laid out in.
        platform::size size = manager_.initial_size();
        tree->set_pos({0, 0, size.cx, size.cy}, false);
        return tree;
    }

    // Each case must name a reachable control with the expected class, name and rectangle.
    void check(skinui::control* root, const std::vector<node_case>& cases) {
        for (const node_case& c : cases) {
            skinui::control* control = at_node(root, c.node);
            ASSERT_NE(control, nullptr) << "no control at node " << c.node;
            EXPECT_EQ(platform::wide_to_utf8(control->class_name()), platform::wide_to_utf8(c.class_name))
                << "node " << c.node;
            EXPECT_EQ(platform::wide_to_utf8(control->name()), platform::wide_to_utf8(c.name)) << "node " << c.node;
            // Rectangles are compared as printed strings so that a failure shows both values.
            EXPECT_EQ(test_support::show(control->pos()), test_support::show(c.expected)) << "node " << c.node;
            // Named controls must also be found through the manager, as the very same object.
            if (*c.name) {
                EXPECT_EQ(manager_.find_control(c.name), control) << "name " << c.node;
            }
        }
    }

    // Paints the laid-out tree as the window does: opaque black, then the tree.
    skinui::surface paint(skinui::control* root) {
        skinui::surface image;
        image.resize(root->pos().width(), root->pos().height());
        // Opaque black as the window's background, so translucent parts of images blend over a
        // known colour.
        for (skinui::pixel& p : image.pixels) p = 0xFF000000;
        skinui::paint_target target{image, image.bounds()};
        // Paints the whole tree with the full image as both clip and update area.
        root->paint(target, image.bounds());
        return image;
    }

    // Every fully opaque pixel of the image inside the given part of it must
    // appear unchanged at origin + (x, y) in the painted window.
    void expect_image_drawn(const skinui::surface& painted, const char* utf8_name, platform::point origin,
                            rect part = {0, 0, 0, 0}) {
        std::vector<std::uint8_t> png;
        std::string error;
        ASSERT_TRUE(skinui::load_skin_file(platform::utf8_to_wide(utf8_name), png, error))
            << utf8_name << ": " << error;
        int w = 0, h = 0, channels = 0;
        // The last argument forces four channels, so p[0..3] below are R, G, B and A whatever the
        // PNG stores.
        stbi_uc* rgba = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
        ASSERT_NE(rgba, nullptr) << utf8_name;
        // A part whose right edge is 0 means the whole image.
        if (part.right == 0) part = {0, 0, w, h};
        int checked = 0, wrong = 0;
        for (int y = part.top; y < part.bottom; ++y) {
            for (int x = part.left; x < part.right; ++x) {
                const stbi_uc* p = rgba + (static_cast<std::size_t>(y) * w + x) * 4;
                // Only fully opaque pixels are compared, since the others blend with whatever lies
                // below.
                if (p[3] != 255) continue;
                // Packs the RGBA bytes into the surface's ARGB order with full alpha.
                skinui::pixel expected = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
                skinui::pixel got = painted.at(origin.x + x, origin.y + y);
                ++checked;
                // At most three mismatches are reported, and the total appears in the final check.
                if (got != expected && wrong++ < 3) {
                    ADD_FAILURE() << utf8_name << " pixel " << x << "," << y << ": got " << std::hex << got
                                  << " expected " << expected;
                }
            }
        }
        stbi_image_free(rgba);
        // A part with no opaque pixel would pass vacuously, so at least one checked pixel is
        // required.
        EXPECT_GT(checked, 0) << utf8_name << " has no opaque pixel in the checked part";
        EXPECT_EQ(wrong, 0) << utf8_name << ": " << wrong << " of " << checked << " opaque pixels differ";
    }

    skinui::paint_manager manager_;
};

TEST_F(skin_layout, hint_window) {
    skinui::control* root = build(L"HintUpdateWnd.xml");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(manager_.initial_size().cx, 412);
    EXPECT_EQ(manager_.initial_size().cy, 200);
    // The printed caption rectangle "0,0,0,28" gives a caption 28 pixels high.
    EXPECT_EQ(test_support::show(manager_.caption_rect()), "0,0,0,28");
    EXPECT_EQ(manager_.min_info().cx, 412);
    EXPECT_EQ(manager_.min_info().cy, 200);
    // Only some nodes are listed; the gaps such as 1.1.2 and 1.3.1 are children the check skips.
    check(root, {
                    {"1", L"VerticalLayout", L"", {0, 0, 412, 200}},
                    {"1.1", L"HorizontalLayout", L"", {0, 10, 412, 30}},
                    {"1.1.1", L"Label", L"", {20, 10, 201, 30}},
                    {"1.1.3", L"Button", L"closebtn", {383, 10, 397, 24}},
                    {"1.2", L"Control", L"", {0, 30, 412, 76}},
                    {"1.3", L"HorizontalLayout", L"", {0, 76, 412, 92}},
                    {"1.3.2", L"Control", L"", {31, 76, 47, 92}},
                    {"1.3.4", L"Label", L"", {50, 76, 380, 92}},
                    {"1.4", L"Control", L"", {0, 92, 412, 138}},
                    {"1.5", L"HorizontalLayout", L"", {0, 138, 412, 170}},
                    {"1.5.2", L"Button", L"okbtn", {105, 138, 201, 170}},
                    {"1.5.4", L"Button", L"cancelbtn", {211, 138, 307, 170}},
                });
    // The root has five children, matching nodes 1.1 to 1.5.
    EXPECT_EQ(root->as_container()->count(), 5u);
}

// The images come out of the archive by their GBK names and are painted at
// their controls' places (the rows below the buttons show only background).
TEST_F(skin_layout, hint_window_paints_the_archive_images) {
    skinui::control* root = build(L"HintUpdateWnd.xml");
    ASSERT_NE(root, nullptr);
    skinui::surface painted = paint(root);
    // Only rows 172 to 200 of bg1.png are checked, below the buttons that end at 170.
    expect_image_drawn(painted, "bg1.png", {0, 0}, {0, 172, 412, 200});
    expect_image_drawn(painted, "关闭.png", {383, 10});
    expect_image_drawn(painted, "感叹号.png", {31, 76});
    expect_image_drawn(painted, "确认.png", {105, 138});
    expect_image_drawn(painted, "取消.png", {211, 138});
}

TEST_F(skin_layout, update_window) {
    skinui::control* root = build(L"UpdateWnd.xml");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(manager_.initial_size().cx, 586);
    EXPECT_EQ(manager_.initial_size().cy, 280);
    EXPECT_EQ(test_support::show(manager_.caption_rect()), "0,0,0,28");
    // The link colour comes from the layout's window attributes.
    EXPECT_EQ(manager_.link_color(), 0xFF14b9d6u);
    // Node 1.3 starts back at y 0, so it overlaps 1.1 and 1.2 rather than being stacked below
    // them.
    check(root, {
                    {"1", L"VerticalLayout", L"", {0, 0, 586, 280}},
                    {"1.1", L"Progress", L"progress", {46, 139, 544, 153}},
                    {"1.2", L"Label", L"", {225, 85, 385, 103}},
                    {"1.3", L"VerticalLayout", L"", {0, 0, 586, 30}},
                    {"1.3.1", L"HorizontalLayout", L"", {20, 5, 571, 25}},
                    {"1.3.1.1", L"Label", L"title", {20, 9, 170, 25}},
                    {"1.3.1.3", L"Button", L"minbtn", {528, 9, 542, 23}},
                    {"1.3.1.5", L"Button", L"closebtn", {557, 9, 571, 23}},
                    {"1.4", L"Control", L"", {0, 30, 586, 204}},
                    {"1.5", L"HorizontalLayout", L"", {0, 204, 586, 230}},
                    {"1.5.2", L"Label", L"", {163, 204, 267, 230}},
                    {"1.5.3", L"Text", L"downloadbtn", {267, 204, 323, 230}},
                    {"1.5.4", L"Label", L"", {323, 204, 423, 230}},
                });
    // Five direct children, as in the hint window.
    EXPECT_EQ(root->as_container()->count(), 5u);
}

// The bar's track shows right of the initial 4 px of fill (value 1 of 100).
TEST_F(skin_layout, update_window_paints_the_archive_images) {
    skinui::control* root = build(L"UpdateWnd.xml");
    ASSERT_NE(root, nullptr);
    skinui::surface painted = paint(root);
    // Only rows 232 to 280 of bg2.png are checked, below the bottom row of controls that ends at
    // 230.
    expect_image_drawn(painted, "bg2.png", {0, 0}, {0, 232, 586, 280});
    expect_image_drawn(painted, "最小化.png", {528, 9});
    expect_image_drawn(painted, "关闭.png", {557, 9});
    // The checked part starts at column 4, after the fill, and runs to 498, the bar's full width
    // (544 - 46), over its 14 rows.
    expect_image_drawn(painted, "progbg.png", {46, 139}, {4, 0, 498, 14});
}

}  // namespace
