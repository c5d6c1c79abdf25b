// Tests of the HTTP text request against in-process servers on 127.0.0.1.
#include "update_check/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/update_check/test_server.h"

namespace {

using namespace std::chrono_literals;
using test_support::test_server;

// Every test starts with no saved cookies and a short default timing. The default timing in force
// before the test is put back afterwards, so no test's cookies or timing reach another test.
class http_client_test : public ::testing::Test {
protected:
    // Cookies are cleared before anything else, so a cookie saved by an earlier test cannot go out
    // with this test's first request. The current default timing is stored so that TearDown can
    // restore it.
    void SetUp() override {
        clear_saved_cookies();
        saved_timing_ = default_http_timing();
        // A 10 ms wait between attempts and 5000 ms bounds keep the two-attempt cases quick while
        // still letting a healthy local server answer in time.
        set_default_http_timing({10ms, {5000ms, 5000ms}});
    }
    // The server is stopped first, so no handler is still running while the cookies and timing are
    // reset under it.
    void TearDown() override {
        server_.stop();
        clear_saved_cookies();
        set_default_http_timing(saved_timing_);
    }

    // Answers that change from one request to the next: the n-th request
    // gets answers[n], later ones the last.
    void serve_sequence(const std::string& path, std::vector<std::pair<int, std::string>> answers) {
        // The handler runs on the server's thread and captures answers by value, so the list
        // outlives this call; served_ is atomic for the same reason.
        server_.server().Get(path, [this, answers](const httplib::Request&, httplib::Response& res) {
            // The index is clamped to the last answer, and answers needs at least one entry. With
            // two answers, requests 0, 1 and 2 get answers[0], answers[1] and answers[1].
            const std::size_t n = std::min<std::size_t>(served_++, answers.size() - 1);
            res.status = answers[n].first;
            res.set_content(answers[n].second, "text/plain");
        });
    }

    // Counts the server's recorded requests whose path matches exactly; query strings are not part
    // of the path.
    std::size_t requests_to(const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : server_.requests()) count += request.path == path ? 1 : 0;
        return count;
    }

    test_server server_;
    std::atomic<std::size_t> served_{0};
    http_timing saved_timing_;
};

// http_get appends the body to what the caller's text already holds, so an empty 200 body leaves
// "before" in place. A single request shows that an empty success is not retried.
TEST_F(http_client_test, empty_ok_answer_leaves_the_text_unchanged) {
    serve_sequence("/empty", {{200, ""}});
    ASSERT_TRUE(server_.start());
    http_client client;
    std::string text = "before";
    EXPECT_EQ(client.http_get(server_.url("/empty"), text), CURLE_OK);
    EXPECT_EQ(text, "before");
    EXPECT_EQ(requests_to("/empty"), 1u);
}

TEST_F(http_client_test, request_carries_no_user_agent) {
    // The flag starts true, so a handler that never ran also fails the check.
    std::atomic<bool> had_user_agent{true};
    server_.server().Get("/ua", [&](const httplib::Request& req, httplib::Response& res) {
        had_user_agent = req.has_header("User-Agent");
        res.set_content("x", "text/plain");
    });
    ASSERT_TRUE(server_.start());
    http_client client;
    std::string text;
    ASSERT_EQ(client.http_get(server_.url("/ua"), text), CURLE_OK);
    EXPECT_FALSE(had_user_agent.load());
}

