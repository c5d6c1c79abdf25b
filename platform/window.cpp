// The window functions of platform/window.h, which forward to the display
// backend chosen before the first window is made, and the bookkeeping that
// every backend shares (update area, one pending WM_PAINT, disabled windows
// dropping input, capture and focus).
#include "platform/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/window_backend.h"

namespace platform {
namespace {

// The display that backend() reads on every call. It stays off-screen until select_display stores
// a kind whose backend exists, and it is atomic so any thread may read it.
std::atomic<display_kind> g_display{display_kind::offscreen};

// The backend of a display kind, or null when it cannot be used (no X
// display to connect to).
window_backend* backend_for(display_kind kind) {
    // Only the x11 and win32 lookups can give null. The return after the switch covers a value
    // outside the three enumerators.
    switch (kind) {
        case display_kind::offscreen:
            return &offscreen_window_backend();
        case display_kind::x11:
            return x11_window_backend();
        case display_kind::win32:
            return win32_window_backend();
    }
    return nullptr;
}

// Looked up anew for each call, so a null lookup falls back to the off-screen backend and is never
// dereferenced.
window_backend& backend() {
    window_backend* chosen = backend_for(g_display.load());
    return chosen ? *chosen : offscreen_window_backend();
}

// The windows disabled by enable_window and not enabled since, with the
// backend that disabled them. The lock is never held across a backend call.
std::mutex g_disabled_lock;
std::vector<std::pair<window_backend*, window_handle>>& disabled_windows() {
    static auto* windows = new std::vector<std::pair<window_backend*, window_handle>>;  // outlives exit handlers
    return *windows;
}

// Keeps each (backend, window) pair at most once because the erase runs first: disabling a window
// twice leaves one entry, and enabling it removes that entry. The backend pointer is kept so the
// later re-enable reaches the backend that did the disabling.
void note_enabled(window_backend* owner, window_handle window, bool enable) {
    static std::once_flag at_exit;
    std::lock_guard guard(g_disabled_lock);
    auto& windows = disabled_windows();
    std::erase(windows, std::make_pair(owner, window));
    if (enable) return;
    windows.emplace_back(owner, window);
    // The exit handler is registered only on the first disable, so it runs once at exit however
    // many windows were disabled.
    std::call_once(at_exit, [] { (void)std::atexit(enable_windows_left_disabled); });
}

}  // namespace

rect union_rect(const rect& a, const rect& b) {
    // When both are empty the result is all zeros, not whichever empty rectangle b was. For
    // example, {0,0,10,10} and {5,5,20,8} give {0,0,20,10}.
    if (a.empty()) return b.empty() ? rect{} : b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

rect intersect_rect(const rect& a, const rect& b) {
    // For example, {0,0,10,10} and {5,5,20,20} give {5,5,10,10}. {0,0,10,10} and {20,0,30,10} give
    // left 20 and right 10, which empty() turns into all zeros.
    rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return r.empty() ? rect{} : r;
}

// --- shared bookkeeping ---

window_bookkeeping::entry* window_bookkeeping::find(window_handle window) {
    // Every caller holds mutex_, and the returned pointer is used only while that lock is held.
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
}

void window_bookkeeping::add(window_handle window, size client, bool visible) {
    std::lock_guard lock(mutex_);
    // A handle seen before gets a fresh entry: enabled, nothing pending and no WM_PAINT marked as
    // posted.
    entry& e = windows_[window];
    e = entry{};
    e.client = client;
    e.visible = visible;
}

void window_bookkeeping::remove(window_handle window) {
    std::lock_guard lock(mutex_);
    windows_.erase(window);
    // Capture and focus are cleared silently here; no WM_KILLFOCUS is sent for a removed window.
    if (capture_ == window) capture_ = 0;
    if (focus_ == window) focus_ = 0;
}

bool window_bookkeeping::known(window_handle window) {
    std::lock_guard lock(mutex_);
    return find(window) != nullptr;
}

void window_bookkeeping::set_client_size(window_handle window, size client) {
    std::lock_guard lock(mutex_);
    // Shrinking to 50 x 80 turns a pending {40,40,90,90} into {40,40,50,80}. A pending area wholly
    // outside the new size becomes all zeros.
    if (entry* e = find(window)) {
        e->client = client;
        // Nothing outside the client area can be painted.
        e->pending_update = intersect_rect(e->pending_update, {0, 0, client.cx, client.cy});
    }
}

void window_bookkeeping::set_visible(window_handle window, bool visible) {
    bool appeared = false;
    {
        std::lock_guard lock(mutex_);
        entry* e = find(window);
        if (e == nullptr) return;
        // Only a hidden-to-visible change counts, so showing an already visible window exposes
        // nothing.
        appeared = visible && !e->visible;
        e->visible = visible;
    }
    // Called after the block ends because invalidate locks mutex_ itself, and one thread cannot
    // lock a std::mutex twice.
    if (appeared) invalidate(window, nullptr);
}

void window_bookkeeping::invalidate(window_handle window, const rect* area) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        entry* e = find(window);
        if (e == nullptr) return;
        const rect client{0, 0, e->client.cx, e->client.cy};
        // The area is clipped to the client size first. An area wholly outside it leaves both the
        // update area and the posted flag untouched.
        const rect part = area ? intersect_rect(*area, client) : client;
        if (part.empty()) return;
        e->pending_update = union_rect(e->pending_update, part);
        // The flag is set under the lock, so when several threads invalidate together only one of
        // them posts. A hidden window gathers its update area without a WM_PAINT until set_visible
        // exposes it.
        post = e->visible && !e->paint_posted;
        if (post) e->paint_posted = true;
    }
    // The lock is not held while posting: the queue may belong to this thread.
    if (post && !post_message(window, WM_PAINT, 0, 0)) {
        std::lock_guard lock(mutex_);
        // A failed post clears the flag again so the next invalidate retries. The window may have
        // been removed in the meantime, so it is looked up again.
        if (entry* e = find(window)) e->paint_posted = false;
    }
}

