// One HTTP GET of a text into memory, with two attempts and the cookie
// store that all requests of the process share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/transfer_bounds.h"

// The waits and bounds of a request. The defaults are the product's values;
// tests shorten them so that no test waits minutes.
struct http_timing {
    std::chrono::milliseconds retry_wait{50};
    // Besides the stall bounds, an attempt may take 120 s as a whole: a
    // service that keeps sending forever is cut off.
    net::transfer_bounds bounds{std::chrono::milliseconds(30000), std::chrono::milliseconds(30000), 1024,
                                std::chrono::milliseconds(60000), std::chrono::milliseconds(120000)};
};

// The most an answer may hold; a real one is a few hundred bytes.
inline constexpr std::size_t MAX_ANSWER_BYTES = 1024 * 1024;

// The timing that new clients take; process-wide.
http_timing default_http_timing();
void set_default_http_timing(const http_timing& timing);

class http_client {
public:
    http_client();
    ~http_client();
    http_client(const http_client&) = delete;
    http_client& operator=(const http_client&) = delete;

    // GETs url and appends the body of its last attempt to response:
    // 0 (CURLE_OK) after a complete answer with status 200, 2
    // (CURLE_FAILED_INIT) when no handle could be made, 22
    // (CURLE_HTTP_RETURNED_ERROR) when neither of two attempts succeeded.
    int http_get(const std::string& url, std::string& response);

    http_timing timing;
    // An attempt whose answer grows past this many bytes fails.
    std::size_t max_answer_bytes = MAX_ANSWER_BYTES;
    // When set, a request under way gives up within a tenth of a second or so
    // of it becoming true, and no further attempt is made.
    const std::atomic<bool>* cancelled = nullptr;

private:
    void set_options(const std::string& url, std::string& response);
    void save_cookies();
    int perform();
    bool cancel_requested() const;

    // The write callback's view of the answer under way.
    struct answer_sink {
        std::string* text = nullptr;
        std::size_t limit = 0;
        bool over_limit = false;
    };
    static std::size_t append_within_limit(char* data, std::size_t size, std::size_t count, void* sink);
    answer_sink sink_;

    // The libcurl easy handle of the request under way, opaque to callers.
    void* handle_ = nullptr;
};

// libcurl's write callback: appends the received bytes to the std::string
// that userdata points at; returns all ones (abort) for a null text or data
// or no bytes.
std::size_t append_response_text(char* data, std::size_t size, std::size_t count, void* userdata);

// The process-wide cookie lines (Netscape cookie-file format) that the next
// request sends; a copy, for inspection.
std::vector<std::string> saved_cookie_lines();
// Forgets every saved cookie, as at program start.
void clear_saved_cookies();