// Each attempt starts from the caller's text: after two failures only the
// last body follows what the caller had; after a late success only its body.
TEST_F(http_client_test, attempts_keep_only_the_last_body) {
    // result is the expected return code, text is the caller's string after the call, and requests
    // is how many times the handler ran.
    struct case_row {
        const char* name;
        std::vector<std::pair<int, std::string>> answers;
        int result;
        const char* text;
        std::size_t requests;
    };
    // A 302 counts as a failure like a 404. It takes two attempts, its body is kept, and its
    // Location is never followed.
    const case_row cases[] = {
        {"two 404", {{404, "first 404"}, {404, "second 404"}}, CURLE_HTTP_RETURNED_ERROR, "kept:second 404", 2},
        {"500 then 200", {{500, "error page"}, {200, "{\"code\":0}"}}, CURLE_OK, "kept:{\"code\":0}", 2},
        {"200 at once", {{200, "answer"}}, CURLE_OK, "kept:answer", 1},
        {"302", {{302, "moved"}}, CURLE_HTTP_RETURNED_ERROR, "kept:moved", 2},
    };
    // Each case gets a fresh server and counter, so served and the request log start from zero.
    for (const auto& c : cases) {
        test_server server;
        std::atomic<std::size_t> served{0};
        server.server().Get("/a", [&](const httplib::Request&, httplib::Response& res) {
            const std::size_t n = std::min<std::size_t>(served++, c.answers.size() - 1);
            res.status = c.answers[n].first;
            // The Location header gives a client that follows redirects somewhere to go; the check
            // below makes sure it never went there.
            if (res.status == 302) res.set_header("Location", "/target");
            res.set_content(c.answers[n].second, "text/plain");
        });
        server.server().Get("/target", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("redirect followed", "text/plain");
        });
        ASSERT_TRUE(server.start()) << c.name;
        http_client client;
        std::string text = "kept:";
        EXPECT_EQ(client.http_get(server.url("/a"), text), c.result) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(served.load(), c.requests) << c.name;
        server.stop();
        // The server is stopped before the log is read, so any request to /target would already be
        // recorded.
        for (const auto& request : server.requests()) EXPECT_NE(request.path, "/target") << c.name;
    }
}

// A status line of 200 followed by a body that breaks off is no success.
TEST_F(http_client_test, broken_off_body_is_a_failed_attempt) {
    std::atomic<int> calls{0};
    server_.server().Get("/short", [&](const httplib::Request&, httplib::Response& res) {
        const int call = calls++;
        if (call == 0) {
            // The provider promises 100 bytes, writes 10 and returns false. The server then drops
            // the connection mid-body while the status line has already said 200.
            res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("0123456789", 10);
                return false;  // drops the connection after 10 of 100 bytes
            });
        } else {
            res.set_content("complete", "text/plain");
        }
    });
    ASSERT_TRUE(server_.start());
    http_client client;
    std::string text;
    // The second attempt's "complete" is the whole text, so the 10 bytes from the broken first
    // attempt were not kept.
    EXPECT_EQ(client.http_get(server_.url("/short"), text), CURLE_OK);
    EXPECT_EQ(text, "complete");
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(http_client_test, closed_port_fails_after_two_attempts) {
    // Starting and stopping the server yields a URL with a real port on which nothing listens.
    ASSERT_TRUE(server_.start());
    const std::string url = server_.url("/gone");
    server_.stop();
    http_client client;
    std::string text;
    // A connection that cannot be made is reported with the same code as an HTTP error status once
    // both attempts fail, and the text stays empty.
    EXPECT_EQ(client.http_get(url, text), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(text, "");
}

TEST_F(http_client_test, silent_server_times_out) {
    // The handler blocks until the server stops, so nothing reaches the client within the 300 ms
    // bounds set below. The request count shows that the client gave up and tried once more.
    server_.server().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
        server_.wait_until_stopped();
        res.set_content("too late", "text/plain");
    });
    ASSERT_TRUE(server_.start());
    http_client client;
    // A timing set on the client overrides the process-wide default for this client only.
    client.timing = {10ms, {300ms, 300ms}};
    std::string text;
    EXPECT_EQ(client.http_get(server_.url("/silent"), text), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(text, "");
    EXPECT_EQ(requests_to("/silent"), 2u);
}

