// One HTTP GET of a text into memory on libcurl's easy interface.
#include "update_check/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "core/text_utils.h"
#include "net/transfer.h"
#include "platform/stop_request.h"

namespace {

constexpr int ATTEMPTS = 2;
constexpr long STATUS_OK = 200;
constexpr long DNS_CACHE_SECONDS = 259200;

// Cookies of the last successful answer, handed to every later request.
std::mutex cookie_lock;
std::vector<std::string> saved_cookies;

std::mutex timing_lock;
http_timing process_timing;

// Hands the saved cookies to the handle, or erases the handle's cookies
// when nothing is saved, so that a request never sends stale cookies.
void load_saved_cookies(CURL* handle) {
    std::lock_guard<std::mutex> guard(cookie_lock);
    if (saved_cookies.empty()) {
        // Result deliberately not examined: a failure leaves the request cookieless anyway.
        (void)curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
        return;
    }
    for (const std::string& line : saved_cookies) {
        (void)curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
    }
}

}  // namespace

http_timing default_http_timing() {
    std::lock_guard<std::mutex> guard(timing_lock);
    return process_timing;
}

void set_default_http_timing(const http_timing& timing) {
    std::lock_guard<std::mutex> guard(timing_lock);
    process_timing = timing;
}

http_client::http_client() : timing(default_http_timing()) {}

http_client::~http_client() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

// The options of every request, in a fixed order; the shared ones (bounds,
// certificate checks off, redirects not followed, the proxy) come from net/.
// Their results are not examined: an option that does not take shows up as
// a failed transfer.
void http_client::set_options(const std::string& url, std::string& response) {
    sink_ = answer_sink{&response, max_answer_bytes, false};
    (void)net::set_transfer_options(handle_, url, timing.bounds, net::redirects::refused, cancelled);
    (void)curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
    load_saved_cookies(handle_);
    (void)curl_easy_setopt(handle_, CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr));
    (void)curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &http_client::append_within_limit);
    (void)curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &sink_);
    (void)curl_easy_setopt(handle_, CURLOPT_DNS_CACHE_TIMEOUT, DNS_CACHE_SECONDS);
    (void)curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);
}

// Each attempt starts from the caller's text as it was, so a failed
// attempt's body (an error page) never stands in front of a later answer;
// after a failed request the text ends with the last attempt's body.
int http_client::http_get(const std::string& url, std::string& response) {
    if (handle_ == nullptr) handle_ = curl_easy_init();
    if (handle_ == nullptr) return CURLE_FAILED_INIT;
    set_options(url, response);
    const std::size_t kept = response.size();
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        response.resize(kept);
        sink_.limit = kept + max_answer_bytes;
        sink_.over_limit = false;
        // A transfer that broke off (time-out, connection lost, short body)
        // fails even when its status line said 200: its body is incomplete.
        const auto transfer = static_cast<CURLcode>(perform());
        if (cancel_requested()) return CURLE_ABORTED_BY_CALLBACK;
        if (sink_.over_limit) {
            debug_log("[TamsaUpdate]: update answer larger than %llu bytes; the attempt fails \n",
                      static_cast<unsigned long long>(max_answer_bytes));
            // What arrived of it is no answer; nothing of it is kept.
            response.resize(kept);
        }
        long status = 0;
        const CURLcode info = curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (transfer == CURLE_OK && info == CURLE_OK && status == STATUS_OK) {
            save_cookies();
            return CURLE_OK;
        }
        std::this_thread::sleep_for(timing.retry_wait);
    }
    return CURLE_HTTP_RETURNED_ERROR;
}

bool http_client::cancel_requested() const {
    return platform::stop_requested(cancelled);
}

// One attempt through net/'s watched perform, with the answer's rate and
// whole time bounded; each bound that ends it says so in one line.
int http_client::perform() {
    const net::transfer_end end = net::perform_watched(handle_, timing.bounds, cancelled, true);
    if (end.stop == net::transfer_stop::finished && end.code == CURLE_OPERATION_TIMEDOUT) {
        debug_log("[TamsaUpdate]: update request stalled: no data for %lld ms \n",
                  static_cast<long long>(timing.bounds.stall.count()));
    } else if (end.stop == net::transfer_stop::too_slow) {
        debug_log("[TamsaUpdate]: update request stalled: %llu bytes in the last %lld ms, below %llu bytes/s \n",
                  static_cast<unsigned long long>(end.window_bytes),
                  static_cast<long long>(timing.bounds.rate_window.count()),
                  static_cast<unsigned long long>(timing.bounds.min_rate_bytes));
    } else if (end.stop == net::transfer_stop::out_of_time) {
        debug_log("[TamsaUpdate]: update request took longer than %lld ms; the attempt fails \n",
                  static_cast<long long>(timing.bounds.whole_transfer.count()));
    }
    return end.code;
}

std::size_t http_client::append_within_limit(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<answer_sink*>(user);
    if (sink == nullptr || sink->text == nullptr) return 0;
    if (size != 0 && count > sink->limit / size) {
        sink->over_limit = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    if (sink->text->size() + size * count > sink->limit) {
        sink->over_limit = true;
        return 0;
    }
    return append_response_text(data, size, count, sink->text);
}

// Keeps the cookies the handle holds after a successful answer for every
// later request of the process.
void http_client::save_cookies() {
    std::lock_guard<std::mutex> guard(cookie_lock);
    curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return;
    if (cookies != nullptr) {
        saved_cookies.clear();
        for (const curl_slist* line = cookies; line != nullptr; line = line->next) {
            saved_cookies.emplace_back(line->data);
        }
    }
    curl_slist_free_all(cookies);
}

std::size_t append_response_text(char* data, std::size_t size, std::size_t count, void* userdata) {
    constexpr std::size_t ABORT = std::numeric_limits<std::size_t>::max();
    auto* response = static_cast<std::string*>(userdata);
    if (response == nullptr || data == nullptr || size == 0 || count == 0) return ABORT;
    if (count > ABORT / size) return ABORT;
    const std::size_t bytes = size * count;
    // An exception must not cross libcurl; a text that cannot grow ends the transfer.
    try {
        response->append(data, bytes);
    } catch (const std::exception&) {
        return ABORT;
    }
    return bytes;
}

std::vector<std::string> saved_cookie_lines() {
    std::lock_guard<std::mutex> guard(cookie_lock);
    return saved_cookies;
}

void clear_saved_cookies() {
    std::lock_guard<std::mutex> guard(cookie_lock);
    saved_cookies.clear();
}
