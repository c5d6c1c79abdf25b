// One window's toolkit state: the control tree, fonts and images, window
// attributes, layout and painting on WM_PAINT, input routing and the
// notifications of the controls.
#include "toolkit/paint_manager.h"

#include <algorithm>
#include <array>
#include <functional>

#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/window.h"
#include "toolkit/attribute_values.h"
#include "toolkit/blend.h"
#include "toolkit/container.h"
#include "toolkit/control.h"
#include "toolkit/font_table.h"
#include "toolkit/image_cache.h"
#include "toolkit/scale.h"
#include "toolkit/skin_resources.h"

namespace skinui {
namespace {

// Process-wide, shared by every manager: set_instance stores it and instance() returns it, and it
// stays null until set.
void* g_instance = nullptr;
// Process-wide lookup kept for resource_module(); null until set_resource_module is called.
paint_manager::resource_lookup g_resource_module = nullptr;

// Posted to the window to deliver queued asynchronous notifications.
constexpr std::uint32_t WM_ASYNC_NOTIFY = 0x8001;
// A window larger than this is not painted beyond it, whatever a layout asks.
constexpr int MAX_WINDOW_SIDE = 16384;

// Each side is clamped on its own to 0..MAX_WINDOW_SIDE, so {20000, -5} becomes {16384, 0}.
platform::size clamp_window_size(platform::size s) {
    return {std::clamp(s.cx, 0, MAX_WINDOW_SIDE), std::clamp(s.cy, 0, MAX_WINDOW_SIDE)};
}

// Pre-order walk: a node is visited before its children, so the visit order is document order. The
// node must not be null.
void for_each_control(control* node, const std::function<void(control*)>& visit) {
    visit(node);
    if (container* box = node->as_container()) {
        for (std::size_t i = 0; i < box->count(); ++i) for_each_control(box->child_at(i), visit);
    }
}

using window_setter = void (*)(paint_manager&, std::wstring_view);
// A window attribute name paired with the setter that parses its raw value.
struct window_attribute {
    std::wstring_view name;
    window_setter apply;
};

}  // namespace

// The window attributes the manager knows (names compared ignoring case).
struct window_setters {
    // The clamped design size is always stored. The window is moved only when one exists and no
    // tree is attached yet, keeping its top-left corner and scaling the size to the current DPI.
    static void size(paint_manager& m, std::wstring_view v) {
        m.initial_size_ = clamp_window_size(parse_size(v));
        if (m.root_ || m.window_ == 0) return;
        const rect r = platform::window_rect(m.window_);
        const platform::size scaled = clamp_window_size(scale_size(m.initial_size_, m.dpi_));
        platform::move_window(m.window_, r.left, r.top, scaled.cx, scaled.cy);
    }
    // These names are accepted and dropped, so they do not end up among the custom attributes.
    static void ignored(paint_manager&, std::wstring_view) {}
    // Searched in order, with the first name that matches ignoring case winning. The capture-free
    // lambdas convert to plain function pointers, which lets the table be constexpr.
    static constexpr std::array<window_attribute, 16> table{{
        {L"size", &size},
        {L"caption", [](paint_manager& m, std::wstring_view v) { m.caption_ = parse_rect(v); }},
        {L"sizebox", [](paint_manager& m, std::wstring_view v) { m.size_box_ = parse_rect(v); }},
        {L"roundcorner", [](paint_manager& m, std::wstring_view v) { m.round_corner_ = parse_size(v); }},
        {L"mininfo", [](paint_manager& m, std::wstring_view v) { m.min_info_ = parse_size(v); }},
        {L"maxinfo", [](paint_manager& m, std::wstring_view v) { m.max_info_ = parse_size(v); }},
        {L"showdirty", &ignored},
        {L"noactivate", &ignored},
        {L"opacity", &ignored},
        {L"layeredopacity", &ignored},
        {L"layeredimage", &ignored},
        {L"disabledfontcolor", [](paint_manager& m, std::wstring_view v) { m.disabled_text_color_ = parse_color(v); }},
        {L"defaultfontcolor", [](paint_manager& m, std::wstring_view v) { m.default_text_color_ = parse_color(v); }},
        {L"linkfontcolor", [](paint_manager& m, std::wstring_view v) { m.link_color_ = parse_color(v); }},
        {L"linkhoverfontcolor", [](paint_manager& m, std::wstring_view v) { m.link_hover_color_ = parse_color(v); }},
        {L"selectedcolor", [](paint_manager& m, std::wstring_view v) { m.selected_color_ = parse_color(v); }},
    }};
};

// The font table and image cache exist from construction on, but the manager takes part in
// translate_message only after init.
paint_manager::paint_manager() : fonts_(std::make_unique<font_table>()), images_(std::make_unique<image_cache>()) {}

paint_manager::~paint_manager() {
    // Removed from the live list first, so a message loop's translate_message no longer reaches
    // this manager while it is being torn down.
    std::erase(live_managers(), this);
    // Controls reap themselves from the tables while these still exist.
    root_.reset();
}

// A single value for the whole process; a later call replaces it for every manager.
void paint_manager::set_instance(void* instance) {
    g_instance = instance;
}
void* paint_manager::instance() {
    return g_instance;
}
// Forwards to the shared skin resources, so the path applies to every manager and to image
// loading.
void paint_manager::set_resource_path(const std::wstring& path) {
    skinui::set_resource_path(path);
}
std::wstring paint_manager::resource_path() {
    return skinui::resource_path();
}
void paint_manager::set_resource_zip(const std::uint8_t* data, std::size_t size) {
    skinui::set_resource_zip(data, size);
}

// The cached flag is passed on unchanged.
void paint_manager::set_resource_zip(const std::wstring& file, bool cached) {
    skinui::set_resource_zip_file(file, cached);
}

void paint_manager::set_resource_module(resource_lookup module) {
    g_resource_module = module;
}

paint_manager::resource_lookup paint_manager::resource_module() {
    return g_resource_module;
}

// The executable's directory with its trailing separator: "C:\app\run.exe" gives "C:\app\". It is
// empty when the path holds no separator, and converted from the ANSI code page.
std::wstring paint_manager::instance_path() {
    const std::string exe = platform::executable_path();
    const std::size_t slash = exe.find_last_of("/\\");
    return slash == std::string::npos ? std::wstring() : platform::ansi_to_wide(exe.substr(0, slash + 1));
}

// The window's DPI is read only for a real window. The manager is registered once, so a second
// init does not add a duplicate entry.
void paint_manager::init(platform::window_handle window) {
    window_ = window;
    if (window != 0) set_dpi(platform::window_dpi(window));
    std::vector<paint_manager*>& managers = live_managers();
    if (std::find(managers.begin(), managers.end(), this) == managers.end()) managers.push_back(this);
}

// A DPI outside the platform's range, or equal to the current one, is ignored. Otherwise fonts are
// rebuilt, and a relayout is asked for only when a tree exists.
void paint_manager::set_dpi(int dpi) {
    if (dpi < platform::MIN_DPI || dpi > platform::MAX_DPI || dpi == dpi_) return;
    dpi_ = dpi;
    fonts_->set_dpi(dpi);
    if (root_) need_update();
}

platform::point paint_manager::to_design(platform::point client_point) const {
    return pixel_to_design(client_point, dpi_);
}

// The window's client rectangle, or without a window the initial size, in device pixels and then
// unscaled to design units.
platform::rect paint_manager::design_client_rect() const {
    const rect client = window_ != 0 ? platform::client_rect(window_) : scale_rect(initial_size_rect(), dpi_);
    return unscale_rect(client, dpi_);
}

font_table& paint_manager::fonts() {
    return *fonts_;
}
image_cache& paint_manager::images() {
    return *images_;
}

font_info* paint_manager::add_font(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic) {
    return fonts_->add(id, face, size, bold, underline, italic);
}

void paint_manager::set_default_font(int id) {
    fonts_->set_default(id);
}
font_info* paint_manager::get_font(int index) {
    return fonts_->get(index);
}

// Known names go to their setters. Any other name is stored verbatim, keyed by the name as given,
// and a repeat replaces the earlier value.
void paint_manager::set_window_attribute(std::wstring_view name, std::wstring_view value) {
    for (const window_attribute& known : window_setters::table) {
        if (equals_ignore_case(known.name, name)) {
            known.apply(*this, value);
            return;
        }
    }
    custom_attributes_.insert_or_assign(std::wstring(name), std::wstring(value));
}

// An absent name and an empty value both give an empty string.
std::wstring paint_manager::custom_attribute(std::wstring_view name) const {
    const auto found = custom_attributes_.find(name);
    return found == custom_attributes_.end() ? std::wstring() : found->second;
}

// Element names are compared ignoring case and searched linearly. A second list for the same
// element replaces the first; a new element is appended.
void paint_manager::add_default_attribute_list(std::wstring_view element, std::wstring_view list) {
    for (auto& entry : default_attributes_) {
        if (equals_ignore_case(entry.first, element)) {
            entry.second = list;
            return;
        }
    }
    default_attributes_.emplace_back(std::wstring(element), std::wstring(list));
}

// The view points into the stored string, so it lasts until that entry is replaced or the manager
// goes away. An empty view means no list.
std::wstring_view paint_manager::default_attribute_list(std::wstring_view element) const {
    for (const auto& entry : default_attributes_) {
        if (equals_ignore_case(entry.first, element)) return entry.second;
    }
    return {};
}

bool paint_manager::attach_dialog(std::unique_ptr<control> root) {
    // A null root is refused and the current tree stays attached.
    if (!root) return false;
    // A tree attached earlier goes away first; its controls reap themselves.
    root_.reset();
    // Cleared after the old tree is gone, so no pointer into it survives. Layout and first focus
    // wait for the next paint through the flags below.
    focus_ = hover_ = pressed_ = nullptr;
    names_.clear();
    root_ = std::move(root);
    init_controls(root_.get(), nullptr);
    first_layout_done_ = false;
    focus_pending_ = true;
    need_update();
    return true;
}

// set_manager runs on the whole subtree first. Then each named control is registered in pre-order,
// so for a repeated name the later control in document order wins.
void paint_manager::init_controls(control* subtree, control* parent) {
    if (subtree == nullptr) return;
    subtree->set_manager(this, parent, true);
    for_each_control(subtree, [this](control* c) {
        if (!c->name().empty()) names_.insert_or_assign(c->name(), c);
    });
}

// Called for a control that is going away. Its name entry is erased only while it still maps to
// this control, so a newer control of the same name keeps its entry. Its queued asynchronous
// notifications are dropped too.
void paint_manager::reap_objects(control* gone) {
    if (focus_ == gone) focus_ = nullptr;
    if (hover_ == gone) hover_ = nullptr;
    if (pressed_ == gone) pressed_ = nullptr;
    const auto named = names_.find(gone->name());
    if (named != names_.end() && named->second == gone) names_.erase(named);
    std::erase_if(async_notifies_, [gone](const queued_notify& q) { return q.event.sender == gone; });
}

control* paint_manager::find_control(std::wstring_view name) const {
    const auto found = names_.find(name);
    return found == names_.end() ? nullptr : found->second;
}

// The point is in design units; null without a tree or where nothing is hit.
control* paint_manager::find_control(platform::point pt) const {
    return root_ ? root_->find_control(pt) : nullptr;
}

// Null and already registered receivers are ignored. Registration order is the order in which
// notify calls them.
void paint_manager::add_notifier(notify_receiver* receiver) {
    if (receiver == nullptr || std::find(notifiers_.begin(), notifiers_.end(), receiver) != notifiers_.end()) return;
    notifiers_.push_back(receiver);
}

void paint_manager::remove_notifier(notify_receiver* receiver) {
    std::erase(notifiers_, receiver);
}

void paint_manager::send_notify(control* sender, std::wstring_view type, platform::wparam w, platform::lparam l,
                                bool asynchronous, bool repeat) {
    // The event is stamped with the tick count and the last mouse position, not with the position
    // at delivery.
    notify_event event{std::wstring(type), sender, platform::tick_count(), last_mouse_, w, l};
    // Queuing needs a window to post to; without one the event is delivered at once. Without
    // repeat, an older queued event of the same sender and type is dropped: two "click"s from one
    // button before the message arrives leave only the second.
    if (asynchronous && window_ != 0) {
        if (!repeat) {
            std::erase_if(async_notifies_, [&](const queued_notify& q) {
                return q.event.sender == sender && q.event.type == event.type;
            });
        }
        async_notifies_.push_back({event, next_async_sequence_++});
        // Each event gets a rising sequence number, which on_async_notify uses to stop at what was
        // queued before it ran.
        if (platform::post_message(window_, WM_ASYNC_NOTIFY, 0, 0)) return;
        async_notifies_.pop_back();  // the window cannot take it: deliver now
    }
    send_notify(event);
}

void paint_manager::send_notify(notify_event& event) {
    // The sender's own subscribers hear first, then the receivers.
    if (event.sender != nullptr) event.sender->notify_subscribers(event);
    // A copy: receivers may add or remove receivers while being called.
    const std::vector<notify_receiver*> receivers = notifiers_;
    for (notify_receiver* receiver : receivers) {
        // A receiver removed by an earlier one in this round is skipped by the recheck. One added
        // during the round is not called until the next event.
        if (std::find(notifiers_.begin(), notifiers_.end(), receiver) != notifiers_.end()) receiver->notify(event);
    }
}

// Delivers what was queued before this call, one at a time from the queue
// itself: a receiver that deletes a control also reaps that control's
// notifications still waiting, so no later one reaches a deleted sender.
// Notifications queued meanwhile wait for their own message.
void paint_manager::on_async_notify() {
    // Example: the queue holds 3 and 4, so last is 5. A handler that queues event 5 stops the loop
    // there, and 5 waits for the message its own post sent.
    const std::uint64_t last = next_async_sequence_;
    while (!async_notifies_.empty() && async_notifies_.front().sequence < last) {
        // Taken off the queue before sending, so a handler that reaps or queues sees a queue
        // without this event.
        notify_event event = std::move(async_notifies_.front().event);
        async_notifies_.erase(async_notifies_.begin());
        send_notify(event);
    }
}

// Layout itself waits for the next paint. Here the flag is set and the whole client area
// invalidated.
void paint_manager::need_update() {
    needs_layout_ = true;
    if (window_ != 0) platform::invalidate_rect(window_, nullptr);
}

// The area is in design units and scaled to device pixels. It is ignored without a window or when
// empty.
void paint_manager::invalidate(const platform::rect& area) {
    if (window_ == 0 || area.empty()) return;
    const rect device = scale_rect(area, dpi_);
    platform::invalidate_rect(window_, &device);
}

// --- focus ---

void paint_manager::set_focus(control* target) {
    // The window takes the system focus even when the focused control does not change. Controls of
    // another manager are refused.
    if (window_ != 0 && platform::get_focus() != window_) platform::set_focus(window_);
    if (target == focus_ || (target != nullptr && target->manager() != this)) return;
    if (control* old = focus_) {
        // focus_ is cleared before kill_focus, so the old control's handler no longer sees itself
        // focused. set_focus follows only after focus_ names the target.
        focus_ = nullptr;
        send_event(old, ui_event_kind::kill_focus, last_mouse_);
    }
    focus_ = target;
    if (target != nullptr) send_event(target, ui_event_kind::set_focus, last_mouse_);
}

// Tab stops in document order, inside visible and enabled boxes only.
std::vector<control*> paint_manager::tab_stops() const {
    std::vector<control*> stops;
    std::function<void(control*)> walk = [&](control* c) {
        // A hidden or disabled control hides its whole subtree, and pre-order keeps the stops in
        // document order.
        if (!c->is_visible() || !c->is_enabled()) return;
        if (c->is_tab_stop()) stops.push_back(c);
        if (container* box = c->as_container()) {
            for (std::size_t i = 0; i < box->count(); ++i) walk(box->child_at(i));
        }
    };
    if (root_) walk(root_.get());
    return stops;
}

bool paint_manager::set_next_tab_control(bool forward) {
    const std::vector<control*> stops = tab_stops();
    if (stops.empty()) return false;
    const auto current = std::find(stops.begin(), stops.end(), focus_);
    // With the focus outside the stops, forward picks the first and backward the last. Otherwise
    // the index wraps: with 3 stops, index 2 forward gives 0, and index 0 backward gives (0+3-1)%3
    // = 2.
    std::size_t next = forward ? 0 : stops.size() - 1;
    if (current != stops.end()) {
        const std::size_t index = static_cast<std::size_t>(current - stops.begin());
        next = forward ? (index + 1) % stops.size() : (index + stops.size() - 1) % stops.size();
    }
    set_focus(stops[next]);
    return true;
}

void paint_manager::place_first_focus() {
    // The pending flag is cleared even when nothing can take the focus. A focus already set by
    // windowinit handlers is kept.
    focus_pending_ = false;
    if (focus_ == nullptr) set_next_tab_control(true);
}

void paint_manager::set_capture() {
    if (window_ != 0) platform::set_capture(window_);
}

void paint_manager::release_capture() {
    // Released only while this window holds the capture, so another window's capture is not
    // dropped.
    if (is_captured()) platform::release_capture();
}

bool paint_manager::is_captured() const {
    return window_ != 0 && platform::get_capture() == window_;
}

// --- painting ---

// Lays the tree out in the client rectangle; the first layout is followed
// by "windowinit", whose handlers may ask for another layout.
void paint_manager::layout_root() {
    // At most three rounds. Each round clears the flag first, so a windowinit handler that asks
    // for layout gets another round; a request in the third round waits for the next paint.
    for (int round = 0; round < 3 && needs_layout_ && root_; ++round) {
        needs_layout_ = false;
        rect client = window_ != 0 ? platform::client_rect(window_) : scale_rect(initial_size_rect(), dpi_);
        client.right = std::min(client.right, client.left + MAX_WINDOW_SIDE);
        client.bottom = std::min(client.bottom, client.top + MAX_WINDOW_SIDE);
        // The tree is laid out in design units, while the back buffer matches the device pixels of
        // the capped client rectangle.
        root_->set_pos(unscale_rect(client, dpi_), false);
        back_buffer_.resize(std::max(0, client.width()), std::max(0, client.height()));
        if (window_ != 0) platform::invalidate_rect(window_, nullptr);
        // Sent once per attached tree, since attach_dialog resets the flag.
        if (!first_layout_done_) {
            first_layout_done_ = true;
            send_notify(root_.get(), L"windowinit");
        }
    }
}

void paint_manager::on_paint() {
    if (needs_layout_ && root_) layout_root();
    if (focus_pending_ && root_) place_first_focus();
    // Taken before the tree check, so it happens even when there is nothing to draw.
    const rect update = platform::take_update_rect(window_);
    if (!root_) return;
    const rect client = platform::client_rect(window_);
    const int width = std::clamp(client.width(), 0, MAX_WINDOW_SIDE);
    const int height = std::clamp(client.height(), 0, MAX_WINDOW_SIDE);
    // The buffer follows the client size, capped like the layout, even when only part of it is
    // repainted.
    if (back_buffer_.width != width || back_buffer_.height != height) back_buffer_.resize(width, height);
    const rect area = intersect(update, back_buffer_.bounds());
    if (area.empty()) return;
    // Only the update area is reset to opaque black and repainted. The rest of the buffer keeps
    // its earlier pixels, and the stride is 4 bytes per pixel.
    for (int y = area.top; y < area.bottom; ++y) {
        std::fill_n(&back_buffer_.at(area.left, y), area.width(), pixel{0xFF000000});
    }
    paint_target target{back_buffer_, area, dpi_};
    root_->paint(target, area);
    platform::present(window_, back_buffer_.pixels.data(), back_buffer_.width, back_buffer_.height,
                      back_buffer_.width * 4, area);
}

// --- input ---

void paint_manager::send_event(control* target, ui_event_kind kind, platform::point pt, platform::wparam w,
                               platform::lparam l) {
    ui_event event;
    event.kind = kind;
    event.sender = target;
    event.timestamp = platform::tick_count();
    event.mouse_pos = pt;
    event.w = w;
    event.l = l;
    // Only the key kinds fill key, from the low 16 bits of w.
    if (kind == ui_event_kind::key_down || kind == ui_event_kind::key_char || kind == ui_event_kind::sys_key) {
        event.key = static_cast<wchar_t>(w);
    }
    target->do_event(event);
}

void paint_manager::on_mouse_button_down(platform::point pt, bool double_click) {
    if (window_ != 0) platform::set_focus(window_);
    last_mouse_ = pt;
    control* target = find_control(pt);
    // Clicks on nothing, or on a control of another manager, go no further.
    if (target == nullptr || target->manager() != this) return;
    pressed_ = target;
    set_focus(target);
    set_capture();
    // Checked again because the focus handlers may delete the pressed control, and reap_objects
    // then clears pressed_.
    if (pressed_ != nullptr) {
        send_event(pressed_, double_click ? ui_event_kind::double_click : ui_event_kind::button_down, pt);
    }
}

void paint_manager::on_mouse_button_up(platform::point pt) {
    last_mouse_ = pt;
    release_capture();
    // The release goes to the control that took the press even when the pointer is elsewhere.
    // pressed_ is cleared first, so the handler sees no pressed control.
    control* target = pressed_;
    pressed_ = nullptr;
    if (target != nullptr) send_event(target, ui_event_kind::button_up, pt);
}

void paint_manager::on_mouse_move(platform::point pt) {
    last_mouse_ = pt;
    control* now_under = find_control(pt);
    if (now_under != hover_) {
        if (control* old = hover_) {
            hover_ = nullptr;
            send_event(old, ui_event_kind::mouse_leave, pt);
            // Looked up again because the leave handler may have changed the tree under the
            // pointer.
            now_under = find_control(pt);  // the leave handler may have changed the tree
        }
        if (now_under != nullptr) {
            hover_ = now_under;
            send_event(now_under, ui_event_kind::mouse_enter, pt);
        }
    }
    // While a button is held the pressed control gets the moves (a drag), otherwise the hovered
    // one does.
    if (control* target = pressed_ != nullptr ? pressed_ : hover_) send_event(target, ui_event_kind::mouse_move, pt);
    on_set_cursor();  // the pointer shape follows the control under it
}

void paint_manager::on_mouse_leave() {
    if (control* old = hover_) {
        hover_ = nullptr;
        send_event(old, ui_event_kind::mouse_leave, last_mouse_);
    }
}

bool paint_manager::on_set_cursor() {
    control* target = find_control(last_mouse_);
    // False lets the window's default handling pick the cursor.
    if (target == nullptr) return false;
    send_event(target, ui_event_kind::set_cursor, last_mouse_);
    return true;
}

void paint_manager::on_key(std::uint32_t id, platform::wparam w, platform::lparam l) {
    // Shift is tracked here for Shift+Tab. Key releases are not forwarded, and WM_CHAR becomes
    // key_char while other keys become key_down.
    if (w == platform::VK_SHIFT) shift_down_ = id == platform::WM_KEYDOWN;
    if (id == platform::WM_KEYUP || focus_ == nullptr) return;
    send_event(focus_, id == platform::WM_CHAR ? ui_event_kind::key_char : ui_event_kind::key_down, last_mouse_, w, l);
}

bool paint_manager::handle_window_message(std::uint32_t id, platform::wparam w, platform::lparam l,
                                          platform::lresult& result) {
    using namespace platform;
    // True means the message is handled and result set. False lets the window's own handling run
    // too, even after the manager acted on the message.
    switch (id) {
        case WM_PAINT:
            on_paint();
            result = 0;
            return true;
        case WM_ERASEBKGND:
            // Painting fills the whole update area from the back buffer, so the background is not
            // erased first.
            result = 1;
            return true;
        case WM_SIZE:
            if (root_) need_update();
            return false;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            on_mouse_button_down(to_design(point_from_lparam(l)), id == WM_LBUTTONDBLCLK);
            return false;
        case WM_LBUTTONUP:
            on_mouse_button_up(to_design(point_from_lparam(l)));
            return false;
        case WM_MOUSEMOVE:
            on_mouse_move(to_design(point_from_lparam(l)));
            return false;
        case WM_MOUSELEAVE:
            on_mouse_leave();
            return false;
        case WM_SETCURSOR:
            // Only the client-area hit test (low 16 bits of l) is handled, and only when a control
            // is under the pointer; result 1 reports the cursor as set.
            if ((static_cast<std::uint64_t>(l) & 0xFFFF) != static_cast<std::uint64_t>(HTCLIENT) || !on_set_cursor()) {
                return false;
            }
            result = 1;
            return true;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            on_key(id, w, l);
            return false;
        case WM_SETFOCUS:
            // A control that held the focus gets set_focus again when the window regains the
            // system focus.
            if (focus_ != nullptr) send_event(focus_, ui_event_kind::set_focus, last_mouse_);
            return false;
        case WM_KILLFOCUS:
            // The matching key release may go to another window, so Shift is forgotten, and the
            // capture is released.
            shift_down_ = false;
            release_capture();
            return false;
        case WM_GETMINMAXINFO:
            apply_min_max_info(reinterpret_cast<minmax_info*>(l));
            return false;
        case WM_ASYNC_NOTIFY:
            on_async_notify();
            result = 0;
            return true;
        case WM_DPICHANGED:
            // The low word of w is taken as the new DPI, and l points at the rectangle suggested
            // for the window.
            on_dpi_changed(static_cast<int>(w & 0xFFFF), reinterpret_cast<const rect*>(l));
            result = 0;
            return true;
        default:
            return false;
    }
}

// The layout's mininfo and maxinfo bound the window's tracking size; a
// value of 0 leaves the system's limit as it is.
void paint_manager::apply_min_max_info(platform::minmax_info* info) const {
    // Values are in design units and scaled to the current DPI. A field left at 0 keeps the
    // system's limit.
    if (info == nullptr) return;
    if (min_info_.cx > 0) info->min_track_size.x = scale_value(min_info_.cx, dpi_);
    if (min_info_.cy > 0) info->min_track_size.y = scale_value(min_info_.cy, dpi_);
    if (max_info_.cx > 0) info->max_track_size.x = scale_value(max_info_.cx, dpi_);
    if (max_info_.cy > 0) info->max_track_size.y = scale_value(max_info_.cy, dpi_);
}

// The window reached a monitor of another scale: fonts are made again, the
// tree is laid out again, and the window takes the rectangle offered for
// it (the system scales it so that it stays under the pointer).
void paint_manager::on_dpi_changed(int dpi, const platform::rect* suggested) {
    // set_dpi ignores a DPI out of range, yet the window still takes the suggested rectangle,
    // clamped to the size limit.
    set_dpi(dpi);
    if (window_ != 0 && suggested != nullptr && !suggested->empty()) {
        const platform::size s = clamp_window_size({suggested->width(), suggested->height()});
        platform::move_window(window_, suggested->left, suggested->top, s.cx, s.cy);
    }
    if (root_) need_update();
}

bool paint_manager::translate_message(const platform::message& msg) {
    // A copy: a manager's handling may create or destroy windows.
    const std::vector<paint_manager*> managers = live_managers();
    for (paint_manager* manager : managers) {
        if (manager->window_ == msg.window && manager->pre_translate_message(msg)) return true;
    }
    return false;
}

std::vector<paint_manager*>& paint_manager::live_managers() {
    // Created on first use and shared by all managers of the process.
    static std::vector<paint_manager*> managers;
    return managers;
}

// Tab and Shift+Tab move the focus and are consumed; Alt key presses go to
// the focused control and are dispatched as usual.
bool paint_manager::pre_translate_message(const platform::message& msg) {
    if (window_ == 0 || msg.window != window_) return false;
    if (msg.id == platform::WM_KEYDOWN || msg.id == platform::WM_KEYUP) {
        // Tracked here as well, because on_key does not see the Tab press this consumes.
        if (msg.w == platform::VK_SHIFT) shift_down_ = msg.id == platform::WM_KEYDOWN;
        // Tab moves forward and Shift+Tab backward. The key-down is consumed and never dispatched.
        if (msg.id == platform::WM_KEYDOWN && msg.w == platform::VK_TAB) {
            set_next_tab_control(!shift_down_);
            return true;
        }
    }
    if (msg.id == platform::WM_SYSKEYDOWN && focus_ != nullptr) {
        // The focused control sees the Alt key press first, and returning false leaves it to be
        // dispatched as usual.
        send_event(focus_, ui_event_kind::sys_key, last_mouse_, msg.w, msg.l);
    }
    return false;
}

}  // namespace skinui
