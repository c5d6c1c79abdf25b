// Mapped files on Linux: mmap of the stream's descriptor.
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace platform {

struct mapped_file::state {
    void* address = nullptr;
    std::size_t size = 0;
    bool writable = false;
};

mapped_file::mapped_file() : state_(std::make_unique<state>()) {}
mapped_file::~mapped_file() {
    unmap();
}
// The moved-from object receives a fresh empty state, so its unmap and destructor still work.
mapped_file::mapped_file(mapped_file&& other) noexcept : state_(std::make_unique<state>()) {
    std::swap(state_, other.state_);
}
mapped_file& mapped_file::operator=(mapped_file&& other) noexcept {
    // A self-move would unmap the object's own mapping, so it is skipped; otherwise the current
    // mapping is released and other is left with the emptied state.
    if (this != &other) {
        unmap();
        std::swap(state_, other.state_);
    }
    return *this;
}

bool mapped_file::map(std::FILE* file, std::uint64_t size, bool writable, std::string* error) {
    // An earlier mapping is dropped first, so a failed call leaves the object with nothing mapped.
    unmap();
    const auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    if (file == nullptr) return fail("no file");
    if (size > std::numeric_limits<std::size_t>::max() / 2) return fail("larger than the address space");
    // Bytes still in stdio's buffer are written to the file first, so the mapping sees them.
    if (std::fflush(file) != 0) return fail(std::strerror(errno));
    // mmap refuses a zero length, so an empty file is recorded as mapped with no address, and
    // bytes() gives an empty span.
    if (size == 0) {
        state_->writable = writable;
        return true;
    }
    const int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    void* address = ::mmap(nullptr, static_cast<std::size_t>(size), prot, MAP_SHARED, ::fileno(file), 0);
    if (address == MAP_FAILED) return fail(std::strerror(errno));
    // Read front to back: the kernel reads ahead and drops what was read.
    (void)::madvise(address, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
    state_->address = address;
    state_->size = static_cast<std::size_t>(size);
    state_->writable = writable;
    return true;
}

std::span<const unsigned char> mapped_file::bytes() const {
    return {static_cast<const unsigned char*>(state_->address), state_->size};
}

std::span<unsigned char> mapped_file::writable_bytes() {
    // A read-only mapping gives an empty span here rather than its bytes.
    if (!state_->writable) return {};
    return {static_cast<unsigned char*>(state_->address), state_->size};
}

void mapped_file::unmap() {
    if (state_ == nullptr) return;
    // Resetting the state leaves the object as it was just after construction.
    if (state_->address != nullptr) (void)::munmap(state_->address, state_->size);
    *state_ = {};
}

std::optional<std::uint64_t> file_size(std::FILE* file) {
    struct stat info {};
    // Flushing first makes the size include writes still held in stdio's buffer.
    if (file == nullptr || std::fflush(file) != 0 || ::fstat(::fileno(file), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

bool resize_file(std::FILE* file, std::uint64_t size) {
    if (file == nullptr || std::fflush(file) != 0) return false;
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    const int fd = ::fileno(file);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // Growing allocates the blocks with posix_fallocate; a file already at least that long is cut,
    // or left as it is, by ftruncate: a 10-byte file resized to 4 becomes 4 bytes.
    if (static_cast<std::uint64_t>(info.st_size) < size) {
        // Blocks given now: a write through a mapping into a hole of a full
        // disk would end the program.
        return ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
    }
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

}  // namespace platform
