// The package and the update request through real servers and proxies, each
// the Debian package's own program started on a free port of 127.0.0.1 with
// a configuration of its own, and stopped at the end of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "core/run_log.h"
#include "download/segment_downloader.h"
#include "download_test_support.h"
#include "nginx_host.h"
#include "tests/support/misbehaving_host.h"
#include "tests/support/server_process.h"
#include "tests/support/stderr_capture.h"
#include "update_check/http_client.h"

namespace {

using namespace download_test;
using test_support::free_loopback_port;
using test_support::server_process;

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Sets (or, with nullopt, clears) one environment variable while it lives.
class env_setting {
public:
    env_setting(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~env_setting() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    env_setting(const env_setting&) = delete;
    env_setting& operator=(const env_setting&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Every proxy variable of curl's, cleared or set for one test.
struct proxy_environment {
    explicit proxy_environment(std::optional<std::string> proxy, std::optional<std::string> no_proxy = std::nullopt,
                               std::optional<std::string> https_proxy = std::nullopt)
        : http("http_proxy", proxy),
          https("https_proxy", https_proxy),
          https_upper("HTTPS_PROXY", std::nullopt),
          all("all_proxy", std::nullopt),
          all_upper("ALL_PROXY", std::nullopt),
          none("no_proxy", no_proxy),
          none_upper("NO_PROXY", std::nullopt) {}
    env_setting http, https, https_upper, all, all_upper, none, none_upper;
};

bool download_ok(const std::string& url, const std::string& target) {
    std::atomic<bool> cancelled{false};
    segment_downloader engine(url, url, target, 0, download_flags{nullptr, &cancelled});
    return engine.download();
}

// A web server program serving dir/www on a free port.
struct web_server {
    const char* name;
    const char* binary;
    // Writes the configuration into dir and gives the command line.
    // slow: about 1 KiB/s per connection, so that an attempt stalls.
    std::vector<std::string> (*configure)(const std::string& dir, int port, bool slow);
    bool ranges;  // serves byte ranges
};

std::vector<std::string> apache_config(const std::string& dir, int port, bool slow) {
    const std::string modules = "/usr/lib/apache2/modules/";
    write_text(dir + "/apache2.conf",
               "ServerRoot " + dir + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) +
                   "\nLoadModule mpm_prefork_module " + modules + "mod_mpm_prefork.so\nLoadModule authz_core_module " +
                   modules + "mod_authz_core.so\nLoadModule mime_module " + modules +
                   "mod_mime.so\nTypesConfig /etc/mime.types\n" + "User nobody\nGroup nogroup\nPidFile " + dir +
                   "/apache2.pid\nErrorLog " + dir + "/error.log\nDocumentRoot " + dir + "/www\n<Directory " + dir +
                   "/www>\n  Require all granted\n</Directory>\n" +
                   (slow ? "LoadModule ratelimit_module " + modules + "mod_ratelimit.so\nLoadModule env_module " +
                               modules + "mod_env.so\n<Location />\n  SetOutputFilter RATE_LIMIT\n" +
                               "  SetEnv rate-limit 1\n</Location>\n"
                         : std::string()));
    // In the foreground with its usual worker processes: "-X" would serve one
    // connection at a time, and the four segments would queue behind each other.
    return {"/usr/sbin/apache2", "-D", "FOREGROUND", "-f", dir + "/apache2.conf"};
}

std::vector<std::string> lighttpd_config(const std::string& dir, int port, bool slow) {
    write_text(dir + "/lighttpd.conf", "server.document-root = \"" + dir + "/www\"\nserver.bind = \"127.0.0.1\"\n" +
                                           "server.port = " + std::to_string(port) + "\nserver.errorlog = \"" + dir +
                                           "/error.log\"\nserver.username = \"nobody\"\n" +
                                           "server.groupname = \"nogroup\"\nmimetype.assign = (\".pkg\" => "
                                           "\"application/octet-stream\")\n" +
                                           (slow ? "connection.kbytes-per-second = 1\n" : ""));
    return {"/usr/sbin/lighttpd", "-D", "-f", dir + "/lighttpd.conf"};
}

std::vector<std::string> python_config(const std::string& dir, int port, bool) {
    return {"/usr/bin/python3", "-m",        "http.server", std::to_string(port),
            "--bind",           "127.0.0.1", "--directory", dir + "/www"};
}

TEST(real_package_hosts, package_arrives_byte_for_byte) {
    const web_server servers[] = {
        {"apache2", "/usr/sbin/apache2", apache_config, true},
        {"lighttpd", "/usr/sbin/lighttpd", lighttpd_config, true},
        // No ranges: the whole-file path.
        {"python http.server", "/usr/bin/python3", python_config, false},
    };
    const std::string body = package_bytes(3 * 1024 * 1024 + 17, 5);
    for (const auto& s : servers) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(std::filesystem::exists(s.binary)) << "scripts/bootstrap.sh installs it";
        temp_dir dir;
        // The server runs as an unprivileged user that writes its log here.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        std::filesystem::create_directories(dir.path() / "www");
        const std::string name = unique_package_name("real_host");
        write_text(dir.file("www/" + name), body);
        const int port = free_loopback_port();
        server_process server;
        ASSERT_TRUE(server.start(s.configure(dir.path().string(), port, false), port, dir.file("server.log")))
            << test_support::read_file(dir.file("server.log")) << test_support::read_file(dir.file("error.log"));
        proxy_environment direct(std::nullopt);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + name;
        const std::string target = dir.file(name);
        EXPECT_TRUE(download_ok(url, target));
        EXPECT_TRUE(read_file(target) == body) << "package of " << read_file(target).size() << " bytes";
        EXPECT_TRUE(leftover_parts(name).empty());
        server.stop();
    }
}

// A host slowed to a trickle stalls the attempt; started again at full speed
// on the same address, it gives the retry only what the parts lack.
TEST(real_package_hosts, retry_after_a_stall_resumes) {
    struct resume_case {
        web_server server;
        // apache2's rate-limiting filter makes the slow answers' ETag weak,
        // which proves nothing about the file: the retry rightly starts over.
        bool resumes;
    };
    const resume_case cases[] = {
        {{"apache2", "/usr/sbin/apache2", apache_config, true}, false},
        {{"lighttpd", "/usr/sbin/lighttpd", lighttpd_config, true}, true},
    };
    const std::string body = package_bytes(2 * 1024 * 1024 + 5, 8);
    for (const auto& c : cases) {
        const web_server& s = c.server;
        SCOPED_TRACE(s.name);
        temp_dir dir;
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        std::filesystem::create_directories(dir.path() / "www");
        const std::string name = unique_package_name("real_resume");
        write_text(dir.file("www/" + name), body);
        const int port = free_loopback_port();
        proxy_environment direct(std::nullopt);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + name;
        const std::string target = dir.file(name);
        std::atomic<bool> cancelled{false};
        {
            server_process slow;
            ASSERT_TRUE(slow.start(s.configure(dir.path().string(), port, true), port, dir.file("server.log")))
                << test_support::read_file(dir.file("error.log"));
            net::transfer_bounds limits;
            limits.stall = std::chrono::seconds(10);
            limits.min_rate_bytes = 64 * 1024;  // four connections at 1 KiB/s stay far below
            limits.rate_window = std::chrono::seconds(2);
            segment_downloader engine(url, url, target, 0, download_flags{nullptr, &cancelled}, limits);
            EXPECT_FALSE(engine.download());
            EXPECT_EQ(leftover_parts(name).size(), 4u) << "the stalled attempt keeps its parts";
        }
        server_process fast;
        ASSERT_TRUE(fast.start(s.configure(dir.path().string(), port, false), port, dir.file("server.log")));
        segment_downloader engine(url, url, target, 0, download_flags{nullptr, &cancelled});
        EXPECT_TRUE(engine.download());
        if (c.resumes) {
            EXPECT_GT(engine.resumed_bytes(), 0u) << "the retry fetched everything again";
        } else {
            EXPECT_EQ(engine.resumed_bytes(), 0u) << "parts kept under a weak validator were trusted";
        }
        EXPECT_TRUE(read_file(target) == body) << "package of " << read_file(target).size() << " bytes";
        EXPECT_TRUE(leftover_parts(name).empty());
    }
}

// A proxy program listening on a free port, with its access log.
struct proxy_server {
    const char* name;
    std::vector<std::string> (*configure)(const std::string& dir, int port, bool authenticate);
    const char* log_file;
};

std::vector<std::string> tinyproxy_config(const std::string& dir, int port, bool authenticate) {
    write_text(dir + "/tinyproxy.conf", "User nobody\nGroup nogroup\nPort " + std::to_string(port) +
                                            "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + dir +
                                            "/access.log\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n" +
                                            (authenticate ? "BasicAuth tamsa s3cret\n" : "") + "ViaProxyName \"t\"\n");
    return {"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"};
}

std::vector<std::string> squid_config(const std::string& dir, int port, bool) {
    write_text(dir + "/squid.conf", "http_port 127.0.0.1:" + std::to_string(port) +
                                        "\nhttp_access allow all\ncache_mem 64 MB\n"
                                        "maximum_object_size_in_memory 8 MB\nmaximum_object_size 8 MB\n"
                                        "range_offset_limit -1\nquick_abort_min -1 KB\n"
                                        "cache_effective_user proxy\npid_filename " +
                                        dir + "/squid.pid\naccess_log stdio:" + dir + "/access.log\ncache_log " + dir +
                                        "/cache.log\ncache_store_log none\ncoredump_dir " + dir +
                                        "\nshutdown_lifetime 0 seconds\n");
    return {"/usr/sbin/squid", "-N", "-f", dir + "/squid.conf"};
}

// Starts the proxy on a free loopback port with its files in dir (it runs as
// an unprivileged user that writes its log there). Its address, or empty.
std::string start_proxy(const proxy_server& p, temp_dir& dir, server_process& proxy) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const int port = free_loopback_port();
    if (!proxy.start(p.configure(dir.path().string(), port, false), port, dir.file("proxy.log"))) return {};
    return "http://127.0.0.1:" + std::to_string(port);
}

TEST(proxies, package_and_update_request_pass_through_a_real_proxy) {
    const proxy_server proxies[] = {
        {"tinyproxy", tinyproxy_config, "access.log"},
        {"squid", squid_config, "access.log"},
    };
    const std::string body = package_bytes(1024 * 1024 + 3, 9);
    for (const auto& p : proxies) {
        SCOPED_TRACE(p.name);
        temp_dir dir;
        server_process proxy;
        const std::string proxy_url = start_proxy(p, dir, proxy);
        ASSERT_FALSE(proxy_url.empty()) << test_support::read_file(dir.file("proxy.log"))
                                        << test_support::read_file(dir.file("cache.log"));
        package_host origin(body);
        const std::string name = unique_package_name("proxied");
        const std::string log_path = dir.file(p.log_file);

        // Twice through the proxy: squid has seen the package the second time.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            proxy_environment through(proxy_url);
            const std::string target = dir.file("pkg" + std::to_string(pass));
            EXPECT_TRUE(download_ok(origin.url(name), target));
            EXPECT_TRUE(read_file(target) == body) << "package of " << read_file(target).size() << " bytes";
            http_client client;
            // The package, far larger than an update answer may be.
            client.max_answer_bytes = body.size();
            std::string answer;
            EXPECT_EQ(client.http_get(origin.url(name), answer), 0);
            EXPECT_TRUE(answer == body);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the proxy writes its log after the answer
        const std::string log_through = read_file(log_path);
        EXPECT_NE(log_through.find(name), std::string::npos) << "the requests did not pass the proxy\n" << log_through;

        // no_proxy sends loopback hosts direct: the proxy sees nothing more of them.
        const std::string direct_name = unique_package_name("direct");
        {
            proxy_environment bypass(proxy_url, std::string("127.0.0.1,localhost"));
            const std::string target = dir.file("direct");
            EXPECT_TRUE(download_ok(origin.url(direct_name), target));
            EXPECT_TRUE(read_file(target) == body);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(read_file(log_path).find(direct_name), std::string::npos) << "no_proxy was not honoured";
        origin.release();
        proxy.stop();
    }
}

TEST(proxies, basic_proxy_authentication_from_the_proxy_address) {
    temp_dir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const int port = free_loopback_port();
    server_process proxy;
    ASSERT_TRUE(proxy.start(tinyproxy_config(dir.path().string(), port, true), port, dir.file("proxy.log")));
    const std::string body = package_bytes(200000, 3);
    package_host origin(body);
    struct auth_case {
        const char* name;
        std::string proxy;
        bool ok;
    };
    const auth_case cases[] = {
        {"user and password", "http://tamsa:s3cret@127.0.0.1:" + std::to_string(port), true},
        {"wrong password", "http://tamsa:wrong@127.0.0.1:" + std::to_string(port), false},
        {"none", "http://127.0.0.1:" + std::to_string(port), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proxy_environment through(c.proxy);
        const std::string name = unique_package_name("auth");
        const std::string target = dir.file(name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(download_ok(origin.url(name), target), c.ok);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        if (c.ok) {
            EXPECT_TRUE(read_file(target) == body);
        } else {
            EXPECT_EQ(read_file(target).size(), 0u) << "a refusal page became the package";
        }
        EXPECT_TRUE(leftover_parts(name).empty());
    }
    origin.release();
    proxy.stop();
}

// With libcurl's trace on, the proxy's password (in the address and as the
// Proxy-Authorization header curl makes of it) reaches neither the log file,
// which others may read, nor the debug output; the file gets only stamped
// lines of our own.
TEST(proxies, traced_transfers_through_an_authenticating_proxy_keep_the_password_out_of_the_log) {
    temp_dir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const int port = free_loopback_port();
    server_process proxy;
    ASSERT_TRUE(proxy.start(tinyproxy_config(dir.path().string(), port, true), port, dir.file("proxy.log")));
    const std::string body = package_bytes(200000, 5);
    package_host origin(body);
    const std::string log_path = dir.file("TamsaUpdate.log");
    const std::string name = unique_package_name("traced");
    const std::string target = dir.file(name);
    std::string debug_output;
    {
        env_setting trace("TAMSA_CURL_TRACE", std::string("1"));
        proxy_environment through("http://tamsa:s3cret@127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(start_run_log(log_path));
        test_support::stderr_capture capture(dir.file("stderr.txt"));
        EXPECT_TRUE(download_ok(origin.url(name), target));
        capture.restore();
        debug_output = capture.text();
        stop_run_log();
    }
    EXPECT_TRUE(read_file(target) == body) << "the package did not come through the proxy";
    EXPECT_NE(debug_output.find("curl: "), std::string::npos) << "no trace at all: the test proves nothing";
    const std::string log = read_file(log_path);
    const std::string* const texts[] = {&log, &debug_output};
    for (const std::string* text : texts) {
        const char* where = text == &log ? "log file" : "debug output";
        EXPECT_EQ(text->find("s3cret"), std::string::npos) << where << "\n" << *text;
        EXPECT_EQ(text->find("dGFtc2E6czNjcmV0"), std::string::npos) << where;  // "tamsa:s3cret" in Base64
        EXPECT_EQ(text->find("Proxy-Authorization: Basic"), std::string::npos) << where;
    }
    EXPECT_EQ(log.find("curl: "), std::string::npos) << "the trace went into the file\n" << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with(RUN_LOG_MARK) ||
                    (line.size() > 24 && line[4] == '-' && line[13] == ':' && line[19] == '.' && line[23] == ' '))
            << "unstamped line: " << line;
    }
    origin.release();
    proxy.stop();
}

// A host reached directly (no_proxy) never sees the proxy's credentials.
TEST(proxies, proxy_password_goes_to_no_other_host) {
    const std::string body = package_bytes(100000, 4);
    test_support::misbehaving_host origin(test_support::misbehaviour::healthy, body);
    temp_dir dir;
    proxy_environment bypass("http://tamsa:s3cret@127.0.0.1:9", std::string("127.0.0.1"));
    const std::string target = dir.file("pkg");
    EXPECT_TRUE(download_ok(origin.url("/files/pkg"), target));
    EXPECT_TRUE(read_file(target) == body);
    http_client client;
    std::string answer;
    EXPECT_EQ(client.http_get(origin.url("/soft/update/search"), answer), 0);
    origin.stop();
    const std::vector<std::string> heads = origin.heads();
    EXPECT_GE(heads.size(), 6u) << "probe, four ranges and the update request";
    for (const std::string& head : heads) {
        EXPECT_EQ(head.find("Proxy-Authorization"), std::string::npos) << head;
        EXPECT_EQ(head.find("dGFtc2E6czNjcmV0"), std::string::npos) << head;  // "tamsa:s3cret" in Base64
    }
}

// Lines of a proxy's log that hold text.
std::vector<std::string> log_lines_with(const std::string& log, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// An https package host reached through a proxy: the proxy opens a tunnel
// (CONNECT) and the package arrives whole through it.
TEST(proxies, https_package_through_a_proxy_tunnel) {
    const proxy_server proxies[] = {
        {"tinyproxy", tinyproxy_config, "access.log"},
        {"squid", squid_config, "access.log"},
    };
    const std::string body = package_bytes(2 * 1024 * 1024 + 11, 12);
    temp_dir host_dir;
    nginx_host origin(host_dir.path().string(), "200k", nginx_protocol::https);
    ASSERT_TRUE(origin.running()) << test_support::read_file(host_dir.file("error.log"));
    for (const auto& p : proxies) {
        SCOPED_TRACE(p.name);
        temp_dir dir;
        server_process proxy;
        const std::string proxy_url = start_proxy(p, dir, proxy);
        ASSERT_FALSE(proxy_url.empty()) << test_support::read_file(dir.file("proxy.log"))
                                        << test_support::read_file(dir.file("cache.log"));
        const std::string name = unique_package_name("tunnel");
        write_text(origin.www() + name, body);
        const std::string url = origin.url("/" + name);
        ASSERT_TRUE(url.starts_with("https://"));
        {
            // Only https_proxy is set: a request that went direct, or through
            // the proxy as plain HTTP, would not show as a tunnel below.
            proxy_environment through(std::nullopt, std::nullopt, proxy_url);
            const std::string target = dir.file(name);
            EXPECT_TRUE(download_ok(url, target));
            EXPECT_TRUE(read_file(target) == body) << "package of " << read_file(target).size() << " bytes";
            EXPECT_TRUE(leftover_parts(name).empty());
        }
        proxy.stop();  // its log is complete once it has ended
        const std::string host_port = "127.0.0.1:" + std::to_string(origin.port());
        const std::vector<std::string> tunnels = log_lines_with(read_file(dir.file(p.log_file)), "CONNECT");
        std::size_t to_origin = 0;
        for (const std::string& line : tunnels) to_origin += line.find(host_port) != std::string::npos ? 1 : 0;
        // The size probe and the four ranges; connections may be reused.
        EXPECT_GE(to_origin, 1u) << "no tunnel to " << host_port << " in the proxy's log:\n"
                                 << read_file(dir.file(p.log_file));
    }
}

// squid keeps a package it has passed on: a second download of the same
// file is answered from its cache, and the origin sees no request for it.
TEST(proxies, squid_answers_a_package_it_has_seen_from_its_cache) {
    temp_dir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const int port = free_loopback_port();
    server_process proxy;
    ASSERT_TRUE(proxy.start(squid_config(dir.path().string(), port, false), port, dir.file("proxy.log")))
        << test_support::read_file(dir.file("cache.log"));
    temp_dir host_dir;
    nginx_host origin(host_dir.path().string());
    ASSERT_TRUE(origin.running()) << test_support::read_file(host_dir.file("error.log"));
    const std::string body = package_bytes(3 * 1024 * 1024 + 1, 13);
    const std::string name = unique_package_name("cached");
    write_text(origin.www() + name, body);
    // Changed a month ago: squid's usual heuristic then holds it fresh for
    // days, as it would a release file on a real host.
    std::filesystem::last_write_time(origin.www() + name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    proxy_environment through("http://127.0.0.1:" + std::to_string(port));
    const std::string url = origin.url("/" + name);
    const std::string squid_log = dir.file("access.log");
    std::size_t first_pass_lines = 0;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const std::size_t origin_requests = log_lines_with(origin.access_log(), " ").size();
        const std::string target = dir.file("pkg" + std::to_string(pass));
        EXPECT_TRUE(download_ok(url, target));
        EXPECT_TRUE(read_file(target) == body) << "package of " << read_file(target).size() << " bytes";
        EXPECT_TRUE(leftover_parts(name).empty());
        if (pass == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // squid logs after the answer
            first_pass_lines = log_lines_with(read_file(squid_log), name).size();
        } else {
            EXPECT_EQ(log_lines_with(origin.access_log(), " ").size(), origin_requests)
                << "the origin was asked again:\n"
                << origin.access_log();
        }
    }
    proxy.stop();  // its log is complete once it has ended
    const std::vector<std::string> requests = log_lines_with(read_file(squid_log), name);
    ASSERT_GE(first_pass_lines, 5u) << "the probe and four ranges:\n" << read_file(squid_log);
    ASSERT_GE(requests.size(), first_pass_lines + 5) << read_file(squid_log);
    // TCP_MEM_HIT, TCP_HIT; the size probe, whose body is not read, shows as TCP_MEM_HIT_ABORTED.
    for (std::size_t i = first_pass_lines; i < requests.size(); ++i) {
        EXPECT_NE(requests[i].find("_HIT"), std::string::npos) << "not from the cache: " << requests[i];
    }
    // What squid did with each request, for the record.
    for (const std::string& line : requests) std::cout << "squid: " << line << "\n";
}

}  // namespace
