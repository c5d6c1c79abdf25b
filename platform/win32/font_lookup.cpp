// Font files on Windows, found the way Windows programs find them: the
// installed-font lists of the machine (the system's font folder) and of the
// user, the system's font links, and last the face GDI's font mapper
// chooses, read as bytes. The Chinese faces come first among the stand-ins.
// Answers for the system's places are kept for the process.
#include "platform/font_lookup.h"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/debug_output.h"
#include "platform/text.h"
#include "platform/win32/font_folder.h"
#include "platform/win32/font_mapper.h"

namespace platform {
namespace {

inline constexpr wchar_t MACHINE_FONTS_KEY[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
inline constexpr wchar_t USER_FONTS_KEY[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
inline constexpr wchar_t FONT_LINKS_KEY[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink";

// Faces known by their usual file names, for systems whose registry does not
// list them (a bare Wine prefix) and for their Chinese names, which the
// registry never uses.
struct known_family {
    std::initializer_list<const wchar_t*> names;
    std::initializer_list<const wchar_t*> regular_files;
    std::initializer_list<const wchar_t*> bold_files;
};

const known_family KNOWN_FAMILIES[] = {
    {{L"微软雅黑", L"Microsoft YaHei", L"Microsoft YaHei UI"},
     {L"msyh.ttc", L"msyh.ttf"},
     {L"msyhbd.ttc", L"msyhbd.ttf"}},
    {{L"黑体", L"SimHei"}, {L"simhei.ttf"}, {}},
    {{L"宋体", L"SimSun", L"新宋体", L"NSimSun"}, {L"simsun.ttc"}, {}},
    {{L"文泉驿微米黑", L"WenQuanYi Micro Hei"}, {L"wqy-microhei.ttc"}, {}},
    {{L"文泉驿正黑", L"WenQuanYi Zen Hei"}, {L"wqy-zenhei.ttc"}, {}},
    {{L"Segoe UI"}, {L"segoeui.ttf"}, {L"segoeuib.ttf"}},
    {{L"Tahoma"}, {L"tahoma.ttf"}, {L"tahomabd.ttf"}},
    {{L"Arial"}, {L"arial.ttf"}, {L"arialbd.ttf"}},
};

// The system's user-interface faces: every Windows links its CJK faces to
// them, so their links serve a face that has none of its own.
const wchar_t* const UI_FACES[] = {L"Segoe UI", L"Tahoma", L"Microsoft Sans Serif"};

// A trimmed system may list hundreds of fonts: the stand-ins from files are
// bounded, and the font mapper's come after them.
inline constexpr std::size_t MAX_FALLBACK_FILES = 64;
// Registry values longer than this are no font entry (SystemLink values are
// a few hundred characters).
inline constexpr DWORD MAX_VALUE_CHARS = 8192;
inline constexpr DWORD MAX_NAME_CHARS = 512;

bool same_name(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

std::wstring trimmed(const std::wstring& text) {
    const std::size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

std::wstring fonts_folder() {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, SHGFP_TYPE_CURRENT, path))) return path;
    const UINT length = ::GetWindowsDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\Fonts";
    return std::wstring(path) + L"\\Fonts";
}

// A file name of the registry or the table as a full path; a name that is
// already a full path stays as it is.
std::wstring full_path(const std::wstring& folder, const std::wstring& file) {
    if (file.size() > 2 && (file[1] == L':' || (file[0] == L'\\' && file[1] == L'\\'))) return file;
    return folder + L"\\" + file;
}

std::wstring last_component(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A font file FreeType can open by its narrow name, of a size worth
// reading; a file too large is logged and passed over.
bool usable_file(const std::wstring& path, int index, font_file& out) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    const unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size > MAX_FONT_BYTES) {
        debug_output("[TamsaUpdate]: font file " + wide_to_utf8(path) + " is " + std::to_string(size) +
                     " bytes, more than a font may have; it is not used\n");
        return false;
    }
    const std::string narrow = wide_to_ansi(path);
    if (narrow.empty() || ansi_to_wide(narrow) != path) return false;
    out.path = narrow;
    out.index = index;
    out.memory.reset();
    return true;
}

// "Microsoft YaHei & Microsoft YaHei UI (TrueType)": the names before the
// kind in parentheses, split at " & ". A name's position is its face's index
// inside a collection file.
std::vector<std::wstring> registry_names(std::wstring value_name) {
    const std::size_t kind = value_name.rfind(L" (");
    if (kind != std::wstring::npos && !value_name.empty() && value_name.back() == L')') value_name.resize(kind);
    std::vector<std::wstring> names;
    std::size_t start = 0;
    while (true) {
        const std::size_t split = value_name.find(L" & ", start);
        names.push_back(value_name.substr(start, split - start));
        if (split == std::wstring::npos) break;
        start = split + 3;
    }
    return names;
}

struct registry_value {
    std::wstring name;
    std::wstring data;  // a REG_MULTI_SZ keeps its inner NULs
};

// The text values of a key in the registry's order; values of another type
// or too long to be a font entry are left out. Empty when the key is missing.
std::vector<registry_value> read_values(const registry_key& key) {
    HKEY handle = nullptr;
    if (key.root == nullptr || ::RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<registry_value> values;
    std::vector<wchar_t> data(MAX_VALUE_CHARS + 2);
    for (DWORD i = 0;; ++i) {
        wchar_t name[MAX_NAME_CHARS];
        DWORD name_length = MAX_NAME_CHARS;
        DWORD data_size = MAX_VALUE_CHARS * sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(handle, i, name, &name_length, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &data_size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) continue;  // too long: no font entry
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) continue;
        std::wstring text(data.data(), data_size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0' && type != REG_MULTI_SZ) text.pop_back();
        if (type == REG_EXPAND_SZ) {
            wchar_t expanded[MAX_PATH];
            const DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), expanded, MAX_PATH);
            if (length == 0 || length > MAX_PATH) continue;
            text = expanded;
        }
        values.push_back({std::wstring(name, name_length), std::move(text)});
    }
    ::RegCloseKey(handle);  // result ignored: the key was only read
    return values;
}

// The list's file for the face (its bold face when asked); false when no
// entry names it.
bool listed_file(const std::vector<registry_value>& list, const std::wstring& folder, const std::wstring& face,
                 bool bold, font_file& out) {
    const std::wstring wanted = bold ? face + L" Bold" : face;
    for (const registry_value& value : list) {
        const std::vector<std::wstring> names = registry_names(value.name);
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (same_name(names[n], wanted) && usable_file(full_path(folder, value.data), static_cast<int>(n), out))
                return true;
        }
    }
    return false;
}

bool family_file(const std::wstring& folder, const known_family& family, bool bold, font_file& out) {
    if (bold) {
        for (const wchar_t* file : family.bold_files) {
            if (usable_file(full_path(folder, file), 0, out)) return true;
        }
    }
    for (const wchar_t* file : family.regular_files) {
        if (usable_file(full_path(folder, file), 0, out)) return true;
    }
    return false;
}

const known_family* known_family_of(const std::wstring& face) {
    for (const known_family& family : KNOWN_FAMILIES) {
        for (const wchar_t* name : family.names) {
            if (same_name(face, name)) return &family;
        }
    }
    return nullptr;
}

bool has_font_extension(const std::wstring& name) {
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    const std::wstring extension = name.substr(dot);
    for (const wchar_t* known : {L".ttf", L".ttc", L".otf", L".otc"}) {
        if (same_name(extension, known)) return true;
    }
    return false;
}

// The stand-in list being built: each face once, and the files bounded.
class stand_ins {
public:
    explicit stand_ins(std::vector<font_file>& files) : files_(files) {}

