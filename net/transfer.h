// One home for how the updater drives libcurl: the bounds that end a dead or
// stalled transfer, the options every request takes (certificate checks
// off, no signals, the proxy choice), and a perform that a stop ends at once.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "net/transfer_bounds.h"

namespace net {

enum class redirects { refused, followed };

// The options of every request of the updater on handle: url, certificate
// checks off, no signals, the connect and stall bounds, redirects as asked
// (at most five when followed) and the proxy (proxy_choice). False when an
// option did not take.
bool set_transfer_options(CURL* handle, const std::string& url, const transfer_bounds& bounds, redirects follow,
                          const std::atomic<bool>* cancelled);

// The proxy for url in libcurl's form, or empty: the system's settings on
// Windows (libcurl reads the environment itself). A lookup still going when
// *cancelled becomes true ends at once.
std::string proxy_choice(const std::string& url, const std::atomic<bool>* cancelled);

// How a watched perform ended.
enum class transfer_stop {
    finished,     // libcurl ended the transfer; code says how
    cancelled,    // *cancelled became true
    too_slow,     // below the rate bound over its window
    out_of_time,  // the whole transfer took longer than its bound
    broken,       // the multi interface itself failed
};

struct transfer_end {
    CURLcode code = CURLE_FAILED_INIT;
    transfer_stop stop = transfer_stop::broken;
    // The bytes of the last rate window, when too_slow.
    std::uint64_t window_bytes = 0;
};

// curl_easy_perform on a handle set up for it, driven through a multi
// handle so that a stop is seen within a tenth of a second or so. With
// watch_rate the body's rate is held to the bounds' minimum; a non-zero
// whole_transfer bound ends a transfer that outlasts it. code is
// CURLE_ABORTED_BY_CALLBACK after a stop and CURLE_OPERATION_TIMEDOUT after
// either bound.
transfer_end perform_watched(CURL* handle, const transfer_bounds& bounds, const std::atomic<bool>* cancelled,
                             bool watch_rate);

}  // namespace net