rect window_bookkeeping::take_update(window_handle window) {
    std::lock_guard lock(mutex_);
    entry* e = find(window);
    if (e == nullptr) return {};
    const rect taken = e->pending_update;
    e->pending_update = {};
    // Clearing the flag lets the next invalidate post a new WM_PAINT, so at most one is pending
    // per taken update area.
    e->paint_posted = false;
    return taken;
}

bool window_bookkeeping::update_state(window_handle window, rect& pending, bool& paint_posted) {
    std::lock_guard lock(mutex_);
    const entry* e = find(window);
    if (e == nullptr) return false;
    pending = e->pending_update;
    paint_posted = e->paint_posted;
    return true;
}

bool window_bookkeeping::set_enabled(window_handle window, bool enable) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        entry* e = find(window);
        if (e == nullptr) return false;
        // Only a real change sends WM_ENABLE; enabling a window that is already enabled still
        // returns true.
        changed = e->enabled != enable;
        e->enabled = enable;
        // A disabled window loses the capture, as on Windows.
        if (!enable && capture_ == window) capture_ = 0;
    }
    // Sent after the lock is released because the handler may call back into this object.
    if (changed) send_message(window, WM_ENABLE, enable ? 1 : 0, 0);
    return true;
}

bool window_bookkeeping::enabled(window_handle window) {
    std::lock_guard lock(mutex_);
    const entry* e = find(window);
    return e != nullptr && e->enabled;
}

bool window_bookkeeping::post_input(window_handle window, std::uint32_t id, wparam w, lparam l) {
    // An unknown window counts as disabled, so its input is dropped as well.
    if (!enabled(window)) return false;
    return post_message(window, id, w, l);
}

void window_bookkeeping::set_capture(window_handle window) {
    std::lock_guard lock(mutex_);
    const entry* e = find(window);
    // A disabled or unknown window clears the capture rather than leaving the previous holder in
    // place.
    capture_ = e != nullptr && e->enabled ? window : 0;
}

void window_bookkeeping::release_capture() {
    std::lock_guard lock(mutex_);
    capture_ = 0;
}

window_handle window_bookkeeping::capture() {
    std::lock_guard lock(mutex_);
    return capture_;
}

void window_bookkeeping::set_focus(window_handle window) {
    window_handle previous = 0;
    {
        std::lock_guard lock(mutex_);
        // 0 is accepted and takes the focus away. An unknown nonzero window changes nothing and
        // sends nothing.
        if (window != 0 && find(window) == nullptr) return;
        previous = focus_;
        if (previous == window) return;
        focus_ = window;
    }
    // Both messages go out after the lock is released, to the losing window first. Each carries
    // the other window in wparam, or 0 when there is none.
    if (previous != 0) send_message(previous, WM_KILLFOCUS, window, 0);
    if (window != 0) send_message(window, WM_SETFOCUS, previous, 0);
}

window_handle window_bookkeeping::focus() {
    std::lock_guard lock(mutex_);
    return focus_;
}

// --- the chosen backend ---

