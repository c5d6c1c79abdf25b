// The window messages by which the download worker and engine talk to the
// progress window.
#pragma once

#include <cstdint>

#include "platform/types.h"

// Posted by the download engine when the bar's step moves (one step of the
// bar, not every chunk: a post per chunk would wake the window thread for
// nothing), also backwards when a segment starts again: wParam total size,
// lParam bytes taken so far (both scaled down together when the total needs
// more than 31 bits). None while the task's progress_paused is set.
inline constexpr std::uint32_t WM_DOWNLOAD_PROGRESS = platform::WM_USER + 100;
// Posted once per attempt by the worker: wParam 1 package ready, 0 failed.
inline constexpr std::uint32_t WM_DOWNLOAD_DONE = platform::WM_USER + 101;
// Posted by the progress window to itself on its first paint.
inline constexpr std::uint32_t WM_DOWNLOAD_START = platform::WM_USER + 102;
