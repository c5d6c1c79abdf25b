// Tests of the phased rollout: the decision on a table of answers, clock
// readings and placements, and the placement kept beside the program.
#include "update_check/update_rollout.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>
#include <fstream>

#include "core/update_task.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/symlinks.h"
#include "tests/support/temp_dir.h"
#include "update_check/update_decision.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// 2026-12-01T00:00:00Z
constexpr std::int64_t DEC_1 = 1796083200;
// Seconds in a day; the table adds whole or quarter days to DEC_1 to place the clock before,
// inside or after the four-day rollout.
constexpr std::int64_t DAY = 86400;

// A text that fails to parse fails the test through EXPECT_TRUE, but the call still returns the
// value it holds, so the table loop goes on to the next case.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// An answer's data offering 2.0.0 (minimum min) with the given rollout member text.
std::string data_with(const std::string& rollout, const std::string& min = "1.0.0") {
    // The rollout text is put in as raw JSON, not quoted, so a case can give an object, a string,
    // a number or a Boolean.
    std::string text = R"({"version": "2.0.0", "min_ver": ")" + min +
                       R"(", "blockurl": [{"url": "http://h/p.exe", "md5": "m", "ver_range": "2.0.0-2.0.0"}])";
    // An empty rollout leaves the member out altogether, which the table's first case uses to mean
    // no phased rollout at all.
    if (!rollout.empty()) text += R"(, "rollout": )" + rollout;
    return text + "}";
}

// With start at DEC_1 and 4 days, the share of machines offered is the elapsed time over 4 days:
// DEC_1 + 2 * DAY gives 50%, and DEC_1 + DAY gives 25%.
const std::string FOUR_DAYS = R"({"start": "2026-12-01T00:00:00Z", "days": 4})";

// One row of the decision table: the answer's data, the running version, the key mode, the clock
// reading, the machine's placement, and the offer and log text expected.
struct rollout_case {
    const char* name;
    std::string data;
    std::string running;
    bool signed_releases;
    std::int64_t now;
    double placement;
    bool offered;
    const char* log;  // a part of the log expected, or "" for none
};

