// The updater's command line as a product builds it, on any system. Copy
// this header (with tamsa_updater_win32.h or tamsa_updater_x11.h) into the
// product; it needs only the C++ standard library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamsa_product {

// What the product tells the updater. Texts are UTF-8.
struct updater_launch {
    std::string channel;             // -channel: the release channel, e.g. "stable"
    std::string product;             // -prod: the product's name, as its releases are signed for
    std::string version;             // -ver: the running version
    std::uint32_t quit_message = 0;  // -quitmsgid: the message that asks the product to quit
    std::uint64_t window = 0;        // -hwnd: the product's top-level window (HWND or X11 window id)
    std::string exe_name;            // -exename: the product's program file name (optional)
    std::string page_url;            // -url: a page about the release (optional)
};

// The updater reads "-key=value" words separated by blanks; a value with a
// blank is written in double quotes after its "=", so a value cannot hold a
// double quote (nor, to stay one line, a line break).
inline bool value_can_be_carried(const std::string& value) {
    return value.find_first_of("\"\r\n") == std::string::npos;
}

// The switches as separate words, values as they are ("-prod=Tool 2"):
// what a process start that takes an argument list wants. Empty values and
// zero numbers are left out (the updater names what is missing in its log:
// channel, product, version, quit message and window are required). False
// when a value cannot be carried.
inline bool updater_switches(const updater_launch& launch, std::vector<std::string>& words) {
    words.clear();
    const std::pair<const char*, std::string> values[] = {
        {"-hwnd=", launch.window != 0 ? std::to_string(launch.window) : std::string()},
        {"-quitmsgid=", launch.quit_message != 0 ? std::to_string(launch.quit_message) : std::string()},
        {"-prod=", launch.product},
        {"-channel=", launch.channel},
        {"-ver=", launch.version},
        {"-url=", launch.page_url},
        {"-exename=", launch.exe_name},
    };
    for (const auto& [key, value] : values) {
        if (!value_can_be_carried(value)) return false;
        if (!value.empty()) words.push_back(key + value);
    }
    return true;
}

// One word as the updater reads it: a value with a blank goes in double
// quotes after the first "=".
inline std::string quoted_switch(const std::string& word) {
    const std::size_t separator = word.find('=');
    if (separator == std::string::npos || word.find(' ', separator) == std::string::npos) return word;
    return word.substr(0, separator + 1) + "\"" + word.substr(separator + 1) + "\"";
}

// The switches as one command-line text (UTF-8), for a process start that
// takes one line (Windows' CreateProcessW, after the program's quoted path).
inline std::string join_switches(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        line += quoted_switch(word);
    }
    return line;
}

}  // namespace tamsa_product
