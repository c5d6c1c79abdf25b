// The product's side of the updater on Windows: start TamsaUpdate.exe beside
// the product with its command line, register the quit message, and answer
// what the updater sends to the product's window. Copy this header and
// tamsa_updater_launch.h into the product.
//
//   UINT quit = tamsa_product::register_quit_message();
//   tamsa_product::updater_launch launch{"stable", "My Product", "1.2.0", quit, (std::uintptr_t)hwnd};
//   HANDLE updater = nullptr;
//   tamsa_product::start_updater(tamsa_product::updater_beside_product(), launch, &updater);
//   ... in the window procedure, first:
//   if (tamsa_product::handle_updater_message(hwnd, message, wparam, quit)) return 0;
#pragma once

#include <windows.h>

#include <string>

#include "tamsa_updater_launch.h"

namespace tamsa_product {

// The product's private quit message; 0 when it cannot be registered. Any
// name of the product's own will do: the updater is told the number.
inline UINT register_quit_message(const wchar_t* name = L"TamsaUpdate.QuitProduct") {
    return ::RegisterWindowMessageW(name);
}

// UTF-8 in the wide form Windows takes; false when the text is not UTF-8.
inline bool widen(const std::string& utf8, std::wstring& wide) {
    wide.clear();
    if (utf8.empty()) return true;
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) return false;
    wide.resize(static_cast<std::size_t>(size));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                 size) == size;
}

// The updater's whole command line: its path in double quotes, then the
// switches; extra words (already in the updater's form) follow them.
inline bool updater_command_line(const std::wstring& updater_path, const updater_launch& launch,
                                 const std::vector<std::string>& extra, std::wstring& line) {
    std::vector<std::string> words;
    if (!updater_switches(launch, words)) return false;
    words.insert(words.end(), extra.begin(), extra.end());
    std::wstring switches;
    if (updater_path.find(L'"') != std::wstring::npos || !widen(join_switches(words), switches)) return false;
    line = L"\"" + updater_path + L"\" " + switches;
    return true;
}

// TamsaUpdate.exe in the running program's folder; empty when the
// program's own path cannot be read.
inline std::wstring updater_beside_product() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    const std::size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"TamsaUpdate.exe";
}

// Starts the updater. On success *process is its process handle (the
// caller closes it, or waits on it first). The updater inherits the
// product's standard handles, where it writes its log lines.
inline bool start_updater(const std::wstring& updater_path, const updater_launch& launch, HANDLE* process,
                          const std::vector<std::string>& extra = {}) {
    std::wstring line;
    if (updater_path.empty() || !updater_command_line(updater_path, launch, extra, line)) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(updater_path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started)) {
        return false;
    }
    (void)::CloseHandle(started.hThread);  // the thread handle is not needed
    *process = started.hProcess;
    return true;
}

// For the window procedure: true when the message was the quit message and
// has been answered (the window is asked to close; the updater terminates
// the process 2000 ms later if it still runs). WM_ENABLE (the updater
// disables the window while its own windows are up; Windows then drops the
// window's input by itself) repaints the window so that it can show its
// state, and is left to the caller as well: false.
inline bool handle_updater_message(HWND window, UINT message, WPARAM, UINT quit_message) {
    if (quit_message != 0 && message == quit_message) {
        (void)::PostMessageW(window, WM_CLOSE, 0, 0);  // a full queue: the updater's 2 s end the process
        return true;
    }
    if (message == WM_ENABLE) (void)::InvalidateRect(window, nullptr, TRUE);  // a lost repaint only shows late
    return false;
}

}  // namespace tamsa_product
