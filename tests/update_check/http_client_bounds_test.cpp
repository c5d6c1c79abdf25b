// The bounds of the update request against hosts on 127.0.0.1 that stall,
// trickle, or are stopped while they do.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/misbehaving_host.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "update_check/http_client.h"

namespace {

using namespace std::chrono_literals;

// A host that stalls or trickles ends each attempt by itself with one line
// that names the stall; a stop ends the request at once.
TEST(http_client_bounds, stalled_answers_end_within_their_bound) {
    struct bound_case {
        const char* name;
        test_support::misbehaviour kind;
        http_timing timing;
        double cancel_after_s;  // 0: no stop
        double bound_s;         // both attempts have ended by then
        const char* line;       // in the log, once per attempt; null: none
    };
    const bound_case cases[] = {
        {"silent host",
         test_support::misbehaviour::silent,
         {10ms, {5000ms, 1000ms, 1024, 60000ms}},
         0,
         6,
         "update request stalled: no data for 1000 ms"},
        {"dripped head",
         test_support::misbehaviour::drip_headers,
         {10ms, {5000ms, 1000ms, 1024, 60000ms}},
         0,
         6,
         "update request stalled: no data for 1000 ms"},
        {"dripped body",
         test_support::misbehaviour::drip_body,
         {10ms, {5000ms, 5000ms, 1024, 1000ms}},
         0,
         6,
         "bytes in the last 1000 ms, below 1024 bytes/s"},
        // The product's bounds: only the stop ends these.
        {"stop while silent", test_support::misbehaviour::silent, http_timing{}, 0.5, 1.0, nullptr},
        {"stop while dripping", test_support::misbehaviour::drip_body, http_timing{}, 0.5, 1.0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::misbehaving_host host(c.kind, std::string(5000, 'x'));
        test_support::temp_dir dir;
        std::atomic<bool> cancelled{false};
        http_client client;
        client.timing = c.timing;
        client.cancelled = &cancelled;
        std::thread stopper;
        std::string text;
        int result = 0;
        std::string log;
        const auto start = std::chrono::steady_clock::now();
        {
            test_support::stderr_capture capture(dir.file("log.txt"));
            if (c.cancel_after_s > 0) {
                stopper = std::thread([&cancelled, &c] {
                    std::this_thread::sleep_for(std::chrono::duration<double>(c.cancel_after_s));
                    cancelled.store(true);
                });
            }
            result = client.http_get(host.url("/soft/update/search"), text);
            capture.restore();
            log = capture.text();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - c.cancel_after_s;
        if (stopper.joinable()) stopper.join();
        host.stop();
        EXPECT_NE(result, CURLE_OK);
        EXPECT_LT(seconds, c.bound_s);
        if (c.line != nullptr) {
            std::size_t lines = 0;
            for (std::size_t at = log.find(c.line); at != std::string::npos; at = log.find(c.line, at + 1)) ++lines;
            EXPECT_EQ(lines, 2u) << log;
        } else {
            EXPECT_EQ(host.requests(), 1) << "no second attempt after a stop";
        }
    }
}

// An answer that never ends is cut off: one that keeps coming faster than
// the rate bound by the whole-transfer bound (shortened here), one that
// floods by the size cap at once. Each attempt fails with one line; the
// stop only guards the test against a client that would wait for ever.
TEST(http_client_bounds, endless_answers_are_cut_off) {
    struct endless_case {
        const char* name;
        test_support::misbehaviour kind;
        http_timing timing;
        double bound_s;    // both attempts have ended by then
        const char* line;  // in the log, once per attempt
    };
    http_timing product;
    http_timing quick_whole = product;
    quick_whole.retry_wait = 10ms;
    quick_whole.bounds.whole_transfer = 1000ms;
    const endless_case cases[] = {
        {"trickle above the rate bound", test_support::misbehaviour::endless_trickle, quick_whole, 4,
         "update request took longer than 1000 ms"},
        {"flood", test_support::misbehaviour::endless_flood, product, 3, "update answer larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::misbehaving_host host(c.kind, {}, 100ms);
        test_support::temp_dir dir;
        std::atomic<bool> cancelled{false};
        http_client client;
        client.timing = c.timing;
        client.cancelled = &cancelled;
        std::atomic<bool> done{false};
        std::thread guard([&cancelled, &done] {
            const auto until = std::chrono::steady_clock::now() + 12s;
            while (!done.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
            cancelled.store(true);
        });
        std::string text;
        int result = 0;
        std::string log;
        const auto start = std::chrono::steady_clock::now();
        {
            test_support::stderr_capture capture(dir.file("log.txt"));
            result = client.http_get(host.url("/soft/update/search"), text);
            capture.restore();
            log = capture.text();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done.store(true);
        guard.join();
        host.stop();
        EXPECT_NE(result, CURLE_OK);
        EXPECT_LT(seconds, c.bound_s);
        EXPECT_LE(text.size(), MAX_ANSWER_BYTES);
        std::size_t lines = 0;
        for (std::size_t at = log.find(c.line); at != std::string::npos; at = log.find(c.line, at + 1)) ++lines;
        EXPECT_EQ(lines, 2u) << log;
        EXPECT_EQ(host.requests(), 2);
    }
}

// The design's bounds of an update request: 120 s for a whole attempt beside
// the stall bounds, and an answer far smaller than a MiB.
TEST(http_client_bounds, product_bounds_include_the_whole_transfer) {
    const http_timing product;
    EXPECT_EQ(product.bounds.whole_transfer, 120000ms);
    EXPECT_EQ(product.bounds.stall, 30000ms);
    EXPECT_EQ(http_client().max_answer_bytes, 1024u * 1024u);
}

}  // namespace
