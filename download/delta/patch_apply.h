// A delta package applied: the bytes of a release rebuilt from the release
// already on the machine (the base) and a zstd frame made against it
// ("patch-from": the base is the frame's prefix, reached with long matches).
// The delta comes from the network and is not trusted: whatever it holds,
// applying it ends with a result of exactly the expected size or an error,
// within the memory given, and never writes outside the result.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace delta {

enum class apply_error {
    none,
    stopped,           // the user stopped the download
    unreadable_delta,  // the delta's file could not be read
    bad_delta,         // not a zstd frame, damaged, truncated, or more than one frame
    window_too_large,  // it asks for a window this program does not allow
    too_long,          // it would give more than the expected size
    too_short,         // it gave less than the expected size
    no_memory,
    no_address_space,  // the base and the result do not both fit this program's address space
    cannot_write,      // the result's file could not be sized, mapped or written
};
const char* apply_error_name(apply_error error);

struct apply_result {
    apply_error error = apply_error::none;
    std::uint64_t written = 0;
    std::string detail;  // the decoder's own words, for the log
    bool ok() const { return error == apply_error::none; }
};

// Reads the delta's next bytes into the buffer: their count, 0 at its end,
// negative when it cannot be read.
using delta_reader = std::function<std::ptrdiff_t(std::span<unsigned char>)>;
// Sees each stretch of the result once, in order, as it is written (the
// digests of the result are taken from it).
using result_watcher = std::function<void(std::span<const unsigned char>)>;

// The largest window a delta may ask for, as a power of two: the whole of a
// base and its result must be reachable, and no more than the address space.
unsigned max_window_log();

// Applies the delta read through read to base, writing the result into out,
// whose size is the size the result must have. The decoder writes straight
// into out and keeps no window of its own; base is only read. stop, when
// given, is looked at between the delta's blocks.
apply_result apply_patch(std::span<const unsigned char> base, const delta_reader& read, std::span<unsigned char> out,
                         const result_watcher& written, const std::atomic<bool>* stop = nullptr);

}  // namespace delta
