// The run log beside the program: lines of each run, the oldest runs dropped
// to stay below the cap, and no writes through a link someone else planted.
#include "core/run_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A line as the file keeps it: its time, or a run's mark.
bool stamped(const std::string& line) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    char blank = 0;
    return line.starts_with(RUN_LOG_MARK) ||
           (line.size() > 24 &&
            std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%c", &year, &month, &day, &hour, &minute, &second,
                        &millis, &blank) == 8 &&
            blank == ' ' && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':');
}

// Every physical line of the file ends with a line feed and is stamped. A
// line break of any kind a reader may honour (CR, form feed, vertical tab,
// NEL, the Unicode line and paragraph separators) counts as a line end.
void expect_every_line_stamped(const std::string& log) {
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find_first_of("\n\r\f\v", start);
        for (const std::string_view other : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
            end = std::min(end, log.find(other, start));
        }
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        EXPECT_EQ(log[end], '\n') << "a line break other than a line feed in: " << log.substr(start, end - start + 8);
        const std::string line = log.substr(start, end - start);
        EXPECT_TRUE(stamped(line)) << "unstamped line: " << line;
        start = log.find('\n', end);
        if (start == std::string::npos) break;
        ++start;
    }
}

class run_log_test : public ::testing::Test {
protected:
    void TearDown() override { stop_run_log(); }
    temp_dir dir_;
};

TEST_F(run_log_test, each_run_appends_its_lines_after_a_mark) {
    const std::string path = dir_.file("TamsaUpdate.log");
    ASSERT_TRUE(start_run_log(path));
    debug_log("[TamsaUpdate]: first run %d \n", 1);
    stop_run_log();
    ASSERT_TRUE(start_run_log(path));
    debug_log_w(L"[TamsaUpdate]: second run %d \n", 2);
    debug_log("%s", "");  // nothing to keep
    stop_run_log();
    debug_log("[TamsaUpdate]: after the log was closed \n");

    const std::string log = read_file(path);
    EXPECT_EQ(count_of(log, RUN_LOG_MARK), 2u) << log;
    EXPECT_LT(log.find("first run 1"), log.rfind(RUN_LOG_MARK));
    EXPECT_GT(log.find("second run 2"), log.rfind(RUN_LOG_MARK));
    EXPECT_EQ(log.find("after the log was closed"), std::string::npos);
    expect_every_line_stamped(log);
}

// A logged text that holds line breaks (a server's answer, a header block)
// becomes one stamped line per line of it: no line of the file can pass for
// another run's mark or a line of another time.
TEST_F(run_log_test, embedded_line_breaks_give_a_stamped_line_each) {
    const std::string path = dir_.file("TamsaUpdate.log");
    ASSERT_TRUE(start_run_log(path));
    struct break_case {
        const char* text;
        std::vector<std::string> pieces;  // each must be found, on a stamped line of its own
    };
    const break_case cases[] = {
        {"[TamsaUpdate]: first\nsecond\n", {"first", "second"}},
        {"[TamsaUpdate]: head\r\nProxy: x\r\n\r\n", {"head", "Proxy: x"}},
        {"[TamsaUpdate]: forged\n==== TamsaUpdate run 2001-01-01 00:00:00.000 ====\n", {"forged", "2001-01-01"}},
        {"[TamsaUpdate]: carriage\rreturn and\fform feed\vtab", {"carriage", "return and", "form feed", "tab"}},
        {"[TamsaUpdate]: next line\xC2\x85"
         "line sep\xE2\x80\xA8"
         "para sep\xE2\x80\xA9"
         "end",
         {"next line", "line sep", "para sep", "end"}},
    };
    for (const auto& c : cases) debug_log("%s", c.text);
    stop_run_log();
    const std::string log = read_file(path);
    expect_every_line_stamped(log);
    EXPECT_EQ(count_of("\n" + log, "\n" + std::string(RUN_LOG_MARK)), 1u) << "a logged text made a run's mark\n" << log;
    for (const auto& c : cases) {
        for (const std::string& piece : c.pieces) {
            const std::size_t at = log.find(piece);
            ASSERT_NE(at, std::string::npos) << piece << "\n" << log;
            EXPECT_TRUE(stamped(log.substr(log.rfind('\n', at) + 1))) << piece;
        }
    }
}

