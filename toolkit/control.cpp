// The base of every control: common properties, attributes, layout hooks,
// painting steps and events.
#include "toolkit/control.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/window.h"
#include "toolkit/attribute_values.h"
#include "toolkit/blend.h"
#include "toolkit/paint_manager.h"

namespace skinui {

// The attributes every control understands.
struct control_setters {
    // For example, "10,20,110,50" gives position (10,20), width 100 and height 30. A negative
    // difference is ignored by the width and height setters.
    static void pos(control& c, std::wstring_view v) {
        const rect r = parse_rect(v);
        c.set_fixed_xy({r.left, r.top});
        c.set_fixed_width(r.right - r.left);
        c.set_fixed_height(r.bottom - r.top);
    }
    // tooltip is listed so that it is consumed rather than stored as a custom attribute.
    static constexpr std::array<attribute_setter<control>, 17> table{{
        {L"pos", &pos},
        {L"width", [](control& c, std::wstring_view v) { c.set_fixed_width(parse_int(v)); }},
        {L"height", [](control& c, std::wstring_view v) { c.set_fixed_height(parse_int(v)); }},
        {L"minwidth", [](control& c, std::wstring_view v) { c.set_min_width(parse_int(v)); }},
        {L"minheight", [](control& c, std::wstring_view v) { c.set_min_height(parse_int(v)); }},
        {L"maxwidth", [](control& c, std::wstring_view v) { c.set_max_width(parse_int(v)); }},
        {L"maxheight", [](control& c, std::wstring_view v) { c.set_max_height(parse_int(v)); }},
        {L"padding", [](control& c, std::wstring_view v) { c.set_padding(parse_rect(v)); }},
        {L"float", [](control& c, std::wstring_view v) { c.set_float_attribute(v); }},
        {L"bkimage", [](control& c, std::wstring_view v) { c.set_bk_image(v); }},
        {L"name", [](control& c, std::wstring_view v) { c.set_name(v); }},
        {L"text", [](control& c, std::wstring_view v) { c.set_text(v); }},
        {L"visible", [](control& c, std::wstring_view v) { c.set_visible(parse_bool(v)); }},
        {L"enabled", [](control& c, std::wstring_view v) { c.set_enabled(parse_bool(v)); }},
        {L"mouse", [](control& c, std::wstring_view v) { c.set_mouse_enabled(parse_bool(v)); }},
        {L"keyboard", [](control& c, std::wstring_view v) { c.set_keyboard_enabled(parse_bool(v)); }},
        {L"tooltip", [](control&, std::wstring_view) {}},  // tool tips are not shown by this toolkit
    }};
};

control::control() = default;

// Asks the manager to drop whatever it holds for this control.
control::~control() {
    if (manager_ != nullptr) manager_->reap_objects(this);
}

// do_init runs only when init is set and a manager is present; detaching (a null manager) never
// initialises.
void control::set_manager(paint_manager* manager, control* parent, bool init) {
    manager_ = manager;
    parent_ = parent;
    if (init && manager_ != nullptr) do_init();
}

void control::set_attribute(std::wstring_view name, std::wstring_view value) {
    if (apply_attribute<control>(control_setters::table, *this, name, value)) return;
    // Unknown names are kept as custom attributes, and a later value replaces an earlier one.
    custom_attributes_.insert_or_assign(std::wstring(name), std::wstring(value));
}

// Pairs name="value" separated by blanks; parsing stops at the first pair
// that does not fit.
void control::apply_attribute_list(std::wstring_view list) {
    // For example, name="ok" text="Yes" gives two set_attribute calls. There is no escaping: a
    // value ends at the next quote.
    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && list[pos] == L' ') ++pos;
        const std::size_t name_start = pos;
        while (pos < list.size() && list[pos] != L'=' && list[pos] != L' ') ++pos;
        const std::wstring_view name = list.substr(name_start, pos - name_start);
        while (pos < list.size() && list[pos] == L' ') ++pos;
        // Blanks may come before '=', but the quote must follow it directly; a pair such as a=b
        // ends parsing.
        if (name.empty() || pos + 1 >= list.size() || list[pos] != L'=' || list[pos + 1] != L'"') return;
        const std::size_t value_start = pos + 2;
        const std::size_t value_end = list.find(L'"', value_start);
        if (value_end == std::wstring_view::npos) return;
        set_attribute(name, list.substr(value_start, value_end - value_start));
        pos = value_end + 1;
    }
}

std::wstring control::custom_attribute(std::wstring_view name) const {
    const auto found = custom_attributes_.find(name);
    // A missing name and a name set to an empty value both give an empty string.
    return found == custom_attributes_.end() ? std::wstring() : found->second;
}

