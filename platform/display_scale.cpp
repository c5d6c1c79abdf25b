// Reading a display scale from an X resource text or from the override.
#include "platform/display_scale.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/debug_output.h"

namespace platform {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A plain decimal number (digits with at most one point); false otherwise.
bool parse_number(std::string_view text, double& value) {
    // Signs, exponents and spaces are refused: "+1", "1e2" and "-2" fail, while "1." and ".5" pass
    // because each has a digit and one point.
    if (text.empty() || text.size() > 16) return false;
    bool digits = false;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    value = std::strtod(std::string(text).c_str(), nullptr);
    return std::isfinite(value);
}

int usable_dpi(double dpi) {
    // Rounded to the nearest whole DPI: 143.6 gives 144; anything outside 48 to 480 gives 0.
    const long rounded = std::lround(dpi);
    return rounded >= MIN_DPI && rounded <= MAX_DPI ? static_cast<int>(rounded) : 0;
}

}  // namespace

int dpi_from_resources(std::string_view resources) {
    constexpr std::string_view KEY = "Xft.dpi";
    while (!resources.empty()) {
        const std::size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        // A last line with no newline is still read, and the loop then ends.
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        line = trim(line);
        // The key is matched as a prefix, then a colon must follow: "Xft.dpiX: 1" is skipped
        // because "X: 1" does not start with ':'.
        if (line.substr(0, KEY.size()) != KEY) continue;
        line = trim(line.substr(KEY.size()));
        if (line.empty() || line.front() != ':') continue;
        double value = 0;
        // The first Xft.dpi line decides; a bad value there gives 0 without looking at later
        // lines.
        return parse_number(trim(line.substr(1)), value) ? usable_dpi(value) : 0;
    }
    return 0;
}

// Up to 8 the text is a factor; above it, dots per inch.
int dpi_from_scale_text(std::string_view text) {
    double value = 0;
    if (!parse_number(trim(text), value)) return 0;
    // "1.5" gives 144 and "144" stays 144; "8" gives 768, which is out of range, so 0; "9" is read
    // as 9 DPI, so 0.
    return usable_dpi(value <= 8 ? value * DEFAULT_DPI : value);
}

int dpi_override() {
    // A function-local static is set up once, even across threads, so the variable is read and any
    // complaint logged only on the first call.
    static const int dpi = [] {
        const char* text = std::getenv("TAMSA_SCALE");
        if (text == nullptr || *text == '\0') return 0;
        const int value = dpi_from_scale_text(text);
        if (value == 0) {
            // At most 32 characters of the value go into the log line.
            debug_output("[TamsaUpdate]: TAMSA_SCALE=\"" + std::string(text).substr(0, 32) +
                         "\" is not a scale (a factor 0.5 to 5 or a DPI 48 to 480); ignored\n");
        }
        return value;
    }();
    return dpi;
}

}  // namespace platform