// Secrets that reach a log line by mistake (a proxy address with its user
// and password, a header with credentials) are cut before the line is kept.
TEST_F(run_log_test, credentials_never_reach_the_file) {
    const std::string path = dir_.file("TamsaUpdate.log");
    ASSERT_TRUE(start_run_log(path));
    struct secret_case {
        const char* line;
        const char* kept;  // what remains of the address or header
    };
    const secret_case cases[] = {
        {"[TamsaUpdate]: proxy http://tamsa:s3cret@127.0.0.1:3128 \n", "proxy http://127.0.0.1:3128"},
        {"[TamsaUpdate]: proxy HTTPS://tamsa:s3cret@[::1]:3128/x?y=1 \n", "proxy HTTPS://[::1]:3128/x?y=1"},
        {"[TamsaUpdate]: env 'socks5h://s3cret@proxy.example'\n", "env 'socks5h://proxy.example'"},
        {"[TamsaUpdate] curl: Proxy-Authorization: Basic dGFtc2E6czNjcmV0\n", "Proxy-Authorization:"},
        {"[TamsaUpdate] curl: authorization: Bearer s3cret\n", "authorization:"},
        {"[TamsaUpdate] curl: Cookie: session=s3cret\n", "Cookie:"},
        {"[TamsaUpdate] curl: Set-Cookie: session=s3cret; Path=/\n", "Set-Cookie:"},
    };
    for (const auto& c : cases) debug_log("%s", c.line);
    // A mail address or a path with an "@" is no address with credentials.
    debug_log("[TamsaUpdate]: mail user@example.com at http://host/files/a@b.pkg \n");
    stop_run_log();
    const std::string log = read_file(path);
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("dGFtc2E6czNjcmV0"), std::string::npos) << log;
    EXPECT_EQ(log.find("tamsa:"), std::string::npos) << log;
    for (const auto& c : cases) EXPECT_NE(log.find(c.kept), std::string::npos) << c.kept << "\n" << log;
    EXPECT_NE(log.find("mail user@example.com at http://host/files/a@b.pkg"), std::string::npos) << log;
}

TEST_F(run_log_test, a_line_starts_with_the_time_in_utc) {
    const std::string path = dir_.file("TamsaUpdate.log");
    ASSERT_TRUE(start_run_log(path));
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    debug_log("[TamsaUpdate]: a line \n");
    const auto after = std::chrono::system_clock::now();
    stop_run_log();
    const std::string log = read_file(path);
    const std::size_t at = log.find("[TamsaUpdate]: a line");
    ASSERT_NE(at, std::string::npos) << log;
    const std::size_t line_start = log.rfind('\n', at) + 1;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + line_start, "%4d-%2d-%2d %2d:%2d:%2d.%3d ", &year, &month, &day, &hour, &minute,
                          &second, &millis),
              7)
        << log.substr(line_start);
    const std::chrono::sys_days date = std::chrono::year{year} / month / day;
    const auto stamp = date + std::chrono::hours{hour} + std::chrono::minutes{minute} + std::chrono::seconds{second} +
                       std::chrono::milliseconds{millis};
    EXPECT_GE(stamp, before) << log.substr(line_start);
    EXPECT_LE(stamp, after) << log.substr(line_start);
}

