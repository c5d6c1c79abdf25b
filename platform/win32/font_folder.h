// The font lookup of Windows against given places (the system's font
// folder, the installed-font lists, the font links), as the system's places
// are searched; the tests give places of their own.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/font_lookup.h"

namespace platform {

struct registry_key {
    HKEY root = nullptr;
    std::wstring path;
};

struct font_places {
    std::wstring folder;         // the system's font folder
    registry_key machine_fonts;  // installed fonts: "Face & Face 2 (TrueType)" = file in the folder or full path
    registry_key user_fonts;     // fonts installed for the user, the same way (full paths)
    registry_key font_links;     // face = REG_MULTI_SZ of "file,face[,scale...]", the faces linked to it
    bool font_mapper = true;     // GDI's font mapper as the last resort
};

// The system's places: %WINDIR%\Fonts, the HKLM and HKCU font lists and
// HKLM's SystemLink.
font_places system_font_places();

// One entry of a font link: the file (a name in the font folder or a full
// path) and the face in it; any scale fields after them are not used.
struct font_link {
    std::wstring file;
    std::wstring face;
};

// The entries of a SystemLink value (REG_MULTI_SZ: strings ended by NUL,
// an empty one at the end), in order; malformed entries are left out.
std::vector<font_link> parse_font_links(const std::wstring& multi_string);

// The font files of the folder (.ttf, .ttc, .otf, .otc), in name order.
std::vector<font_file> font_files_in_folder(const std::wstring& folder);
// find_font_file and fallback_font_files against the places, without the
// process's cache.
bool find_font_file_in(const font_places& places, const std::wstring& face, bool bold, bool italic, font_file& out);
std::vector<font_file> fallback_font_files_in(const font_places& places, const std::wstring& face, bool bold,
                                              bool italic);

}  // namespace platform
