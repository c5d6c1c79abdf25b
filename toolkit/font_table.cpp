// A window's font table: fonts by id, the default font and underlined twins.
#include "toolkit/font_table.h"

#include <algorithm>

#include "toolkit/glyph_source.h"
#include "toolkit/scale.h"

namespace skinui {
namespace {

// Face names are cut at 32 characters, as LOGFONT holds them.
inline constexpr std::size_t MAX_FACE_LENGTH = 32;

// Cuts the face to 32 characters and maps a size below 1 to the default size before the glyphs are
// opened, so the stored record matches what was realized.
std::unique_ptr<font_info> make_font(const std::wstring& face, int size, bool bold, bool underline, bool italic) {
    auto font = std::make_unique<font_info>();
    font->face = face.substr(0, MAX_FACE_LENGTH);
    font->size = size < 1 ? DEFAULT_FONT_SIZE : size;
    font->bold = bold;
    font->underline = underline;
    font->italic = italic;
    realize_font(*font);
    return font;
}

}  // namespace

// The glyph source gives pixel metrics for the face, size and style; the height is their sum, as
// the header's TEXTMETRIC rule asks.
void realize_font(font_info& font) {
    font.glyphs = glyph_source::open(font.face, font.size, font.bold, font.italic);
    font.ascent = font.glyphs->ascent();
    font.descent = font.glyphs->descent();
    font.average_char_width = font.glyphs->average_char_width();
    font.height = font.ascent + font.descent;
}

// The built-in default exists before any add, so get and default_font never return null.
font_table::font_table()
    : system_default_(make_font(DEFAULT_FONT_FACE, DEFAULT_FONT_SIZE, false, false, false)),
      default_font_(system_default_.get()) {}

font_table::~font_table() = default;

// Twins are keyed by the old font's address, so they are erased before the slot is overwritten; a
// stale key could otherwise match a new font that reuses that address.
font_info* font_table::add(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic) {
    std::unique_ptr<font_info>& slot = fonts_[id];
    // A replaced default stays the default under its id.
    const bool was_default = slot && default_font_ == slot.get();
    if (slot) {
        underlined_.erase(slot.get());
        // A scaled twin can have its own underlined twin, which is dropped with it.
        if (auto twin = scaled_.find(slot.get()); twin != scaled_.end()) {
            underlined_.erase(twin->second.get());
            scaled_.erase(twin);
        }
    }
    slot = make_font(face, size, bold, underline, italic);
    if (was_default) default_font_ = slot.get();
    return slot.get();
}

void font_table::set_default(int id) {
    if (auto it = fonts_.find(id); it != fonts_.end()) default_font_ = it->second.get();
}

// A negative index gives the default even if a font was added under that id.
font_info* font_table::get(int index) {
    if (auto it = fonts_.find(index); index >= 0 && it != fonts_.end()) return it->second.get();
    return default_font_;
}

font_info* font_table::underlined(int index) {
    font_info* base = get(index);
    if (base->underline) return base;
    // The twin copies the record and shares its glyphs; only the flag differs.
    std::unique_ptr<font_info>& twin = underlined_[base];
    if (!twin) {
        twin = std::make_unique<font_info>(*base);
        twin->underline = true;  // same face and glyphs, drawn with a line
    }
    return twin.get();
}

}  // namespace skinui

namespace skinui {

// Only the scaled twins and their underlined twins depend on the DPI; design fonts and their
// underlined twins stay.
void font_table::set_dpi(int dpi) {
    if (dpi <= 0 || dpi == dpi_) return;
    dpi_ = dpi;
    for (const auto& [design, twin] : scaled_) underlined_.erase(twin.get());
    scaled_.clear();
}

font_info* font_table::scaled_twin(font_info* design) {
    if (dpi_ == DESIGN_DPI) return design;
    std::unique_ptr<font_info>& twin = scaled_[design];
    if (!twin) {
        twin = std::make_unique<font_info>(*design);
        // Rounded down: a text that fills its control in the layout must not
        // outgrow the control scaled (13 px at 150 % is 19 px, not 20).
        twin->size = std::max(1, static_cast<int>(divide_down(std::int64_t{design->size} * dpi_, DESIGN_DPI)));
        realize_font(*twin);
    }
    return twin.get();
}

font_info* font_table::drawn(int index) {
    return scaled_twin(get(index));
}

font_info* font_table::drawn_underlined(int index) {
    font_info* base = drawn(index);
    // At 96 DPI drawn is the design font, so its underlined twin is shared with underlined.
    if (base->underline || dpi_ == DESIGN_DPI) return dpi_ == DESIGN_DPI ? underlined(index) : base;
    std::unique_ptr<font_info>& twin = underlined_[base];
    if (!twin) {
        twin = std::make_unique<font_info>(*base);
        twin->underline = true;
    }
    return twin.get();
}

}  // namespace skinui