TEST_F(run_log_test, oldest_runs_go_so_the_file_stays_below_its_cap) {
    constexpr std::uint64_t CAP = 8192;
    const std::string path = dir_.file("TamsaUpdate.log");
    const std::string filler(100, 'x');
    for (int run = 0; run < 6; ++run) {
        ASSERT_TRUE(start_run_log(path, CAP));
        for (int line = 0; line < 20; ++line) debug_log("run %d line %d %s\n", run, line, filler.c_str());
        stop_run_log();
        const std::string log = read_file(path);
        EXPECT_LT(log.size(), CAP) << "after run " << run;
        // The newest run is always there, whole.
        EXPECT_NE(log.find("run " + std::to_string(run) + " line 19 "), std::string::npos) << "run " << run;
    }
    const std::string log = read_file(path);
    EXPECT_EQ(log.find("run 0 line"), std::string::npos) << "the oldest run was kept";
    EXPECT_TRUE(log.starts_with(RUN_LOG_MARK)) << "a run was cut in its middle";

    // One run that says more than the cap allows stops at a line that says so.
    ASSERT_TRUE(start_run_log(path, CAP));
    for (int line = 0; line < 200; ++line) debug_log("long run line %d %s\n", line, filler.c_str());
    stop_run_log();
    const std::string full = read_file(path);
    EXPECT_LT(full.size(), CAP);
    EXPECT_NE(full.find("log full, later lines of this run are not kept"), std::string::npos);
}

// A file at the log's place that is not a log of ours, or larger than any
// log of ours, is set aside whole under a fixed name (replacing an earlier
// file set aside) and a new log begins; the start reads only the bounded
// part of the log it keeps.
TEST_F(run_log_test, a_foreign_or_oversized_file_is_set_aside_and_a_new_log_begins) {
    constexpr std::uint64_t CAP = 8192;
    struct aside_case {
        const char* name;
        std::string content;        // written at the log's place
        std::uint64_t sparse_size;  // or, when not 0, a sparse file of this size
        bool earlier_aside;         // a file set aside before is there
    };
    std::string ours_but_oversized = std::string(RUN_LOG_MARK) + "2020-01-01 00:00:00.000 ====\n";
    while (ours_but_oversized.size() <= CAP) ours_but_oversized += "2020-01-01 00:00:00.001 [TamsaUpdate]: filler\n";
    const aside_case cases[] = {
        {"another program's text", "precious notes of someone else\n", 0, false},
        {"a binary file", std::string("MZ\0\x90\x03", 5), 0, true},
        {"almost our mark", "==== TamsaUpdate ru", 0, false},
        {"our mark after a blank", " " + std::string(RUN_LOG_MARK) + "x ====\n", 0, false},
        {"larger than any log of ours", ours_but_oversized, 0, true},
        {"a sparse 3 GiB file", "", 3ull << 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("TamsaUpdate.log");
        const std::string aside = dir.file("TamsaUpdate.log.old");
        if (c.earlier_aside) write_file(aside, "set aside by an earlier run\n");
        if (c.sparse_size > 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.sparse_size)), 0);
            ::close(fd);
        } else {
            write_file(path, c.content);
        }
        ASSERT_TRUE(start_run_log(path, CAP));
        debug_log("[TamsaUpdate]: a line of the new log \n");
        stop_run_log();
        const std::string log = read_file(path);
        EXPECT_TRUE(log.starts_with(RUN_LOG_MARK)) << log;
        EXPECT_NE(log.find("a line of the new log"), std::string::npos) << log;
        EXPECT_NE(log.find("set aside as TamsaUpdate.log.old"), std::string::npos) << log;
        EXPECT_LT(log.size(), CAP);
        if (c.sparse_size > 0) {
            EXPECT_EQ(std::filesystem::file_size(aside), c.sparse_size);
        } else {
            EXPECT_EQ(read_file(aside), c.content) << "the file set aside is whole";
        }
    }
}

