// Design units against device pixels: the rounding of lengths, the way a
// pixel is taken back to the control drawn on it, and images resampled for
// a scale.
#include "toolkit/scale.h"

#include <gtest/gtest.h>

#include "toolkit/image_cache.h"

namespace {

struct value_case {
    int value;
    int dpi;
    int expected;
};

TEST(scale, lengths_round_to_the_nearest_pixel_a_half_up) {
    const value_case cases[] = {
        {0, 144, 0},    {1, 144, 2}, {3, 144, 5},     {105, 144, 158}, {201, 144, 302}, {-1, 144, -1},
        {-3, 144, -4},  {7, 120, 9}, {6, 120, 8},     {586, 120, 733}, {10, 192, 20},   {-10, 192, -20},
        {123, 96, 123}, {1, 168, 2}, {412, 168, 721}, {-30, 120, -37},
    };
    for (const value_case& c : cases) {
        EXPECT_EQ(skinui::scale_value(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi;
    }
}

// Whatever the scale, a device pixel belongs to a control exactly when the
// control's scaled rectangle covers it: the design point it is taken back
// to lies in the control's rectangle. Checked for every span of a range,
// negative coordinates included.
TEST(scale, a_pixel_is_taken_back_to_the_span_drawn_over_it) {
    for (const int dpi : {96, 108, 120, 144, 168, 192, 240, 288}) {
        int wrong = 0;
        for (int a = -40; a < 60; ++a) {
            for (int b = a + 1; b < a + 30; ++b) {
                const int from = skinui::scale_value(a, dpi);
                const int to = skinui::scale_value(b, dpi);
                for (int p = from - 4; p < to + 4; ++p) {
                    const int design = skinui::pixel_to_design(p, dpi);
                    const bool drawn = p >= from && p < to;
                    const bool found = design >= a && design < b;
                    if (drawn != found && wrong++ < 3) {
                        ADD_FAILURE() << "dpi " << dpi << ": span " << a << ".." << b << " drawn over " << from << ".."
                                      << to << ", pixel " << p << " taken back to " << design;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "dpi " << dpi;
    }
}

// A premultiplied image: opaque red and blue, a half-transparent green and
// a transparent pixel, in 2 x 2.
skinui::image_info sample_image() {
    skinui::image_info image;
    image.bitmap.resize(2, 2);
    image.bitmap.at(0, 0) = 0xFFFF0000;
    image.bitmap.at(1, 0) = 0xFF0000FF;
    image.bitmap.at(0, 1) = 0x80008000;
    image.bitmap.at(1, 1) = 0x00000000;
    image.has_alpha = true;
    return image;
}

TEST(scale, resampled_images_stay_premultiplied_and_keep_their_opaque_parts) {
    skinui::image_info out;
    ASSERT_TRUE(skinui::resample_image(sample_image(), 5, 5, out));
    ASSERT_EQ(out.bitmap.width, 5);
    ASSERT_EQ(out.bitmap.height, 5);
    for (skinui::pixel p : out.bitmap.pixels) {
        const unsigned alpha = p >> 24;
        for (int shift = 0; shift < 24; shift += 8) {
            EXPECT_LE((p >> shift) & 0xFF, alpha) << std::hex << p << ": a colour above its alpha";
        }
    }
    EXPECT_EQ(out.bitmap.at(0, 0), 0xFFFF0000u) << "the opaque corner";
    EXPECT_EQ(out.bitmap.at(4, 4) >> 24, 0u) << "the transparent corner";
    EXPECT_TRUE(out.has_alpha);
    skinui::image_info none;
    EXPECT_FALSE(skinui::resample_image(sample_image(), 0, 5, none));
    EXPECT_FALSE(skinui::resample_image(sample_image(), 20000, 20000, none));
}

TEST(scale, an_image_is_resampled_once_per_scale) {
    skinui::image_cache cache;
    const skinui::image_info image = sample_image();
    EXPECT_EQ(cache.scaled(&image, 96), &image);
    const skinui::image_info* large = cache.scaled(&image, 192);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->bitmap.width, 4);
    EXPECT_EQ(cache.scaled(&image, 192), large);
    const skinui::image_info* middle = cache.scaled(&image, 144);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->bitmap.width, 3);
    EXPECT_EQ(cache.scaled_count(), 2u);
}

}  // namespace
