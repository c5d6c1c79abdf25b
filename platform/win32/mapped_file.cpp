// Mapped files on Windows: a file mapping object of the stream's handle and
// one view of it.
#include "platform/mapped_file.h"

#include <io.h>
#include <windows.h>

#include <limits>
#include <string>

namespace platform {

struct mapped_file::state {
    HANDLE mapping = nullptr;
    void* address = nullptr;
    std::size_t size = 0;
    bool writable = false;
};

mapped_file::mapped_file() : state_(std::make_unique<state>()) {}
mapped_file::~mapped_file() {
    unmap();
}
// The moved-from object keeps a fresh empty state after the swap, so its destructor and a later
// map or unmap still have a state to work on.
mapped_file::mapped_file(mapped_file&& other) noexcept : state_(std::make_unique<state>()) {
    std::swap(state_, other.state_);
}
// This object's own view is released first, so the other object receives an empty state rather
// than a live mapping.
mapped_file& mapped_file::operator=(mapped_file&& other) noexcept {
    if (this != &other) {
        unmap();
        std::swap(state_, other.state_);
    }
    return *this;
}

namespace {

std::string error_text(const char* what) {
    return std::string(what) + " failed with error " + std::to_string(::GetLastError());
}

}  // namespace

bool mapped_file::map(std::FILE* file, std::uint64_t size, bool writable, std::string* error) {
    unmap();
    // Each failure also calls unmap, so a mapping object made before a failed MapViewOfFile is
    // closed and no half-made state remains.
    const auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        unmap();
        return false;
    };
    if (file == nullptr) return fail("no file");
    // This bound keeps the later casts to std::size_t and SIZE_T from cutting the size short.
    if (size > std::numeric_limits<std::size_t>::max() / 2) return fail("larger than the address space");
    // Buffered stdio writes must reach the file before the mapping reads it.
    if (std::fflush(file) != 0) return fail("its buffered writes failed");
    state_->writable = writable;
    // An empty view cannot be mapped; there is nothing to see.
    if (size == 0) return true;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return fail("no handle");
    // The mapping's size is passed in two 32-bit halves: 0x100000010 gives a high part of 1 and a
    // low part of 0x10.
    state_->mapping = ::CreateFileMappingW(handle, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                           static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
    if (state_->mapping == nullptr) return fail(error_text("CreateFileMapping"));
    state_->address =
        ::MapViewOfFile(state_->mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    if (state_->address == nullptr) return fail(error_text("MapViewOfFile"));
    state_->size = static_cast<std::size_t>(size);
    return true;
}

// With nothing mapped, including a size of 0, the address is null and the span is empty.
std::span<const unsigned char> mapped_file::bytes() const {
    return {static_cast<const unsigned char*>(state_->address), state_->size};
}

// A read-only mapping gives an empty span, so writes cannot go through its view.
std::span<unsigned char> mapped_file::writable_bytes() {
    if (!state_->writable) return {};
    return {static_cast<unsigned char*>(state_->address), state_->size};
}

// The view goes before the mapping handle, and the state then returns to its defaults, so a second
// call does nothing.
void mapped_file::unmap() {
    if (state_ == nullptr) return;
    if (state_->address != nullptr) (void)::UnmapViewOfFile(state_->address);
    if (state_->mapping != nullptr) (void)::CloseHandle(state_->mapping);
    *state_ = {};
}

// The flush first makes the size include writes still held in the stream's buffer.
std::optional<std::uint64_t> file_size(std::FILE* file) {
    if (file == nullptr || std::fflush(file) != 0) return std::nullopt;
    LARGE_INTEGER size{};
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileSizeEx(handle, &size) == 0) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool resize_file(std::FILE* file, std::uint64_t size) {
    if (file == nullptr || std::fflush(file) != 0) return false;
    // _chsize_s takes a signed 64-bit length, so larger sizes are refused here.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return false;
    return ::_chsize_s(::_fileno(file), static_cast<long long>(size)) == 0;
}

}  // namespace platform