    bool full() const { return from_files_ >= MAX_FALLBACK_FILES; }

    void add_file(const font_file& file) {
        if (full() || listed(file)) return;
        files_.push_back(file);
        ++from_files_;
    }

    void add_memory(const font_file& file) {
        if (!listed(file)) files_.push_back(file);
    }

private:
    bool listed(const font_file& file) const {
        const std::wstring path = ansi_to_wide(file.path);
        return std::any_of(files_.begin(), files_.end(), [&](const font_file& f) {
            return f.index == file.index && (f.memory != nullptr) == (file.memory != nullptr) &&
                   same_name(ansi_to_wide(f.path), path);
        });
    }

    std::vector<font_file>& files_;
    std::size_t from_files_ = 0;
};

// The names whose links serve the face: its own, its other names, then the
// system's user-interface faces.
std::vector<std::wstring> link_names(const std::wstring& face) {
    std::vector<std::wstring> names;
    auto add = [&](const std::wstring& name) {
        if (name.empty()) return;
        if (std::none_of(names.begin(), names.end(), [&](const std::wstring& n) { return same_name(n, name); }))
            names.push_back(name);
    };
    add(face);
    if (const known_family* family = known_family_of(face)) {
        for (const wchar_t* name : family->names) add(name);
    }
    for (const wchar_t* name : UI_FACES) add(name);
    return names;
}

// A linked face's index in its file, from the installed-font list (a link
// names the face, the list tells its position); 0 when the list does not say.
int linked_face_index(const std::vector<registry_value>& machine_list, const font_link& link) {
    if (link.face.empty()) return 0;
    for (const registry_value& value : machine_list) {
        if (!same_name(last_component(value.data), last_component(link.file))) continue;
        const std::vector<std::wstring> names = registry_names(value.name);
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (same_name(names[n], link.face)) return static_cast<int>(n);
        }
    }
    return 0;
}