// The updater checks no certificate: a self-signed one for another name is
// accepted. On Windows (Schannel) the host is the test fixture's HTTPS host
// on the build machine's side of 127.0.0.1, whose address is in the file
// named by TAMSA_TEST_HTTPS_HOST_FILE; elsewhere it runs in the test.
#ifdef _WIN32
TEST_F(http_client_test, https_with_self_signed_certificate) {
    const char* address_file = std::getenv("TAMSA_TEST_HTTPS_HOST_FILE");
    ASSERT_NE(address_file, nullptr) << "TAMSA_TEST_HTTPS_HOST_FILE names no HTTPS host";
    const std::string host = test_support::read_file(address_file);
    ASSERT_EQ(host.rfind("127.0.0.1:", 0), 0u) << "no address in " << address_file << ": " << host;
    http_client client;
    std::string text;
    EXPECT_EQ(client.http_get("https://" + host + "/secure", text), CURLE_OK);
    EXPECT_EQ(text, "over tls");
}
#else
TEST_F(http_client_test, https_with_self_signed_certificate) {
    test_support::temp_dir dir;
    const std::string cert = dir.file("cert.pem");
    const std::string key = dir.file("key.pem");
    // The openssl command line makes a one-day self-signed certificate for the name tamsa.test,
    // which never matches 127.0.0.1. An openssl program must be reachable from the shell, and any
    // non-zero exit fails the test.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=tamsa.test -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    test_server server(cert, key);
    // valid() is checked before any route is added, so a certificate or key the server cannot load
    // fails here rather than as a failed request.
    ASSERT_TRUE(server.valid());
    server.server().Get(
        "/secure", [](const httplib::Request&, httplib::Response& res) { res.set_content("over tls", "text/plain"); });
    ASSERT_TRUE(server.start());
    http_client client;
    std::string text;
    EXPECT_EQ(client.http_get(server.url("/secure", "https"), text), CURLE_OK);
    EXPECT_EQ(text, "over tls");
}
#endif

TEST_F(http_client_test, cookies_of_a_success_go_with_later_requests) {
    server_.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "sid=abc123; Path=/");
        res.set_content("ok", "text/plain");
    });
    server_.server().Get("/echo",
                         [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    ASSERT_TRUE(server_.start());
    {
        // The first client lives in its own block, so the second request is made by a new client
        // and can carry the cookie only through the saved list.
        http_client first;
        std::string text;
        ASSERT_EQ(first.http_get(server_.url("/login"), text), CURLE_OK);
    }
    const auto saved = saved_cookie_lines();
    ASSERT_EQ(saved.size(), 1u);
    // Saved lines are in the cookie-file layout, where the name and value are separated by a tab.
    EXPECT_NE(saved[0].find("sid\tabc123"), std::string::npos) << saved[0];

    http_client second;
    std::string text;
    ASSERT_EQ(second.http_get(server_.url("/echo"), text), CURLE_OK);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].cookie, "");
    // The first request went out with no cookie and the second carried the saved one, in the
    // name=value form of a Cookie header.
    EXPECT_EQ(requests[1].cookie, "sid=abc123");
}

