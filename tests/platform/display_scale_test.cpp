// The display scale as a desktop writes it (Xft.dpi in the X resources) and
// as the override for testing gives it.
#include "platform/display_scale.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct scale_case {
    const char* text;
    int dpi;  // 0: not usable
};

TEST(display_scale, xft_dpi_is_read_from_the_resource_text) {
    const scale_case cases[] = {
        {"Xft.dpi:\t144\n", 144},
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192},
        {"Xft.dpi: 96", 96},
        {"  Xft.dpi  :  120.4  \r\n", 120},
        {"Xft.dpi:\t143.6\n", 144},
        {"Xft.dpiX:\t144\nXft.dpi:\t120\n", 120},  // only the exact name counts
        {"*dpi:\t144\n", 0},
        {"Xcursor.size:\t24\n", 0},
        {"", 0},
        {"Xft.dpi:\n", 0},
        {"Xft.dpi:\t-144\n", 0},
        {"Xft.dpi:\t1e3\n", 0},
        {"Xft.dpi:\t0\n", 0},
        {"Xft.dpi:\t20\n", 0},       // below 50 %
        {"Xft.dpi:\t4800\n", 0},     // beyond 500 %
        {"Xft.dpi:\t144 dpi\n", 0},  // not a number as a whole
        {"Xft.dpi:\t99999999999999999999\n", 0},
    };
    for (const scale_case& c : cases) {
        EXPECT_EQ(platform::dpi_from_resources(c.text), c.dpi) << '"' << c.text << '"';
    }
}

TEST(display_scale, the_override_takes_a_factor_or_dots_per_inch) {
    const scale_case cases[] = {
        {"1", 96},  {"1.25", 120}, {"1.5", 144}, {"2", 192},   {"144", 144}, {" 2 ", 192}, {"0.5", 48},
        {"5", 480}, {"8", 0},      {"0.4", 0},   {"0", 0},     {"", 0},      {"-1.5", 0},  {"1,5", 0},
        {"2x", 0},  {"nan", 0},    {"inf", 0},   {"1.5.1", 0}, {"500", 0},   {"48", 48},   {".", 0},
    };
    for (const scale_case& c : cases) {
        EXPECT_EQ(platform::dpi_from_scale_text(c.text), c.dpi) << '"' << c.text << '"';
    }
}

}  // namespace
