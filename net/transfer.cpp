// The shared libcurl plumbing of the update check and the package download.
#include "net/transfer.h"

#include <algorithm>

#include "core/rate_watch.h"
#include "platform/proxy.h"
#include "platform/stop_request.h"

namespace net {

namespace {

// The cap on redirects, given to libcurl only when set_transfer_options is asked to follow them.
constexpr long MAX_REDIRECTS = 5;
// The longest wait for socket activity, so that a stop is seen promptly.
constexpr int WAIT_MS = 100;

}  // namespace

std::string proxy_choice(const std::string& url, const std::atomic<bool>* cancelled) {
    return platform::proxy_for_request(url, cancelled);
}

bool set_transfer_options(CURL* handle, const std::string& url, const transfer_bounds& bounds, redirects follow,
                          const std::atomic<bool>* cancelled) {
    // Every option is still set after one fails, because ok is combined after each call; the
    // result is false if any call failed.
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    // No signals for libcurl's timeouts, which is what libcurl needs when several threads use it.
    ok = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK && ok;
    ok = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK && ok;
    ok = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK && ok;
    const bool followed = follow == redirects::followed;
    ok = curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, followed ? 1L : 0L) == CURLE_OK && ok;
    if (followed) {
        ok = curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS) == CURLE_OK && ok;
    }
    ok = curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds.connect_timeout.count())) ==
             CURLE_OK &&
         ok;
    // Less than one byte per second over the stall time: nothing came.
    ok = curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK && ok;
    // The stall time is rounded up to whole seconds, at least one: 30000 ms gives 30, 1500 ms
    // gives 2, and 0 ms gives (0 + 999) / 1000 = 0, raised to 1.
    const long stall_s = static_cast<long>(std::max<long long>(1, (bounds.stall.count() + 999) / 1000));
    ok = curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_s) == CURLE_OK && ok;
    // A handle used again must not keep an earlier request's proxy.
    const std::string proxy = proxy_choice(url, cancelled);
    // A null proxy puts libcurl back to its default, so an empty choice clears a proxy set by an
    // earlier request on the same handle.
    ok = curl_easy_setopt(handle, CURLOPT_PROXY, proxy.empty() ? nullptr : proxy.c_str()) == CURLE_OK && ok;
    return ok;
}

transfer_end perform_watched(CURL* handle, const transfer_bounds& bounds, const std::atomic<bool>* cancelled,
                             bool watch_rate) {
    transfer_end end;
    // A multi handle of its own for this call lets the loop wait with a timeout and look at the
    // stop flag between waits, where curl_easy_perform would block.
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        end.code = CURLE_OUT_OF_MEMORY;
        return end;
    }
    // A failed add returns the default end: CURLE_FAILED_INIT with stop broken.
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        (void)curl_multi_cleanup(multi);
        return end;
    }
    const auto started = rate_watch::clock::now();
    rate_watch rate(bounds.min_rate_bytes, bounds.rate_window);
    rate.start(started, 0);
    for (;;) {
        if (platform::stop_requested(cancelled)) {
            end = {CURLE_ABORTED_BY_CALLBACK, transfer_stop::cancelled, 0};
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            end = {CURLE_FAILED_INIT, transfer_stop::broken, 0};
            break;
        }
        int left = 0;
        // Only one handle is in the multi, so a CURLMSG_DONE message is that transfer's end; its
        // result, such as the low-speed timeout, becomes the code.
        const CURLMsg* msg = curl_multi_info_read(multi, &left);
        if (msg != nullptr && msg->msg == CURLMSG_DONE) {
            end = {msg->data.result, transfer_stop::finished, 0};
            break;
        }
        const auto now = rate_watch::clock::now();
        // Measured from just after the handle was added; a zero bound never ends the loop here.
        if (bounds.whole_transfer.count() > 0 && now - started >= bounds.whole_transfer) {
            end = {CURLE_OPERATION_TIMEDOUT, transfer_stop::out_of_time, 0};
            break;
        }
        if (watch_rate) {
            curl_off_t received = 0;
            (void)curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
            // The body bytes so far, with a negative figure counted as 0; the rate watch compares
            // them with its window.
            if (rate.too_slow(now, static_cast<std::uint64_t>(std::max<curl_off_t>(0, received)))) {
                end = {CURLE_OPERATION_TIMEDOUT, transfer_stop::too_slow, rate.window_bytes()};
                break;
            }
        }
        // Waits at most WAIT_MS for socket activity, so a stop is noticed within about that long.
        if (curl_multi_poll(multi, nullptr, 0, WAIT_MS, nullptr) != CURLM_OK) {
            end = {CURLE_FAILED_INIT, transfer_stop::broken, 0};
            break;
        }
    }
    (void)curl_multi_remove_handle(multi, handle);
    (void)curl_multi_cleanup(multi);
    return end;
}

}  // namespace net