// Cookies of failed answers are never saved, and a request made while
// nothing is saved erases what its handle still holds.
TEST_F(http_client_test, request_without_saved_cookies_sends_none) {
    server_.server().Get("/refuse", [](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_header("Set-Cookie", "tried=1; Path=/");
        res.set_content("no", "text/plain");
    });
    server_.server().Get("/echo",
                         [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    ASSERT_TRUE(server_.start());
    http_client client;
    std::string text;
    // A 403 is a failure, so neither of its two attempts leaves anything in the saved list.
    ASSERT_EQ(client.http_get(server_.url("/refuse"), text), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_TRUE(saved_cookie_lines().empty());
    ASSERT_EQ(client.http_get(server_.url("/echo"), text), CURLE_OK);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].cookie, "");
    // Both attempts use the same client, so the cookie set by the first 403 goes out with the
    // second attempt.
    EXPECT_EQ(requests[1].cookie, "tried=1") << "the second attempt keeps the first answer's cookie";
    EXPECT_EQ(requests[2].cookie, "") << "a new request starts without cookies when none are saved";
}

// The names and values of the saved cookie lines ("name=value", in order).
std::vector<std::string> saved_pairs() {
    // Splits each line on tabs and joins fields 5 and 6. For example, a line with the fields
    // domain, FALSE, /, FALSE, 0, sid and abc123 gives "sid=abc123". Lines with fewer than seven
    // fields are skipped.
    std::vector<std::string> pairs;
    for (const std::string& line : saved_cookie_lines()) {
        // Netscape format: domain, subdomains, path, secure, expiry, name, value.
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        if (fields.size() >= 7) pairs.push_back(fields[5] + "=" + fields[6]);
    }
    return pairs;
}

// The saved list is replaced by the handle's whole list after a success (so
// it holds what was sent plus what the answer set or changed); a failure, or
// a success whose handle holds no cookie at all, keeps it as it was.
TEST_F(http_client_test, a_success_replaces_the_saved_cookies_with_what_its_handle_holds) {
    // status and set_cookie make up the server's answer for the step, and saved_after is the
    // sorted name=value list expected in the saved cookies afterwards.
    struct step {
        const char* what;
        int status;
        const char* set_cookie;  // nullptr: none
        std::vector<std::string> saved_after;
    };
    const std::vector<step> steps = {
        {"a success without cookies while none are saved", 200, nullptr, {}},
        {"a success sets the first cookie", 200, "a=1; Path=/", {"a=1"}},
        {"a failure's cookie is not saved", 404, "b=2; Path=/", {"a=1"}},
        {"a success adds to what it sent", 200, "c=3; Path=/", {"a=1", "c=3"}},
        {"a success changes a value in place", 200, "a=9; Path=/", {"a=9", "c=3"}},
        {"a success without cookies keeps what it sent", 200, nullptr, {"a=9", "c=3"}},
    };
    // The test thread sets the step index and the server thread reads it, hence the atomic.
    std::atomic<std::size_t> current{0};
    server_.server().Get("/step", [&](const httplib::Request&, httplib::Response& res) {
        const step& now = steps[current.load()];
        res.status = now.status;
        if (now.set_cookie != nullptr) res.set_header("Set-Cookie", now.set_cookie);
        res.set_content("x", "text/plain");
    });
    ASSERT_TRUE(server_.start());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        current = i;
        // A new client for each step means the only thing carried from one step to the next is the
        // saved cookie list.
        http_client client;
        std::string text;
        (void)client.http_get(server_.url("/step"), text);
        std::vector<std::string> got = saved_pairs();
        // The saved order is not part of the rule, so both sides are compared sorted.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, steps[i].saved_after) << steps[i].what;
    }
}

TEST(append_response_text, refuses_what_it_cannot_append) {
    // ABORT is SIZE_MAX. A write callback that returns anything other than size times count makes
    // libcurl stop the transfer.
    constexpr std::size_t ABORT = std::numeric_limits<std::size_t>::max();
    char data[] = "abcdef";
    std::string text = "x";
    EXPECT_EQ(append_response_text(data, 1, 3, nullptr), ABORT);
    EXPECT_EQ(append_response_text(nullptr, 1, 3, &text), ABORT);
    EXPECT_EQ(append_response_text(data, 0, 3, &text), ABORT);
    EXPECT_EQ(append_response_text(data, 1, 0, &text), ABORT);
    // ABORT / 2 times 3 does not fit in a size_t, so the product overflows and the call is
    // refused.
    EXPECT_EQ(append_response_text(data, ABORT / 2, 3, &text), ABORT);
    // None of the refused calls touched the text.
    EXPECT_EQ(text, "x");
    EXPECT_EQ(append_response_text(data, 1, 3, &text), 3u);
    // The function appends size times count bytes: 1×3 gives "abc", then 3×1 gives "def", and each
    // call returns 3.
    EXPECT_EQ(append_response_text(data + 3, 3, 1, &text), 3u);
    EXPECT_EQ(text, "xabcdef");
}

}  // namespace
