// Tests of the font file lookup on Windows: the system's font folder, the
// registry's font lists (the machine's and the user's), the font links, the
// Chinese stand-ins and the bytes of GDI's font mapper. The run's Wine
// prefix has WenQuanYi Micro Hei in its Fonts folder and no Microsoft YaHei.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/font_lookup.h"
#include "platform/text.h"
#include "platform/win32/font_folder.h"
#include "platform/win32/font_mapper.h"
#include "win32_test_support.h"

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool file_exists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

struct face_case {
    const char* what;
    std::wstring face;
    bool bold;
};

TEST(win32_font_lookup, every_face_finds_an_installed_file) {
    const std::vector<face_case> cases = {
        {"the skin's face, not installed: a Chinese stand-in", L"微软雅黑", false},
        {"the same face in bold", L"微软雅黑", true},
        {"its English name", L"Microsoft YaHei", false},
        {"no name at all", L"", false},
        {"a face nobody has", L"No Such Face 12345", false},
    };
    for (const face_case& c : cases) {
        platform::font_file file;
        ASSERT_TRUE(platform::find_font_file(c.face, c.bold, false, file)) << c.what;
        EXPECT_TRUE(file_exists(file.path)) << c.what << ": " << file.path;
        EXPECT_GE(file.index, 0) << c.what;
    }
}

TEST(win32_font_lookup, stand_ins_begin_with_a_chinese_face) {
    platform::font_file main;
    ASSERT_TRUE(platform::find_font_file(L"微软雅黑", false, false, main));
    EXPECT_NE(lower(main.path).find("wqy-microhei.ttc"), std::string::npos) << main.path;
    const std::vector<platform::font_file> stand_ins = platform::fallback_font_files(L"Tahoma", false, false, U'更');
    ASSERT_FALSE(stand_ins.empty());
    EXPECT_NE(lower(stand_ins.front().path).find("wqy-microhei.ttc"), std::string::npos) << stand_ins.front().path;
    // Files that exist, and the faces of GDI's font mapper in memory.
    bool in_memory = false;
    for (const platform::font_file& file : stand_ins) {
        in_memory = in_memory || file.memory;
        if (!file.memory) {
            EXPECT_TRUE(file_exists(file.path)) << file.path;
        }
    }
    EXPECT_TRUE(in_memory) << "no face of the font mapper among the stand-ins";
}

