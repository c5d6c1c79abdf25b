// Font bytes from GDI: a font made for a face and character set is selected
// into a memory DC, and GetFontData hands out its file (or its collection,
// with the face's index found by its table directory).
#include "platform/win32/font_mapper.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/debug_output.h"
#include "platform/text.h"

namespace platform {
namespace {

// 'ttcf' as GetFontData takes a table tag: the bytes in file order.
inline constexpr DWORD TTCF_TAG = 0x66637474;
// An offset table: version, table count and three search fields.
inline constexpr std::size_t OFFSET_TABLE_SIZE = 12;
inline constexpr std::size_t TABLE_RECORD_SIZE = 16;
// More tables than any real font has; a count above it is a broken font.
inline constexpr std::size_t MAX_TABLES = 1024;

std::uint32_t read_u32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t read_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void log_line(const std::string& text) {
    debug_output("[TamsaUpdate]: " + text + "\n");
}

// The selected font and the DC it is selected into, undone in reverse.
class selected_font {
public:
    explicit selected_font(const LOGFONTW& wanted) {
        dc_ = ::CreateCompatibleDC(nullptr);
        font_ = ::CreateFontIndirectW(&wanted);
        if (dc_ != nullptr && font_ != nullptr) {
            old_ = ::SelectObject(dc_, font_);
            if (old_ == HGDI_ERROR) old_ = nullptr;
        }
    }
    ~selected_font() {
        // Results ignored: the objects are only given back.
        if (old_ != nullptr) (void)::SelectObject(dc_, old_);
        if (font_ != nullptr) (void)::DeleteObject(font_);
        if (dc_ != nullptr) (void)::DeleteDC(dc_);
    }
    selected_font(const selected_font&) = delete;
    selected_font& operator=(const selected_font&) = delete;

    bool ok() const { return old_ != nullptr; }
    HDC dc() const { return dc_; }

    std::wstring face_name() const {
        wchar_t name[LF_FACESIZE] = {};
        // The buffer holds the name and its terminator (the count returned
        // may include it or not).
        return ::GetTextFaceW(dc_, LF_FACESIZE - 1, name) > 0 ? std::wstring(name) : std::wstring();
    }

private:
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// The selected face's own table directory; empty when it cannot be read.
std::vector<unsigned char> selected_directory(HDC dc) {
    std::vector<unsigned char> directory(OFFSET_TABLE_SIZE);
    if (::GetFontData(dc, 0, 0, directory.data(), OFFSET_TABLE_SIZE) != OFFSET_TABLE_SIZE) return {};
    const std::size_t tables = read_u16(directory.data() + 4);
    if (tables == 0 || tables > MAX_TABLES) return {};
    const DWORD size = static_cast<DWORD>(OFFSET_TABLE_SIZE + tables * TABLE_RECORD_SIZE);
    directory.resize(size);
    if (::GetFontData(dc, 0, 0, directory.data(), size) != size) return {};
    return directory;
}

// The whole font (or collection) of the selected face, bounded in size.
std::shared_ptr<const font_bytes> read_selected(HDC dc, const std::string& what) {
    DWORD size = ::GetFontData(dc, TTCF_TAG, 0, nullptr, 0);
    const bool collection = size != GDI_ERROR;
    if (!collection) size = ::GetFontData(dc, 0, 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0) {
        log_line(what + " gives no font data (not a TrueType or OpenType font)");
        return nullptr;
    }
    if (size > MAX_FONT_BYTES) {
        log_line(what + " is " + std::to_string(size) + " bytes, more than the " + std::to_string(MAX_FONT_BYTES) +
                 " a font may have; it is not used");
        return nullptr;
    }
    auto bytes = std::make_shared<font_bytes>();
    bytes->data.resize(size);
    if (::GetFontData(dc, collection ? TTCF_TAG : 0, 0, bytes->data.data(), size) != size) {
        log_line(what + ": its font data could not be read");
        return nullptr;
    }
    if (collection) {
        bytes->index = collection_face_index(bytes->data, selected_directory(dc));
        if (bytes->index < 0) {
            log_line(what + ": its face was not found in its collection; the first face is used");
            bytes->index = 0;
        }
    }
    return bytes;
}

// Bytes by the face the mapper chose, so that two requests that end at the
// same face share one copy.
using chosen_key = std::tuple<std::wstring, bool, bool>;

std::mutex& chosen_lock() {
    static std::mutex lock;
    return lock;
}

std::map<chosen_key, std::shared_ptr<const font_bytes>>& chosen_faces() {
    static std::map<chosen_key, std::shared_ptr<const font_bytes>> faces;
    return faces;
}

std::shared_ptr<const font_bytes> read_mapped(const std::wstring& face, BYTE charset, bool bold, bool italic,
                                              const std::string& what) {
    LOGFONTW wanted{};
    wanted.lfHeight = -16;  // any size: the bytes are the same
    wanted.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    wanted.lfItalic = italic ? TRUE : FALSE;
    wanted.lfCharSet = charset;
    wanted.lfOutPrecision = OUT_TT_ONLY_PRECIS;  // only outline fonts have data to read
    wanted.lfQuality = ANTIALIASED_QUALITY;
    face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    selected_font selected(wanted);
    if (!selected.ok()) {
        log_line(what + ": GDI made no font (error " + std::to_string(::GetLastError()) + ")");
        return nullptr;
    }
    const chosen_key key{selected.face_name(), bold, italic};
    std::lock_guard lock(chosen_lock());
    auto [it, added] = chosen_faces().try_emplace(key);
    if (added) {
        it->second = read_selected(selected.dc(), what + " (" + wide_to_utf8(std::get<0>(key)) + ")");
    }
    return it->second;
}

class mapped_face final : public font_memory {
public:
    mapped_face(std::wstring face, BYTE charset, bool bold, bool italic, std::string what)
        : face_(std::move(face)), charset_(charset), bold_(bold), italic_(italic), what_(std::move(what)) {}

