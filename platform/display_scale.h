// The scale our windows are drawn at, as dots per inch (96 is 100 %): the
// readers of a display's own setting and of the override for testing.
#pragma once

#include <string_view>

namespace platform {

inline constexpr int DEFAULT_DPI = 96;
// Scales outside 50 % .. 500 % are not taken from any setting.
inline constexpr int MIN_DPI = 48;
inline constexpr int MAX_DPI = 480;

// The "Xft.dpi" entry of an X resource database text (the root window's
// RESOURCE_MANAGER); 0 when it is missing or not a usable value.
int dpi_from_resources(std::string_view resources);
// A scale written as a factor ("1.5", "2") or as dots per inch ("144");
// 0 when it is not a usable value.
int dpi_from_scale_text(std::string_view text);
// TAMSA_SCALE from the environment, read once; 0 when it is unset or not
// usable (that is logged once).
int dpi_override();

}  // namespace platform