// A face the registry lists in a collection: the name's position is the
// face's index in the file, and a full path in the entry is kept.
TEST(win32_font_lookup, registry_entries_name_the_file_and_the_face_index) {
    win32_test::temp_dir dir;
    const std::string path = dir.file("face.ttc");
    win32_test::write_file(path, "not read by the lookup");
    const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
    const std::wstring first = L"Tamsa Face " + tag;
    const std::wstring second = L"Tamsa Face UI " + tag;
    const std::wstring value_name = first + L" & " + second + L" (TrueType)";
    const std::wstring data = platform::ansi_to_wide(path);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0,
                                nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    platform::font_file found_first;
    platform::font_file found_second;
    const bool first_ok = platform::find_font_file(first, false, false, found_first);
    const bool second_ok = platform::find_font_file(second, false, false, found_second);
    EXPECT_EQ(::RegDeleteValueW(key, value_name.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(::RegCloseKey(key), ERROR_SUCCESS);
    ASSERT_TRUE(first_ok);
    ASSERT_TRUE(second_ok);
    EXPECT_EQ(lower(found_first.path), lower(path));
    EXPECT_EQ(found_first.index, 0);
    EXPECT_EQ(lower(found_second.path), lower(path));
    EXPECT_EQ(found_second.index, 1);
}

// Places of a test's own: its folder and registry keys under HKCU that no
// other process reads, removed at the end.
class test_places {
public:
    explicit test_places(const std::string& folder) {
        root_ = L"Software\\TamsaUpdateTests\\fonts_" + std::to_wstring(::GetCurrentProcessId());
        places.folder = platform::ansi_to_wide(folder);
        places.machine_fonts = {HKEY_CURRENT_USER, root_ + L"\\Machine"};
        places.user_fonts = {HKEY_CURRENT_USER, root_ + L"\\User"};
        places.font_links = {HKEY_CURRENT_USER, root_ + L"\\Links"};
        places.font_mapper = false;
    }
    ~test_places() { ::RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }
    test_places(const test_places&) = delete;
    test_places& operator=(const test_places&) = delete;

    // type is REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ (data then holds its NULs).
    bool set(const platform::registry_key& key, const std::wstring& name, const std::wstring& data,
             DWORD type = REG_SZ) {
        HKEY handle = nullptr;
        if (::RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
            ERROR_SUCCESS)
            return false;
        const LONG result = ::RegSetValueExW(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(handle);
        return result == ERROR_SUCCESS;
    }
    void clear() { ::RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }

    platform::font_places places;

private:
    std::wstring root_;
};

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "name#index" of each file of a list, in order.
std::vector<std::string> listed_names(const std::vector<platform::font_file>& files) {
    std::vector<std::string> names;
    for (const platform::font_file& file : files) {
        names.push_back(file.memory ? "memory" : base_name(file.path) + "#" + std::to_string(file.index));
    }
    return names;
}

std::string real_font_path() {
    platform::font_file real;
    EXPECT_TRUE(platform::find_font_file(L"WenQuanYi Micro Hei", false, false, real));
    return real.path;
}

// A font folder without any face the lookup knows by name (a bare prefix,
// a trimmed system): any font file of the folder stands in, known faces
// first, other files never, and a file too large to be a font is passed over.
TEST(win32_font_lookup, a_folder_without_known_faces_offers_its_other_font_files) {
    const std::string real = real_font_path();
    win32_test::temp_dir dir;
    test_places test(dir.path());
    struct folder_case {
        const char* what;
        std::vector<std::string> fonts;   // copies of a real font under these names
        std::vector<std::string> others;  // files that are no fonts
        std::vector<std::string> huge;    // font names of files larger than a font may be
        std::vector<std::string> expected;
    };
    const std::vector<folder_case> cases = {
        {"an empty folder", {}, {}, {}, {}},
        {"no font files at all", {}, {"readme.txt", "ttf"}, {}, {}},
        {"one unknown face", {"zz-face.ttc"}, {"readme.txt"}, {}, {"zz-face.ttc#0"}},
        {"unknown faces in name order", {"Beta.OTF", "alpha.ttf"}, {}, {}, {"alpha.ttf#0", "Beta.OTF#0"}},
        {"a known stand-in before the rest", {"aa-face.ttf", "simhei.ttf"}, {}, {}, {"simhei.ttf#0", "aa-face.ttf#0"}},
        {"a file of absurd size", {"b-face.ttf"}, {}, {"a-huge.ttf"}, {"b-face.ttf#0"}},
    };
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(entry, ignored);
        for (const std::string& name : c.fonts) {
            ASSERT_TRUE(::CopyFileA(real.c_str(), dir.file(name).c_str(), FALSE)) << name;
        }
        for (const std::string& name : c.others) win32_test::write_file(dir.file(name), "not a font");
        for (const std::string& name : c.huge) {
            std::filesystem::resize_file(dir.file(name), 0, ignored);
            win32_test::write_file(dir.file(name), "");
            std::filesystem::resize_file(dir.file(name), platform::MAX_FONT_BYTES + 1);
        }
        EXPECT_EQ(listed_names(platform::fallback_font_files_in(test.places, L"", false, false)), c.expected);
        platform::font_file main;
        const bool found = platform::find_font_file_in(test.places, L"\u5FAE\u8F6F\u96C5\u9ED1", false, false, main);
        EXPECT_EQ(found, !c.expected.empty());
        if (found) {
            EXPECT_EQ(base_name(main.path) + "#0", c.expected.front());
        }
    }
}

// The entries of a SystemLink value: "file,face[,scale...]", one per string.
TEST(win32_font_lookup, font_link_entries_are_parsed) {
    using links = std::vector<std::pair<std::wstring, std::wstring>>;
    struct link_case {
        const char* what;
        std::wstring value;  // with its NULs
        links expected;
    };
    const std::vector<link_case> cases = {
        {"a face with its scale fields",
         std::wstring(L"MSYH.TTC,Microsoft YaHei UI,128,96\0\0", 37),
         {{L"MSYH.TTC", L"Microsoft YaHei UI"}}},
        {"several entries in order",
         std::wstring(L"SIMSUN.TTC,SimSun\0MINGLIU.TTC,PMingLiU\0\0", 40),
         {{L"SIMSUN.TTC", L"SimSun"}, {L"MINGLIU.TTC", L"PMingLiU"}}},
        {"blanks around the fields",
         std::wstring(L" spaced.ttf , Spaced Face \0", 27),
         {{L"spaced.ttf", L"Spaced Face"}}},
        {"a file without a face", std::wstring(L"alone.ttf\0", 10), {{L"alone.ttf", L""}}},
        {"a full path", std::wstring(L"C:\\Fonts\\x.ttf,X\0", 17), {{L"C:\\Fonts\\x.ttf", L"X"}}},
        {"no file, empty strings, no end", std::wstring(L",Face\0\0  \0last.ttf,Last", 24), {{L"last.ttf", L"Last"}}},
        {"nothing at all", L"", {}},
    };
    for (const link_case& c : cases) {
        links got;
        for (const platform::font_link& link : platform::parse_font_links(c.value))
            got.emplace_back(link.file, link.face);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// Fonts installed for the user (their full paths in HKCU's list) and the
// faces linked to a face (SystemLink) are found where the system's folder
// has none of them, in the order: known faces of the folder, links, the
// user's fonts, the folder's other files.
TEST(win32_font_lookup, user_fonts_and_linked_faces_stand_in) {
    const std::string real = real_font_path();
    win32_test::temp_dir system_folder;
    win32_test::temp_dir user_folder;
    test_places test(system_folder.path());
    const std::wstring user_dir = platform::ansi_to_wide(user_folder.path());
    for (const char* name : {"user-face.ttf", "user-other.ttf"}) {
        ASSERT_TRUE(::CopyFileA(real.c_str(), user_folder.file(name).c_str(), FALSE));
    }
    for (const char* name : {"linked.ttc", "zz-other.ttf", "simhei.ttf"}) {
        ASSERT_TRUE(::CopyFileA(real.c_str(), system_folder.file(name).c_str(), FALSE));
    }
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMSA_TEST_USER_FONTS", user_dir.c_str()));
    struct registry_case {
        const char* what;
        std::wstring face;
        std::vector<std::string> expected_main;  // empty: no face found by name or stand-in
        std::vector<std::string> expected_fallbacks;
    };
    ASSERT_TRUE(test.set(test.places.user_fonts, L"Tamsa User Face (TrueType)", user_dir + L"\\user-face.ttf"));
    ASSERT_TRUE(test.set(test.places.user_fonts, L"Tamsa User Other (TrueType)",
                         L"%TAMSA_TEST_USER_FONTS%\\user-other.ttf", REG_EXPAND_SZ));
    ASSERT_TRUE(test.set(test.places.user_fonts, L"Tamsa Gone (TrueType)", user_dir + L"\\gone.ttf"));
    ASSERT_TRUE(test.set(test.places.machine_fonts, L"Linked A & Linked B (TrueType)", L"linked.ttc"));
    ASSERT_TRUE(test.set(test.places.font_links, L"Tamsa Link Face",
                         std::wstring(L"missing.ttf,Nope\0LINKED.TTC,Linked B,128,96\0\0", 45), REG_MULTI_SZ));
    ASSERT_TRUE(
        test.set(test.places.font_links, L"Tahoma", std::wstring(L"linked.ttc,Linked A\0\0", 21), REG_MULTI_SZ));
    const std::vector<registry_case> cases = {
        {"a face installed for the user",
         L"Tamsa User Face",
         {"user-face.ttf#0"},
         {"simhei.ttf#0", "linked.ttc#0", "user-face.ttf#0", "user-other.ttf#0", "zz-other.ttf#0"}},
        {"its bold face: the regular one", L"Tamsa User Face", {"user-face.ttf#0"}, {}},
        {"a user's entry with a variable", L"Tamsa User Other", {"user-other.ttf#0"}, {}},
        {"a face with links of its own, then the interface faces' links",
         L"Tamsa Link Face",
         {"simhei.ttf#0"},
         {"simhei.ttf#0", "LINKED.TTC#1", "linked.ttc#0", "user-face.ttf#0", "user-other.ttf#0", "zz-other.ttf#0"}},
        {"a name of the machine's list in a collection", L"Linked B", {"linked.ttc#1"}, {}},
    };
    for (const registry_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool bold = std::string(c.what).find("bold") != std::string::npos;
        platform::font_file main;
        ASSERT_TRUE(platform::find_font_file_in(test.places, c.face, bold, false, main));
        EXPECT_EQ(base_name(main.path) + "#" + std::to_string(main.index), c.expected_main.front());
        if (!c.expected_fallbacks.empty()) {
            EXPECT_EQ(listed_names(platform::fallback_font_files_in(test.places, c.face, bold, false)),
                      c.expected_fallbacks);
        }
    }
}

// With nothing in the folder or the lists (the bare prefix of this fault,
// or a Windows whose only Chinese font is its user's), the face GDI's font
// mapper chooses stands in, read as bytes: here the prefix's WenQuanYi
// Micro Hei, its collection whole and the face's index found in it.
TEST(win32_font_lookup, the_font_mapper_gives_bytes_when_the_folder_has_nothing) {
    const std::string real = real_font_path();
    const std::string file_bytes = win32_test::read_file(real);
    ASSERT_FALSE(file_bytes.empty());
    win32_test::temp_dir empty;
    test_places test(empty.path());
    test.places.font_mapper = true;
    for (const std::wstring& face :
         {std::wstring(L"\u5FAE\u8F6F\u96C5\u9ED1"), std::wstring(L"WenQuanYi Micro Hei"), std::wstring(L"")}) {
        SCOPED_TRACE(platform::wide_to_utf8(face));
        platform::font_file main;
        ASSERT_TRUE(platform::find_font_file_in(test.places, face, false, false, main));
        ASSERT_TRUE(main.memory) << main.path;
        const std::shared_ptr<const platform::font_bytes> bytes = main.memory->read();
        ASSERT_TRUE(bytes) << main.path;
        EXPECT_EQ(std::string(bytes->data.begin(), bytes->data.end()) == file_bytes, true)
            << main.path << ": " << bytes->data.size() << " bytes, the file has " << file_bytes.size();
        EXPECT_EQ(bytes->index, 0) << "WenQuanYi Micro Hei is the collection's first face";
        EXPECT_EQ(main.memory->read(), bytes) << "read once and kept";
        const std::vector<std::string> fallbacks =
            listed_names(platform::fallback_font_files_in(test.places, face, false, false));
        EXPECT_EQ(fallbacks, (std::vector<std::string>{"memory", "memory"})) << "Chinese, then the default set";
    }
    // The same face reached two ways shares one copy of its bytes.
    EXPECT_EQ(platform::mapped_font(L"WenQuanYi Micro Hei", GB2312_CHARSET, false, false).memory->read(),
              platform::mapped_font(L"WenQuanYi Micro Hei", DEFAULT_CHARSET, false, false).memory->read());
}

// Which face of a collection the selected one is, found by its table
// directory; a broken header finds none.
TEST(win32_font_lookup, a_collection_face_is_found_by_its_table_directory) {
    auto u32 = [](std::vector<unsigned char>& out, std::uint32_t v) {
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<unsigned char>(v >> shift));
    };
    const std::vector<unsigned char> first = {0,   1,   0, 0, 0, 1, 0, 16, 0, 0,  0, 0, 'c', 'm',
                                              'a', 'p', 1, 2, 3, 4, 0, 0,  0, 40, 0, 0, 0,   8};
    std::vector<unsigned char> second = first;
    second[16] = 9;  // another checksum
    auto collection = [&](std::uint32_t count, std::vector<std::uint32_t> offsets) {
        std::vector<unsigned char> out = {'t', 't', 'c', 'f', 0, 1, 0, 0};
        u32(out, count);
        for (std::uint32_t offset : offsets) u32(out, offset);
        out.resize(20);
        out.insert(out.end(), first.begin(), first.end());    // at 20
        out.insert(out.end(), second.begin(), second.end());  // at 48
        return out;
    };
    struct index_case {
        const char* what;
        std::vector<unsigned char> collection;
        std::vector<unsigned char> directory;
        int expected;
    };
    const std::vector<index_case> cases = {
        {"the first face", collection(2, {20, 48}), first, 0},
        {"the second face", collection(2, {20, 48}), second, 1},
        {"a face the collection does not hold", collection(1, {20}), second, -1},
        {"a count beyond the data", collection(0x40000000, {20, 48}), first, -1},
        {"no face at all", collection(0, {}), first, -1},
        {"an offset past the end", collection(2, {0xFFFFFF00u, 48}), second, 1},
        {"not a collection", first, first, -1},
        {"no directory", collection(2, {20, 48}), {}, -1},
    };
    for (const index_case& c : cases) {
        EXPECT_EQ(platform::collection_face_index(c.collection, c.directory), c.expected) << c.what;
    }
}

}  // namespace
