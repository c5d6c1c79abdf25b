// Design units and device pixels: a layout is laid out in the units its
// markup is written in (96 DPI) and drawn at the window's DPI. Every
// conversion goes through these, so that drawing and hit testing agree.
#pragma once

#include <cstdint>

#include "platform/display_scale.h"
#include "platform/types.h"

namespace skinui {

inline constexpr int DESIGN_DPI = platform::DEFAULT_DPI;

// numerator / denominator rounded down and up (denominator > 0).
inline std::int64_t divide_down(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t quotient = numerator / denominator;
    return (numerator % denominator != 0 && numerator < 0) ? quotient - 1 : quotient;
}
inline std::int64_t divide_up(std::int64_t numerator, std::int64_t denominator) {
    return -divide_down(-numerator, denominator);
}

// numerator / denominator rounded to the nearest, a half up (denominator
// > 0), in integers so that a tie is always seen as one.
inline int divide_rounded(std::int64_t numerator, std::int64_t denominator) {
    return static_cast<int>(divide_down(2 * numerator + denominator, 2 * denominator));
}

// A length or coordinate in design units at dpi, rounded to the nearest
// (a half up). Edges are scaled one by one, so that neighbours stay neighbours.
inline int scale_value(int value, int dpi) {
    if (dpi == DESIGN_DPI) return value;
    return divide_rounded(static_cast<std::int64_t>(value) * dpi, DESIGN_DPI);
}

inline platform::rect scale_rect(const platform::rect& r, int dpi) {
    return {scale_value(r.left, dpi), scale_value(r.top, dpi), scale_value(r.right, dpi), scale_value(r.bottom, dpi)};
}

inline platform::size scale_size(platform::size s, int dpi) {
    return {scale_value(s.cx, dpi), scale_value(s.cy, dpi)};
}

// A device length in design units, rounded to the nearest.
inline int unscale_value(int value, int dpi) {
    if (dpi == DESIGN_DPI) return value;
    return divide_rounded(static_cast<std::int64_t>(value) * DESIGN_DPI, dpi);
}

inline platform::rect unscale_rect(const platform::rect& r, int dpi) {
    return {unscale_value(r.left, dpi), unscale_value(r.top, dpi), unscale_value(r.right, dpi),
            unscale_value(r.bottom, dpi)};
}

// The design coordinate whose control is drawn on the device pixel: the
// control whose scaled rectangle covers the pixel contains it. A pixel p
// lies in [scale_value(a), scale_value(b)) exactly when (p + 1/2) / scale
// lies in (a, b], hence rounding up and one less.
inline int pixel_to_design(int pixel, int dpi) {
    if (dpi == DESIGN_DPI) return pixel;
    const std::int64_t twice_centre = 2 * static_cast<std::int64_t>(pixel) + 1;
    return static_cast<int>(divide_up(twice_centre * DESIGN_DPI, 2 * static_cast<std::int64_t>(dpi)) - 1);
}

inline platform::point pixel_to_design(platform::point p, int dpi) {
    return {pixel_to_design(p.x, dpi), pixel_to_design(p.y, dpi)};
}

}  // namespace skinui
