// A delta applied from file to file: the base read through the mapping of
// the descriptor held on it, the result written in place into the package
// file made for it, so that neither is copied into the heap.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "download/delta/patch_apply.h"

namespace delta {

// Whether a base and its result can both be mapped by this program at once
// (a 32-bit program keeps to a part of its 2 GiB).
bool fits_address_space(std::uint64_t base_size, std::uint64_t target_size);

// The SHA-256 of bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const unsigned char> bytes);

// Applies the delta read from delta (from its current position) to base and
// writes the result into package, an empty file made for it, sized to
// target_size. Each watcher sees the whole result once, in order, on a
// thread of its own that reads it in place behind the decoder (the digests
// of a package are taken beside its making); all have seen it when this
// returns. On any failure the package file is cut back to nothing, so that
// no half result is ever left looking like a package.
apply_result apply_delta_file(std::span<const unsigned char> base, std::FILE* delta, std::FILE* package,
                              std::uint64_t target_size, const std::vector<result_watcher>& watchers,
                              const std::atomic<bool>* stop = nullptr);

}  // namespace delta