TEST(update_rollout, decision_table) {
    // By these rows, a placement below the elapsed share is offered and one at or above it is not
    // (0.0 at the start is refused), a machine below the minimum version is offered whatever the
    // rollout says, and a bad rollout member refuses the offer unless the minimum applies. With
    // signed releases, 1.9.0 is below 1.10.0; without them, it is not.
    const rollout_case cases[] = {
        {"no member", data_with(""), "1.5.0", false, DEC_1, 0.99, true, ""},
        {"start in the future", data_with(FOUR_DAYS), "1.5.0", false, DEC_1 - DAY, 0.0, false, "0.0% of machines"},
        {"at the start", data_with(FOUR_DAYS), "1.5.0", false, DEC_1, 0.0, false, "No need update"},
        {"halfway, placed low", data_with(FOUR_DAYS), "1.5.0", false, DEC_1 + 2 * DAY, 0.49, true, ""},
        {"halfway, placed high", data_with(FOUR_DAYS), "1.5.0", false, DEC_1 + 2 * DAY, 0.51, false, "50.0%"},
        {"a quarter in", data_with(FOUR_DAYS), "1.5.0", false, DEC_1 + DAY, 0.3, false, "25.0%"},
        {"past the end", data_with(FOUR_DAYS), "1.5.0", false, DEC_1 + 5 * DAY, 0.999999, true, ""},
        {"below the minimum", data_with(FOUR_DAYS, "1.2.0"), "1.1.0", false, DEC_1 - DAY, 0.5, true, ""},
        {"below the minimum by dotted numbers", data_with(FOUR_DAYS, "1.10.0"), "1.9.0", true, DEC_1, 0.5, true, ""},
        {"1.9 is not below 1.10 by bytes", data_with(FOUR_DAYS, "1.10.0"), "1.9.0", false, DEC_1, 0.5, false, ""},
        {"at the minimum", data_with(FOUR_DAYS, "1.5.0"), "1.5.0", false, DEC_1, 0.5, false, ""},
        {"fractional days", data_with(R"({"start": "2026-12-01T00:00:00.250Z", "days": 0.5})"), "1.5.0", false,
         DEC_1 + DAY / 4 + 1, 0.49, true, ""},
        {"not an object", data_with(R"("soon")"), "1.5.0", false, DEC_1 + 9 * DAY, 0.0, false, "not an object"},
        {"start a number", data_with(R"({"start": 1796083200, "days": 4})"), "1.5.0", false, DEC_1 + 9 * DAY, 0.0,
         false, "start is not text"},
        {"start not UTC", data_with(R"({"start": "2026-12-01T00:00:00+01:00", "days": 4})"), "1.5.0", false,
         DEC_1 + 9 * DAY, 0.0, false, "not a UTC time"},
        {"no such day", data_with(R"({"start": "2026-02-29T00:00:00Z", "days": 4})"), "1.5.0", false, DEC_1 + 9 * DAY,
         0.0, false, "not a UTC time"},
        {"start missing", data_with(R"({"days": 4})"), "1.5.0", false, DEC_1 + 9 * DAY, 0.0, false,
         "start is not text"},
        {"days text", data_with(R"({"start": "2026-12-01T00:00:00Z", "days": "4"})"), "1.5.0", false, DEC_1 + 9 * DAY,
         0.0, false, "days is not a number"},
        {"days Boolean", data_with(R"({"start": "2026-12-01T00:00:00Z", "days": true})"), "1.5.0", false,
         DEC_1 + 9 * DAY, 0.0, false, "days is not a number"},
        {"days zero", data_with(R"({"start": "2026-12-01T00:00:00Z", "days": 0})"), "1.5.0", false, DEC_1 + 9 * DAY,
         0.0, false, "above 0"},
        {"days negative", data_with(R"({"start": "2026-12-01T00:00:00Z", "days": -3})"), "1.5.0", false,
         DEC_1 + 9 * DAY, 0.0, false, "above 0"},
        {"days huge", data_with(R"({"start": "2026-12-01T00:00:00Z", "days": 1e300})"), "1.5.0", false, DEC_1 + 9 * DAY,
         0.0, false, "above 0"},
        {"bad member, below the minimum", data_with(R"({"days": -1})", "1.2.0"), "1.1.0", false, DEC_1, 0.5, true, ""},
    };
    test_support::temp_dir dir;
    for (const rollout_case& c : cases) {
        update_task task;
        task.version = c.running;
        // The key mode decides how versions are compared, as the two 1.9.0 against 1.10.0 rows
        // show: dotted numbers with it, bytes without it.
        task.use_release_keys(c.signed_releases);
        // Counts calls to the placement source, so the check after the decision can show that it
        // was never asked.
        int placements_asked = 0;
        // The clock and the placement are given as callbacks, so each row fixes both without
        // touching a real clock or placement file.
        rollout_inputs inputs{[&] { return c.now; },
                              [&] {
                                  ++placements_asked;
                                  return c.placement;
                              }};
        test_support::stderr_capture capture(dir.file("log.txt"));
        const bool offered = decide_update(parse(c.data), task, "answer", inputs);
        // The capture is restored before its text is read, so the log that is compared holds
        // everything written during the decision.
        capture.restore();
        const std::string log = capture.text();
        EXPECT_EQ(offered, c.offered) << c.name << "\nlog: " << log;
        // An offer must also fill in the task's package URL, and a refusal must leave it empty.
        EXPECT_EQ(task.package_url.empty(), !c.offered) << c.name;
        // An empty log field in a row means no log text is checked.
        if (*c.log != '\0') {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\nlog: " << log;
        }
        // Nobody's placement is read or made when the decision does not depend on it.
        if (c.data.find("rollout") == std::string::npos) {
            EXPECT_EQ(placements_asked, 0) << c.name;
        }
    }
}