void control::set_text(std::wstring_view text) {
    // Equal text returns early, so no repaint is asked for.
    if (text_ == text) return;
    text_ = text;
    invalidate();
}

void control::set_visible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    // Visibility changes the layout, so it asks for an update. Text and enabled changes only
    // repaint.
    need_update();
}

void control::set_enabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    invalidate();
}

void control::set_float(bool floating) {
    if (float_ == floating) return;
    float_ = floating;
    need_update();
}

void control::set_float_attribute(std::wstring_view value) {
    // A value with a comma is an anchor list and always turns floating on; otherwise the value is
    // read as a boolean.
    if (value.find(L',') == std::wstring_view::npos) {
        set_float(parse_bool(value));
        return;
    }
    parse_fraction_list(value, float_anchor_);
    set_float(true);
}

void control::set_fixed_xy(platform::point xy) {
    fixed_xy_ = xy;
    need_update();
}

void control::set_fixed_width(int width) {
    // A negative value is ignored. A stored 0 means no fixed size to the box layout.
    if (width < 0) return;
    fixed_width_ = width;
    need_update();
}

void control::set_fixed_height(int height) {
    if (height < 0) return;
    fixed_height_ = height;
    need_update();
}

void control::set_min_width(int value) {
    if (value < 0) return;
    min_width_ = value;
    need_update();
}

void control::set_min_height(int value) {
    if (value < 0) return;
    min_height_ = value;
    need_update();
}

void control::set_max_width(int value) {
    if (value < 0) return;
    max_width_ = value;
    need_update();
}

void control::set_max_height(int value) {
    if (value < 0) return;
    max_height_ = value;
    need_update();
}

void control::set_padding(const platform::rect& padding) {
    padding_ = padding;
    need_update();
}

void control::set_bk_image(std::wstring_view image) {
    if (bk_image_.attribute == image) return;
    bk_image_.set(image);
    invalidate();
}

// A right below the left or a bottom above the top is raised to it.
void control::set_pos(platform::rect rc, bool invalidate_now) {
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    // An unchanged rectangle returns early. Otherwise, with invalidate_now, both the old and the
    // new area are invalidated.
    if (rc == item_) return;
    if (invalidate_now) invalidate();
    item_ = rc;
    if (invalidate_now) invalidate();
}

// The room offered is ignored. A 0 in either dimension marks the child flexible in a vertical box.
platform::size control::estimate_size(platform::size) {
    return {fixed_width_, fixed_height_};
}

control* control::find_control(platform::point pt) {
    if (!visible_ || !item_.contains(pt)) return nullptr;
    return this;
}

void control::paint(paint_target& target, const platform::rect& paint_rect) {
    const rect area = intersect(paint_rect, target.device(item_));
    if (area.empty()) return;
    const rect saved = target.clip;
    target.clip = intersect(saved, area);
    if (!target.clip.empty()) do_paint(target, target.clip);
    target.clip = saved;
}

// The order is background image, status image, then text, so later layers paint over earlier ones.
// The last two hooks do nothing here.
void control::do_paint(paint_target& target, const platform::rect&) {
    paint_bk_image(target);
    paint_status_image(target);
    paint_text(target);
}

void control::paint_bk_image(paint_target& target) {
    if (bk_image_.attribute.empty() || manager_ == nullptr) return;
    render_engine::draw_image(target, *manager_, item_, bk_image_);
}

void control::paint_status_image(paint_target&) {}

void control::paint_text(paint_target&) {}

void control::do_event(ui_event& event) {
    // Only the cursor request is handled by the base control.
    if (event.kind == ui_event_kind::set_cursor) platform::set_cursor(platform::cursor_kind::arrow);
}

bool control::activate() {
    return visible_ && enabled_;
}

void control::invalidate() {
    // Nothing is invalidated while the control is hidden, has no manager, or has an empty
    // rectangle.
    if (!visible_ || manager_ == nullptr || item_.empty()) return;
    manager_->invalidate(item_);
}

void control::need_update() {
    if (manager_ != nullptr) manager_->need_update();
}

void control::subscribe(std::function<void(notify_event&)> subscriber) {
    subscribers_.push_back(std::move(subscriber));
}

void control::notify_subscribers(notify_event& event) {
    // A copy: a subscriber may subscribe others while being called.
    const auto subscribers = subscribers_;
    // The same event object is passed to each subscriber, so changes made by one are seen by the
    // next.
    for (const auto& subscriber : subscribers) subscriber(event);
}

}  // namespace skinui