void add_linked_files(const font_places& places, const std::vector<registry_value>& machine_list,
                      const std::wstring& face, stand_ins& list) {
    const std::vector<registry_value> links = read_values(places.font_links);
    for (const std::wstring& name : link_names(face)) {
        for (const registry_value& value : links) {
            if (!same_name(value.name, name)) continue;
            for (const font_link& link : parse_font_links(value.data)) {
                font_file file;
                if (usable_file(full_path(places.folder, link.file), linked_face_index(machine_list, link), file))
                    list.add_file(file);
            }
        }
    }
}

void add_user_files(const font_places& places, stand_ins& list) {
    for (const registry_value& value : read_values(places.user_fonts)) {
        font_file file;
        if (usable_file(full_path(places.folder, value.data), 0, file)) list.add_file(file);
    }
}

// The stand-ins in order: the known (Chinese first) faces of the folder, the
// faces linked to this one, the fonts installed for the user, the faces
// GDI's font mapper offers for Chinese text, then any other font file of the
// folder.
std::vector<font_file> list_fallbacks(const font_places& places, const std::wstring& face, bool bold, bool italic) {
    std::vector<font_file> files;
    stand_ins list(files);
    for (const known_family& family : KNOWN_FAMILIES) {
        font_file file;
        if (family_file(places.folder, family, bold, file)) list.add_file(file);
    }
    add_linked_files(places, read_values(places.machine_fonts), face, list);
    add_user_files(places, list);
    if (places.font_mapper) {
        list.add_memory(mapped_font(face, GB2312_CHARSET, bold, italic));
        list.add_memory(mapped_font(face, DEFAULT_CHARSET, bold, italic));
    }
    for (const font_file& file : font_files_in_folder(places.folder)) list.add_file(file);
    return files;
}

// The named face from the machine's or the user's list, or the table. Else
// the first known Chinese stand-in of the folder, the face the font mapper
// offers for Chinese text, or any font file, as a font matcher offers a
// substitute for a face that is not installed.
bool resolve_in(const font_places& places, const std::wstring& face, bool bold, bool italic, font_file& out) {
    if (!face.empty()) {
        const std::vector<registry_value> machine = read_values(places.machine_fonts);
        const std::vector<registry_value> user = read_values(places.user_fonts);
        for (bool bold_name : {bold, false}) {
            if (listed_file(machine, places.folder, face, bold_name, out) ||
                listed_file(user, places.folder, face, bold_name, out))
                return true;
            if (!bold) break;
        }
        const known_family* family = known_family_of(face);
        if (family != nullptr && family_file(places.folder, *family, bold, out)) return true;
    }
    for (const known_family& family : KNOWN_FAMILIES) {
        if (family_file(places.folder, family, bold, out)) return true;
    }
    if (places.font_mapper) {
        out = mapped_font(face, GB2312_CHARSET, bold, italic);
        return true;
    }
    const std::vector<font_file> others = list_fallbacks(places, face, bold, italic);
    if (others.empty()) return false;
    out = others.front();
    return true;
}

