#include "download/delta/delta_file.h"

#include <sodium.h>

#include "platform/mapped_file.h"

namespace delta {
namespace {

// A 32-bit program's mappings of the base and the result together stay
// within this, leaving the rest of its address space to everything else.
constexpr std::uint64_t MAX_MAPPED_32 = 1024ull * 1024 * 1024;

}  // namespace

bool fits_address_space(std::uint64_t base_size, std::uint64_t target_size) {
    if (sizeof(void*) > 4) return true;
    return base_size <= MAX_MAPPED_32 && target_size <= MAX_MAPPED_32 - base_size;
}

std::string sha256_hex(std::span<const unsigned char> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    (void)crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(sizeof digest * 2);
    for (const unsigned char byte : digest) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    return text;
}

apply_result apply_delta_file(std::span<const unsigned char> base, std::FILE* delta, std::FILE* package,
                              std::uint64_t target_size, const result_watcher& written, const std::atomic<bool>* stop) {
    if (!fits_address_space(base.size(), target_size)) return {apply_error::no_address_space, 0, {}};
    if (delta == nullptr || package == nullptr) return {apply_error::cannot_write, 0, "no file"};
    apply_result result;
    {
        platform::mapped_file target;
        std::string why;
        if (!platform::resize_file(package, target_size)) {
            result = {apply_error::cannot_write, 0, "the package file could not be sized"};
        } else if (!target.map(package, target_size, true, &why)) {
            result = {apply_error::cannot_write, 0, "the package file could not be mapped: " + why};
        } else {
            const auto read = [delta](std::span<unsigned char> buffer) -> std::ptrdiff_t {
                const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), delta);
                if (got == 0 && std::ferror(delta) != 0) return -1;
                return static_cast<std::ptrdiff_t>(got);
            };
            result = apply_patch(base, read, target.writable_bytes(), written, stop);
        }
    }  // unmapped here: a mapped file cannot be cut on every system
    if (!result.ok()) (void)platform::resize_file(package, 0);
    return result;
}

}  // namespace delta
