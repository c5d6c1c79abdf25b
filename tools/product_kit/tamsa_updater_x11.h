// The product's side of the updater on Linux/X11: start TamsaUpdate beside
// the product with its command line, and read the client messages the
// updater sends to the product's window (quit, WM_ENABLE). Copy this header
// and tamsa_updater_launch.h into the product.
//
//   tamsa_product::updater_launch launch{"stable", "My Product", "1.2.0", 49374, window};
//   pid_t updater = -1;
//   tamsa_product::start_updater(tamsa_product::updater_beside_product(), launch, &updater);
//   ... in the event loop:
//   switch (tamsa_product::updater_message(display, event, launch.quit_message)) {
//   case tamsa_product::updater_says::quit: ... exit ...
//   case tamsa_product::updater_says::disable: ... ignore input, grey the window ...
//   case tamsa_product::updater_says::enable: ... accept input again ...
//   case tamsa_product::updater_says::nothing: break;
//   }
#pragma once

#include <X11/Xlib.h>
#include <limits.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

#include "tamsa_updater_launch.h"

extern char** environ;

namespace tamsa_product {

// TamsaUpdate in the running program's folder; empty when unknown.
inline std::string updater_beside_product() {
    char path[PATH_MAX + 1] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) return {};
    const std::string self(path, static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "TamsaUpdate";
}

// Starts the updater with the switches as separate arguments (it joins and
// quotes them itself). extra: further words for the updater. On success
// *process is its process id, for waitpid.
inline bool start_updater(const std::string& updater_path, const updater_launch& launch, pid_t* process,
                          const std::vector<std::string>& extra = {}) {
    std::vector<std::string> words;
    if (updater_path.empty() || !updater_switches(launch, words)) return false;
    words.insert(words.begin(), updater_path);
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return ::posix_spawn(process, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
}

enum class updater_says { nothing, quit, disable, enable };

// What an event from the updater says: a ClientMessage of type
// _TAMSA_WINDOW_MESSAGE, format 32, data.l = {message id, wParam, lParam}.
inline updater_says updater_message(Display* display, const XEvent& event, unsigned long quit_message) {
    constexpr long WM_ENABLE = 0x000A;
    if (event.type != ClientMessage || event.xclient.format != 32) return updater_says::nothing;
    if (event.xclient.message_type != ::XInternAtom(display, "_TAMSA_WINDOW_MESSAGE", False)) {
        return updater_says::nothing;
    }
    const unsigned long id = static_cast<unsigned long>(event.xclient.data.l[0]);
    if (quit_message != 0 && id == quit_message) return updater_says::quit;
    if (id == WM_ENABLE) return event.xclient.data.l[1] != 0 ? updater_says::enable : updater_says::disable;
    return updater_says::nothing;
}

}  // namespace tamsa_product
