// Tests of file lengths and mapped views on Windows past what 32 bits hold.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/mapped_file.h"
#include "win32_test_support.h"

namespace {

constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;

// A file of that length without writing its bytes: the end of file moved
// through the handle (sparse on the file systems that allow it).
bool extend(std::FILE* file, std::uint64_t length) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != 0 && ::SetEndOfFile(handle) != 0;
}

TEST(win32_mapped_file, a_file_past_4_gib_is_measured_whole_and_mapped_only_where_it_fits) {
    win32_test::temp_dir dir;
    std::FILE* file = std::fopen(dir.file("large.bin").c_str(), "wb+");
    ASSERT_NE(file, nullptr);
    for (const std::uint64_t length : {5 * GIB + 123, 4 * GIB, 4 * GIB - 1}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(extend(file, length));
        EXPECT_EQ(platform::file_size(file), length);
    }
    // A view of 5 GiB is more than a 32-bit program's address space: refused
    // with a reason, never mapped short.
    ASSERT_TRUE(extend(file, 5 * GIB));
    platform::mapped_file view;
    std::string why;
    const bool mapped = view.map(file, 5 * GIB, false, &why);
    if (sizeof(void*) == 4) {
        EXPECT_FALSE(mapped);
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(view.bytes().empty());
    } else {
        ASSERT_TRUE(mapped) << why;
        EXPECT_EQ(view.bytes().size(), 5 * GIB);
        EXPECT_EQ(view.bytes().back(), 0);
    }
    view.unmap();
    std::fclose(file);
}

}  // namespace