bool select_display(display_kind kind) {
    // The lookup may connect to the display. On failure the current choice stays as it was.
    if (backend_for(kind) == nullptr) return false;
    g_display.store(kind);
    return true;
}

display_kind current_display() {
    return g_display.load();
}

window_handle create_window(const window_params& params, message_handler* handler) {
    // This forwarder and the ones below resolve the backend on every call, so they follow the kind
    // most recently stored by select_display.
    return backend().create_window(params, handler);
}
void destroy_window(window_handle window) {
    backend().destroy_window(window);
}
bool is_window(window_handle window) {
    return backend().is_window(window);
}

rect window_rect(window_handle window) {
    return backend().window_rect(window);
}
rect client_rect(window_handle window) {
    return backend().client_rect(window);
}
void move_window(window_handle window, int x, int y, int width, int height) {
    backend().move_window(window, x, y, width, height);
}
void show_window(window_handle window, int show_command) {
    backend().show_window(window, show_command);
}
bool is_window_visible(window_handle window) {
    return backend().is_window_visible(window);
}
bool is_maximized(window_handle window) {
    return backend().is_maximized(window);
}
bool is_minimized(window_handle window) {
    return backend().is_minimized(window);
}
void enable_window(window_handle window, bool enable) {
    // One reference serves both the call and the record, so the recorded pair names the backend
    // that actually received the call.
    window_backend& chosen = backend();
    chosen.enable_window(window, enable);
    // Recorded after the backend call, for enabling too, which drops any earlier record of the
    // window.
    note_enabled(&chosen, window, enable);
}
void enable_windows_left_disabled() {
    std::vector<std::pair<window_backend*, window_handle>> windows;
    {
        std::lock_guard guard(g_disabled_lock);
        // The list is taken out under the lock and the backends are called outside it, so a second
        // call finds the list empty.
        windows.swap(disabled_windows());
    }
    // Calls the backend directly rather than the free enable_window, so nothing is recorded again
    // while enabling.
    for (const auto& [owner, window] : windows) owner->enable_window(window, true);
}
bool is_window_enabled(window_handle window) {
    return backend().is_window_enabled(window);
}
window_handle owner_of(window_handle window) {
    return backend().owner_of(window);
}
rect monitor_rect_near(window_handle window, off_monitor fallback) {
    return backend().monitor_rect_near(window, fallback);
}
rect work_area_near(window_handle window, off_monitor fallback) {
    return backend().work_area_near(window, fallback);
}
int window_dpi(window_handle window) {
    return backend().window_dpi(window);
}

void set_window_text(window_handle window, const std::wstring& text) {
    backend().set_window_text(window, text);
}
std::wstring window_text(window_handle window) {
    return backend().window_text(window);
}
std::uint32_t window_style(window_handle window) {
    return backend().window_style(window);
}
void set_window_style(window_handle window, std::uint32_t style) {
    backend().set_window_style(window, style);
}
void set_window_modal(window_handle window, bool modal) {
    backend().set_window_modal(window, modal);
}
void set_window_round_corners(window_handle window, size corner) {
    backend().set_window_round_corners(window, corner);
}

void invalidate_rect(window_handle window, const rect* area) {
    backend().invalidate_rect(window, area);
}
rect take_update_rect(window_handle window) {
    return backend().take_update_rect(window);
}
void present(window_handle window, const std::uint32_t* pixels, int width, int height, int stride, const rect& area) {
    backend().present(window, pixels, width, height, stride, area);
}

void set_capture(window_handle window) {
    backend().set_capture(window);
}
void release_capture() {
    backend().release_capture();
}
window_handle get_capture() {
    return backend().get_capture();
}
void set_focus(window_handle window) {
    backend().set_focus(window);
}
window_handle get_focus() {
    return backend().get_focus();
}
void set_cursor(cursor_kind cursor) {
    backend().set_cursor(cursor);
}
cursor_kind current_cursor() {
    return backend().current_cursor();
}

void begin_window_drag(window_handle window, point screen_point) {
    backend().begin_window_drag(window, screen_point);
}
int system_message_box(window_handle owner, const std::wstring& text, const std::wstring& caption, std::uint32_t type) {
    return backend().system_message_box(owner, text, caption, type);
}
void minimize_window(window_handle window) {
    backend().minimize_window(window);
}

std::uint64_t tick_count() {
    // The start is fixed on the first call, which returns 0. steady_clock never goes back, so
    // later results never decrease; a call 1.5 s after the first returns 1500.
    static const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::now() - start;
    // duration_cast truncates, so an elapsed 1999 microseconds counts as 1 millisecond.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace platform