// A log of ours that only needs its oldest runs dropped is trimmed in place:
// nothing is set aside.
TEST_F(run_log_test, a_log_of_ours_is_trimmed_not_set_aside) {
    constexpr std::uint64_t CAP = 8192;
    const std::string path = dir_.file("TamsaUpdate.log");
    std::string earlier;
    for (int run = 0; run < 8; ++run) {
        earlier += std::string(RUN_LOG_MARK) + "2020-01-01 00:00:0" + std::to_string(run) + ".000 ====\n";
        for (int line = 0; line < 8; ++line) {
            earlier += "2020-01-01 00:00:00.001 [TamsaUpdate]: run " + std::to_string(run) + " line " +
                       std::to_string(line) + " " + std::string(60, 'y') + "\n";
        }
    }
    ASSERT_GT(earlier.size(), CAP / 2);
    ASSERT_LT(earlier.size(), CAP);
    write_file(path, earlier);
    ASSERT_TRUE(start_run_log(path, CAP));
    stop_run_log();
    const std::string log = read_file(path);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("TamsaUpdate.log.old")));
    EXPECT_TRUE(log.starts_with(RUN_LOG_MARK)) << log;
    EXPECT_EQ(log.find("run 0 line"), std::string::npos) << "the oldest run was kept";
    EXPECT_NE(log.find("run 7 line 7"), std::string::npos) << "the newest run was lost";
    EXPECT_LE(log.size() - log.rfind(RUN_LOG_MARK), CAP / 2) << "this run's mark is the last one";
}

// Setting aside never goes through a link, and never puts a foreign file
// where it cannot be set aside: the log is then skipped, the file untouched.
TEST_F(run_log_test, setting_aside_goes_through_no_link_and_destroys_nothing) {
    const std::string foreign = "someone else's file\n";
    {
        SCOPED_TRACE("the place of the file set aside is a link");
        temp_dir dir;
        const std::string victim = dir.write("victim.txt", "precious\n");
        std::filesystem::create_symlink(victim, dir.file("TamsaUpdate.log.old"));
        write_file(dir.file("TamsaUpdate.log"), foreign);
        EXPECT_TRUE(start_run_log(dir.file("TamsaUpdate.log")));
        stop_run_log();
        EXPECT_EQ(read_file(victim), "precious\n");
        EXPECT_FALSE(std::filesystem::is_symlink(dir.file("TamsaUpdate.log.old")));
        EXPECT_EQ(read_file(dir.file("TamsaUpdate.log.old")), foreign);
    }
    {
        SCOPED_TRACE("the place of the file set aside is a folder");
        temp_dir dir;
        std::filesystem::create_directory(dir.file("TamsaUpdate.log.old"));
        write_file(dir.file("TamsaUpdate.log"), foreign);
        EXPECT_FALSE(start_run_log(dir.file("TamsaUpdate.log")));
        debug_log("[TamsaUpdate]: a line that must not land anywhere \n");
        stop_run_log();
        EXPECT_EQ(read_file(dir.file("TamsaUpdate.log")), foreign);
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("TamsaUpdate.log.old")));
    }
}

TEST_F(run_log_test, a_log_that_leads_elsewhere_or_cannot_be_made_is_skipped) {
    struct skip_case {
        const char* name;
        void (*plant)(const temp_dir& dir, const std::string& path, const std::string& victim);
    };
    const skip_case cases[] = {
        {"symbolic link to another file",
         [](const temp_dir&, const std::string& path, const std::string& victim) {
             std::filesystem::create_symlink(victim, path);
         }},
        {"dangling symbolic link",
         [](const temp_dir& dir, const std::string& path, const std::string&) {
             std::filesystem::create_symlink(dir.file("not-there"), path);
         }},
        {"hard link to another file",
         [](const temp_dir&, const std::string& path, const std::string& victim) {
             std::filesystem::create_hard_link(victim, path);
         }},
        {"a directory of that name",
         [](const temp_dir&, const std::string& path, const std::string&) { std::filesystem::create_directory(path); }},
        {"a folder that does not exist", [](const temp_dir&, const std::string&, const std::string&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string victim = dir.file("victim.txt");
        write_file(victim, "precious\n");
        const bool missing_folder = std::string(c.name) == "a folder that does not exist";
        const std::string path = missing_folder ? dir.file("gone/TamsaUpdate.log") : dir.file("TamsaUpdate.log");
        c.plant(dir, path, victim);
        EXPECT_FALSE(start_run_log(path));
        debug_log("[TamsaUpdate]: a line that must not land anywhere \n");
        stop_run_log();
        EXPECT_EQ(read_file(victim), "precious\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("not-there")));
    }
}

}  // namespace
