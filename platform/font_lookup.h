// Which font files hold a face, and which can stand in for a character the
// face lacks (fontconfig on Linux; the registry, the font folder, the font
// links and GDI's font mapper on Windows). The glyphs themselves are the
// toolkit's.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// A font as bytes in memory: a whole font file, or a whole collection with
// the index of the face in it.
struct font_bytes {
    std::vector<unsigned char> data;
    int index = 0;
};

// A face the system hands out only as bytes (the face Windows' font mapper
// chooses, which may have no file the program can open). Read on first use.
class font_memory {
public:
    virtual ~font_memory() = default;
    // The bytes, read on the first call and kept; null when they cannot be
    // read (said once in the log). Two entries that map to the same face
    // give the same bytes.
    virtual std::shared_ptr<const font_bytes> read() = 0;
};

struct font_file {
    std::string path;                     // the file; for a face in memory, what it is (for the log)
    int index = 0;                        // the face's index inside a collection file
    std::shared_ptr<font_memory> memory;  // set for a face in memory
};

// The file of the installed face that best matches the name (a sans-serif
// face for an empty name), preferring faces that cover Chinese. False when
// no face at all is found.
bool find_font_file(const std::wstring& face, bool bold, bool italic, font_file& out);

// Files that can stand in for the face and hold the character, in order of
// preference; empty when none does.
std::vector<font_file> fallback_font_files(const std::wstring& face, bool bold, bool italic, char32_t ch);

}  // namespace platform
