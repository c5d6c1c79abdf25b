// Releases shaped like installers and zstd patches between them, made here
// with the library's encoder the way a publisher makes them.
#pragma once

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

namespace delta_test {

// A release: mostly compressed-looking bytes, with the repeated stretches
// (tables, resources) that real installers carry.
inline std::string release_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; ++at) bytes[at] = static_cast<char>(random());
    for (std::size_t at = 4096; at + 8192 < size; at += 65536) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at - 4096), 4096,
                    bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return bytes;
}

// The next release of base: a few scattered stretches rewritten, a block
// inserted and another removed, so that everything after them shifts.
inline std::string next_release(const std::string& base, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string next = base;
    const std::size_t stretch = std::max<std::size_t>(base.size() / 64, 1);
    for (int edit = 0; edit < 8 && next.size() > stretch; ++edit) {
        const std::size_t at = random() % (next.size() - stretch);
        for (std::size_t i = 0; i < stretch / 4; ++i) next[at + i] = static_cast<char>(random());
    }
    if (next.size() > 2 * stretch) {
        next.insert(next.size() / 3, release_bytes(stretch, seed + 1));
        next.erase(2 * next.size() / 3, stretch / 2);
    }
    return next;
}

// A patch from base to target: one zstd frame with base as its prefix, long
// matches on and a window that covers both, with a content checksum.
inline std::string make_patch(const std::string& base, const std::string& target, int level = 3) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr) throw std::runtime_error("no encoder");
    int window_log = 10;
    while (window_log < 27 && (std::size_t{1} << window_log) < base.size() + target.size()) ++window_log;
    (void)ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    (void)ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    (void)ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    (void)ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    (void)ZSTD_CCtx_refPrefix(context, base.data(), base.size());
    std::string patch(ZSTD_compressBound(target.size()), '\0');
    const std::size_t size = ZSTD_compress2(context, patch.data(), patch.size(), target.data(), target.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    patch.resize(size);
    return patch;
}

}  // namespace delta_test
