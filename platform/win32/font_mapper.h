// The face GDI's font mapper chooses for a face name and character set, read
// as bytes (GetFontData) so that FreeType can draw with it: the way to fonts
// that have no file the program can open by name (fonts installed for the
// user, linked fonts, and under Wine the host's fonts it finds through
// fontconfig).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/font_lookup.h"

namespace platform {

// A font larger than this is not read: a log line, and the next candidate.
inline constexpr std::size_t MAX_FONT_BYTES = std::size_t{64} << 20;

// The mapper's face for the name (any face for an empty name) in the
// character set, as a face in memory; its bytes are read on first use.
// The same arguments give the same entry.
font_file mapped_font(const std::wstring& face, BYTE charset, bool bold, bool italic);

// The index of the collection's face whose table directory (the offset
// table and its table records) is this one; -1 when none is, or when the
// collection's header is broken.
int collection_face_index(const std::vector<unsigned char>& collection, const std::vector<unsigned char>& directory);

}  // namespace platform
