// The bounds of a transfer, free of libcurl's types so that public headers
// above (the download engine's, the update request's) can carry them.
#pragma once

#include <chrono>
#include <cstdint>

// The build sets it (TAMSA_MAX_PACKAGE_BYTES); 4 GiB otherwise.
#ifndef TAMSA_MAX_PACKAGE_BYTES
#define TAMSA_MAX_PACKAGE_BYTES 4294967296ULL
#endif

namespace net {

// Bounds that end a dead, stalled or endless transfer as a failure. The
// defaults are the product's; tests shorten them.
struct transfer_bounds {
    std::chrono::milliseconds connect_timeout{30000};
    // A connection that brings no byte for this long fails.
    std::chrono::milliseconds stall{30000};
    // A transfer slower than min_rate_bytes per second over the last
    // rate_window fails (applied by perform_watched, and by the download
    // engine to the package as a whole).
    std::uint64_t min_rate_bytes = 1024;
    std::chrono::milliseconds rate_window{60000};
    // The longest a whole transfer may take; zero: no such bound.
    std::chrono::milliseconds whole_transfer{0};
    // The most a package download takes from a host that does not say the
    // package's length: an endless answer must not fill the disk.
    std::uint64_t max_package_bytes = TAMSA_MAX_PACKAGE_BYTES;
};

// A bound in seconds, for log lines ("30 s").
inline double seconds_of(std::chrono::milliseconds span) {
    return static_cast<double>(span.count()) / 1000.0;
}

}  // namespace net
