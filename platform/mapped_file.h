// An open file's bytes seen in memory, so that a large file is read or
// written in place: nothing of it is copied into the heap, and the pages
// belong to the file, not to the program's memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

class mapped_file {
public:
    mapped_file();
    ~mapped_file();
    mapped_file(mapped_file&& other) noexcept;
    mapped_file& operator=(mapped_file&& other) noexcept;
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    // What is written through a mapping is seen at once by every reader of
    // the file. Maps the first size bytes of an open stream's file, for reading only or
    // for writing too (writes reach the file). The file must be at least size
    // bytes long. The stream stays open and is the caller's; the mapping does
    // not go through the file's name. False, nothing mapped and error set
    // when it cannot (a size past the address space among them).
    bool map(std::FILE* file, std::uint64_t size, bool writable, std::string* error = nullptr);
    // The mapped bytes; empty when nothing (or an empty file) is mapped.
    std::span<const unsigned char> bytes() const;
    // The same bytes for writing; empty unless mapped for writing.
    std::span<unsigned char> writable_bytes();
    // Lets go of the mapping (the file may be resized again afterwards).
    void unmap();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The length of an open stream's file, read through its descriptor; nothing
// when it cannot be told.
std::optional<std::uint64_t> file_size(std::FILE* file);

// Sets the length of an open stream's file: grows it with zero bytes, given
// their room on the disk at once (so that writing them through a mapping
// cannot fail later for want of space), or cuts it. The stream's buffered
// writes go first. False when it cannot (no room among the reasons).
bool resize_file(std::FILE* file, std::uint64_t size);

}  // namespace platform