// A UTC time must be exactly a date, a T, a time and a Z; any fraction of a second is dropped
// (".5" gives 951868800). A day that does not exist, hour 24, a missing Z, an empty fraction,
// trailing text or a signed year gives no value.
TEST(update_rollout, utc_times) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-01T00:00:00Z", DEC_1},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2000-03-01T00:00:00.5Z", 951868800},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-01T24:00:00Z", std::nullopt},
        {"2026-12-01 00:00:00Z", std::nullopt},
        {"2026-12-01T00:00:00", std::nullopt},
        {"2026-12-01T00:00:00.Z", std::nullopt},
        {"2026-12-01T00:00:00Zjunk", std::nullopt},
        {"+026-12-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_utc_time(text), expected) << text;
}

// The placement file, as the program keeps it beside itself.
class placement_file_test : public ::testing::Test {
protected:
    // dir_ is declared before path_, so the folder exists by the time path_ is built from it.
    test_support::temp_dir dir_;
    std::string path_ = dir_.file("TamsaUpdate.rollout");
    int draws_ = 0;
    // Each draw returns 0.25 + 0.05 × the number of draws so far, 0.3 the first time and 0.35 the
    // second, so a result shows which draw gave it.
    std::function<double()> draw_ = [this] {
        ++draws_;
        return 0.25 + 0.5 * draws_ / 10.0;
    };
};

TEST_F(placement_file_test, made_once_and_read_back) {
    const double first = placement_from_file(path_, draw_);
    EXPECT_EQ(placement_from_file(path_, draw_), first);
    // A single draw across two calls shows the second call read the file back instead of drawing
    // again.
    EXPECT_EQ(draws_, 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(path_));
}

TEST_F(placement_file_test, damaged_own_file_is_made_anew) {
    // 1.5 is outside the range [0, 1) that the checks below require, so the file is replaced with
    // one new draw, which is then read back.
    dir_.write("TamsaUpdate.rollout", "1.5\n");
    const double value = placement_from_file(path_, draw_);
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);
    EXPECT_EQ(placement_from_file(path_, draw_), value);
    EXPECT_EQ(draws_, 1);
}

TEST_F(placement_file_test, folder_in_the_way_gives_a_place_for_this_run) {
    std::filesystem::create_directory(path_);
    test_support::stderr_capture capture(dir_.file("log.txt"));
    // A folder at the name cannot be written as the file, so each call draws a new value, 0.3 and
    // then 0.35, and nothing is kept between them.
    EXPECT_EQ(placement_from_file(path_, draw_), 0.3);
    EXPECT_EQ(placement_from_file(path_, draw_), 0.35);
    EXPECT_NE(capture.text().find("not ours"), std::string::npos) << capture.text();
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

// Another account plants a link at the name, pointing at a file that places
// the machine first in every rollout: it is not followed, the file it names
// stays as it was.
TEST_F(placement_file_test, planted_link_is_not_believed) {
    // The test is skipped where a link to a file would be opened as that file.
    if (!test_links::links_deleted_as_links()) GTEST_SKIP() << "a link to a file is opened as that file here (Wine)";
    const std::string bait = dir_.write("bait", "0.000000000\n");
    if (!test_links::make_symlink(bait, path_, false)) GTEST_SKIP() << "no symbolic links here";
    // 0.3 is the first fresh draw, not the bait's zero, so the link was not read.
    EXPECT_EQ(placement_from_file(path_, draw_), 0.3);
    std::ifstream in(bait);
    std::string line;
    std::getline(in, line);
    // The bait still holds its lowest place, so nothing was written through the link.
    EXPECT_EQ(line, "0.000000000");
}

#ifndef _WIN32
// Another account pre-creates the file with the lowest place in it.
TEST_F(placement_file_test, file_of_another_account_is_not_believed) {
    // Only root can hand a file to another account with chown.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another account";
    dir_.write("TamsaUpdate.rollout", "0.000000000\n");
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    // 0.3 from one draw shows the planted value was ignored in favour of a new placement.
    EXPECT_EQ(placement_from_file(path_, draw_), 0.3);
    EXPECT_EQ(draws_, 1);
}
#endif

}  // namespace
