// The sample product's command line, the updater's command line and the record.
#include "sample_product_common.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sample_product {

namespace {

// The text after "--name=" when arg is that option.
bool option_value(const std::string& arg, const char* name, std::string& value) {
    // For name "version" the prefix is "--version=", so "--version=1.2" gives "1.2", while a bare
    // "--version" or "--versions=1" does not match.
    const std::string prefix = std::string("--") + name + "=";
    // An arg shorter than the prefix compares unequal here, so it is simply no match.
    if (arg.compare(0, prefix.size(), prefix) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

// How many lines add keeps in recent_: once a ninth arrives, the oldest is dropped.
constexpr std::size_t RECENT_LINES = 8;

// Opens a file for appending; on Windows the UTF-8 path goes through the
// wide interface, so that any folder name works. Binary mode: lines end
// in "\n" on every system.
FILE* open_for_append(const std::string& path) {
#ifdef _WIN32
    // to_wide gives an empty text when conversion fails, and then no file is opened.
    const std::wstring wide = to_wide(path);
    return wide.empty() ? nullptr : ::_wfopen(wide.c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

#ifdef _WIN32
std::wstring to_wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // The first call, with no buffer, only measures the wide length; the second fills a string of
    // exactly that size.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length) != length) return {};
    return text;
}
#endif

bool parse(const std::vector<std::string>& args, options& out) {
    for (const std::string& arg : args) {
        std::string value;
        // "--updater=" cannot match "--updater-args=...", since the character after "updater" must
        // be "=". A repeated option overwrites the earlier value, so the last one wins.
        if (option_value(arg, "version", out.version) || option_value(arg, "prod", out.product) ||
            option_value(arg, "channel", out.channel) || option_value(arg, "url", out.url) ||
            option_value(arg, "updater", out.updater) || option_value(arg, "updater-args", out.updater_args) ||
            option_value(arg, "record", out.record)) {
            continue;
        }
        if (option_value(arg, "quit-id", value)) {
            char* end = nullptr;
            out.quit_id = std::strtol(value.c_str(), &end, 10);
            // An empty value or trailing text such as "12x" is refused; only the whole text as one
            // decimal number counts.
            if (end == value.c_str() || *end != '\0') {
                std::fprintf(stderr, "sample_product: --quit-id takes a decimal number, not %s\n", value.c_str());
                return false;
            }
            // This tells the product not to register a quit message of its own.
            out.quit_id_given = true;
        } else if (arg == "--no-updater") {
            out.start_updater = false;
        } else if (arg == "--ignore-quit") {
            out.ignore_quit = true;
        } else if (arg == "--no-window") {
            out.window = false;
        } else {
            std::fprintf(stderr, "sample_product: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

std::string dir_of(const std::string& path, const std::string& separators) {
    const auto slash = path.find_last_of(separators);
    // Without any separator the folder is "."; for "/x" the slash is at 0, so the folder is the
    // empty text.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string base_of(const std::string& path, const std::string& separators) {
    const auto slash = path.find_last_of(separators);
    // "C:\a\b.exe" gives "b.exe"; a path ending in a separator gives the empty text.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

tamsa_product::updater_launch updater_launch_of(const options& opts, std::uint64_t window,
                                                const std::string& exe_name) {
    tamsa_product::updater_launch launch;
    launch.channel = opts.channel;
    launch.product = opts.product;
    launch.version = opts.version;
    // A quit id of 0 becomes 0, which updater_switches leaves out of the updater's command line.
    launch.quit_message = static_cast<std::uint32_t>(opts.quit_id);
    // With --no-window the window is 0 and -hwnd is left out.
    launch.window = opts.window ? window : 0;
    launch.exe_name = exe_name;
    launch.page_url = opts.url;
    return launch;
}

std::vector<std::string> extra_updater_words(const options& opts) {
    std::vector<std::string> words;
    std::istringstream extra(opts.updater_args);
    // Words split at blanks, so no single word can hold a blank; an empty text gives no words.
    for (std::string word; extra >> word;) words.push_back(word);
    return words;
}

std::string message_line(const std::string& kind, long long id, long long w, long long l) {
    // ("quit", 49374, 0, 0) gives "message quit 49374 0 0".
    return "message " + kind + " " + std::to_string(id) + " " + std::to_string(w) + " " + std::to_string(l);
}

void record_log::add(const std::string& line) {
    recent_.push_back(line);
    if (recent_.size() > RECENT_LINES) recent_.pop_front();
    // Without a --record path the line is kept only in memory for the window.
    if (path_.empty()) return;
    // A record that cannot be written is said once per line on standard
    // error; the product goes on, since the record only serves observers.
    FILE* file = open_for_append(path_);
    if (file == nullptr) {
        std::fprintf(stderr, "sample_product: cannot write the record %s\n", path_.c_str());
        return;
    }
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

}  // namespace sample_product