    std::shared_ptr<const font_bytes> read() override {
        std::lock_guard lock(lock_);
        if (!read_) {
            read_ = true;
            bytes_ = read_mapped(face_, charset_, bold_, italic_, what_);
        }
        return bytes_;
    }

private:
    const std::wstring face_;
    const BYTE charset_;
    const bool bold_;
    const bool italic_;
    const std::string what_;
    std::mutex lock_;
    bool read_ = false;
    std::shared_ptr<const font_bytes> bytes_;
};

using mapped_key = std::tuple<std::wstring, BYTE, bool, bool>;

}  // namespace

font_file mapped_font(const std::wstring& face, BYTE charset, bool bold, bool italic) {
    static std::mutex lock;
    static std::map<mapped_key, font_file> made;
    std::lock_guard guard(lock);
    auto [it, added] = made.try_emplace(mapped_key{face, charset, bold, italic});
    if (added) {
        font_file& file = it->second;
        file.path = "GDI's font for \"" + wide_to_utf8(face) + "\", character set " + std::to_string(charset) +
                    (bold ? ", bold" : "") + (italic ? ", italic" : "");
        file.memory = std::make_shared<mapped_face>(face, charset, bold, italic, file.path);
    }
    return it->second;
}

int collection_face_index(const std::vector<unsigned char>& collection, const std::vector<unsigned char>& directory) {
    if (directory.size() < OFFSET_TABLE_SIZE || collection.size() < 12) return -1;
    if (read_u32(collection.data()) != 0x74746366) return -1;  // "ttcf"
    const std::size_t count = read_u32(collection.data() + 8);
    if (count == 0 || count > (collection.size() - 12) / 4) return -1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = read_u32(collection.data() + 12 + 4 * i);
        if (offset > collection.size() || collection.size() - offset < directory.size()) continue;
        if (std::equal(directory.begin(), directory.end(), collection.begin() + static_cast<std::ptrdiff_t>(offset))) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace platform