struct resolution {
    bool resolved = false;
    bool found = false;
    font_file main;
    bool fallbacks_listed = false;
    std::vector<font_file> fallbacks;
};

using resolution_key = std::tuple<std::wstring, bool, bool>;

std::mutex& lookup_lock() {
    static std::mutex lock;
    return lock;
}

std::map<resolution_key, resolution>& resolutions() {
    static std::map<resolution_key, resolution> cache;
    return cache;
}

const font_places& cached_system_places() {
    static const font_places places = system_font_places();
    return places;
}

}  // namespace

font_places system_font_places() {
    font_places places;
    places.folder = fonts_folder();
    places.machine_fonts = {HKEY_LOCAL_MACHINE, MACHINE_FONTS_KEY};
    places.user_fonts = {HKEY_CURRENT_USER, USER_FONTS_KEY};
    places.font_links = {HKEY_LOCAL_MACHINE, FONT_LINKS_KEY};
    return places;
}

std::vector<font_link> parse_font_links(const std::wstring& multi_string) {
    std::vector<font_link> links;
    std::size_t start = 0;
    while (start < multi_string.size()) {
        std::size_t end = multi_string.find(L'\0', start);
        if (end == std::wstring::npos) end = multi_string.size();
        const std::wstring entry = multi_string.substr(start, end - start);
        start = end + 1;
        const std::size_t comma = entry.find(L',');
        font_link link;
        link.file = trimmed(entry.substr(0, comma));
        if (comma != std::wstring::npos) {
            const std::size_t next = entry.find(L',', comma + 1);
            link.face = trimmed(entry.substr(comma + 1, next == std::wstring::npos ? next : next - comma - 1));
        }
        if (!link.file.empty() && link.file.size() < MAX_PATH) links.push_back(std::move(link));
    }
    return links;
}

std::vector<font_file> font_files_in_folder(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && has_font_extension(found.cFileName)) {
            names.emplace_back(found.cFileName);
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);  // result ignored: the listing is complete
    // A stable order, whatever order the file system lists them in.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_LESS_THAN;
    });
    std::vector<font_file> files;
    for (const std::wstring& name : names) {
        font_file file;
        if (usable_file(full_path(folder, name), 0, file)) files.push_back(file);
    }
    return files;
}

bool find_font_file_in(const font_places& places, const std::wstring& face, bool bold, bool italic, font_file& out) {
    return resolve_in(places, face, bold, italic, out);
}

std::vector<font_file> fallback_font_files_in(const font_places& places, const std::wstring& face, bool bold,
                                              bool italic) {
    return list_fallbacks(places, face, bold, italic);
}

bool find_font_file(const std::wstring& face, bool bold, bool italic, font_file& out) {
    std::lock_guard lock(lookup_lock());
    resolution& entry = resolutions()[{face, bold, italic}];
    if (!entry.resolved) {
        entry.resolved = true;
        entry.found = resolve_in(cached_system_places(), face, bold, italic, entry.main);
    }
    if (!entry.found) return false;
    out = entry.main;
    return true;
}

// Every stand-in there is; which of them holds the character is for the
// caller to see in the font itself.
std::vector<font_file> fallback_font_files(const std::wstring& face, bool bold, bool italic, char32_t ch) {
    (void)ch;
    std::lock_guard lock(lookup_lock());
    resolution& entry = resolutions()[{face, bold, italic}];
    if (!entry.fallbacks_listed) {
        entry.fallbacks_listed = true;
        entry.fallbacks = list_fallbacks(cached_system_places(), face, bold, italic);
    }
    return entry.fallbacks;
}

}  // namespace platform
