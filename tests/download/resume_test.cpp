// A new attempt at the same package keeps what an earlier attempt wrote when
// the host proves that its file is unchanged, and starts from zero otherwise.
#include <gtest/gtest.h>

#include "download/md5.h"
#include "download/package_download.h"
#include "download/segment_downloader.h"
#include "download_test_support.h"
#include "tests/support/eventually.h"

namespace {

using namespace download_test;

constexpr std::size_t PACKAGE_SIZE = 400000;
// The segment whose connection drops halfway in the first attempt.
constexpr int BROKEN_SEGMENT = 2;

// Returns 0 when the file is missing or unreadable instead of throwing, so summing the four part
// sizes still works after the engine has removed some or all of them.
std::uint64_t file_size(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// Holds the outcome of one attempt: whether it succeeded, the digest the engine reports, how many
// bytes it counted as already held from an earlier attempt, and the progress messages it posted.
struct engine_run {
    bool ok = false;
    std::string digest;
    std::uint64_t resumed = 0;
    std::vector<platform::message> progress;
};

// The engine lives only inside the inner scope, so its whole life, teardown included, is over
// before the recorder is drained. The pause flag is null, so progress is never held back. The stop
// flag is the process-wide g_update_cancelled.
engine_run run_engine(const std::string& url, const std::string& target) {
    message_recorder window;
    engine_run run;
    {
        segment_downloader engine(url, url, target, window.window(), download_flags{nullptr, &g_update_cancelled});
        run.ok = engine.download();
        run.digest = engine.package_digest();
        run.resumed = engine.resumed_bytes();
    }
    window.drain();
    run.progress = window.of(WM_DOWNLOAD_PROGRESS);
    return run;
}

// The requests after the probe, in a fixed order.
std::vector<host_request> segment_requests(std::vector<host_request> requests) {
    // The first recorded request is the probe. Removing it leaves only segment requests, whose
    // order depends on thread timing.
    if (!requests.empty()) requests.erase(requests.begin());
    // Sorting by range text plus If-Range text gives a stable order. For example, the full range
    // "bytes=200000-299999" sorts before any rest range "bytes=2xxxxx-299999" that starts above
    // 200000, which matches the order expected for resumed_then_restarted.
    std::sort(requests.begin(), requests.end(),
              [](const host_request& a, const host_request& b) { return a.range + a.if_range < b.range + b.if_range; });
    return requests;
}

// Builds an inclusive HTTP Range value, e.g. first 200000 and last 299999 give
// "bytes=200000-299999".
std::string range_header(std::int64_t first, std::int64_t last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

enum class expected_second { resumes, all_from_zero, broken_segment_from_zero, resumed_then_restarted };

// Describes one scenario: the validators the host announces in each of the two attempts, what else
// changes between the attempts, and which requests the second attempt must send.
struct resume_case {
    const char* name;
    host_validators first;
    host_validators second;
    bool file_changes;        // the host serves other bytes (of the same size) in the second attempt
    host_fault second_fault;  // none, or refuse_if_range
    bool lengthen_part;       // the broken segment's part file grows past its segment between the attempts
    expected_second expected;
};

const std::string ETAG = "\"5f3a-61a80\"";
const std::string DATE = "Tue, 01 Dec 2026 10:00:00 GMT";

// Only a strong ETag or a Last-Modified date can prove that the file is unchanged. The weak-ETag
// and no-validator cases must therefore start every segment from zero, as must the case whose ETag
// changes with the file.
const resume_case RESUME_CASES[] = {
    {"strong ETag kept", {ETAG, DATE}, {ETAG, DATE}, false, host_fault::none, false, expected_second::resumes},
    {"Last-Modified only", {"", DATE}, {"", DATE}, false, host_fault::none, false, expected_second::resumes},
    {"weak ETag only",
     {"W/" + ETAG, ""},
     {"W/" + ETAG, ""},
     false,
     host_fault::none,
     false,
     expected_second::all_from_zero},
    {"no validator", {"", ""}, {"", ""}, false, host_fault::none, false, expected_second::all_from_zero},
    {"ETag changed with the file",
     {ETAG, DATE},
     {"\"other\"", DATE},
     true,
     host_fault::none,
     false,
     expected_second::all_from_zero},
    {"200 instead of 206",
     {ETAG, ""},
     {ETAG, ""},
     false,
     host_fault::refuse_if_range,
     false,
     expected_second::resumed_then_restarted},
    {"part file longer than its segment",
     {ETAG, ""},
     {ETAG, ""},
     false,
     host_fault::none,
     true,
     expected_second::broken_segment_from_zero},
};

TEST(resume, keeps_held_bytes_only_when_the_host_proves_the_same_file) {
    for (const auto& c : RESUME_CASES) {
        // Each case gets its own host, temp directory and unique package name, so parts left by
        // one case cannot be resumed by another.
        SCOPED_TRACE(c.name);
        const std::string first_body = package_bytes(PACKAGE_SIZE, 1);
        const auto plan = plan_segments(PACKAGE_SIZE, 4);
        const segment_range broken = plan[BROKEN_SEGMENT];
        // The host drops the connection inside segment 2, which starts at offset 200000 when
        // 400000 bytes are split four ways. The first attempt therefore fails partway through that
        // segment.
        package_host host(first_body, host_fault::drop_connection, broken.first);
        host.set_validators(c.first);
        temp_dir dir;
        const std::string name = unique_package_name("resume");
        const std::string target = dir.file(name);

        const engine_run first = run_engine(host.url(name), target);
        ASSERT_FALSE(first.ok);
        for (const auto& request : host.take_requests()) {
            EXPECT_EQ(request.if_range, "") << "a first attempt sends no validator";
        }
        const std::string broken_part = part_path_of(name, BROKEN_SEGMENT);
        std::uint64_t held = 0;
        // Sums every part file's size. Missing parts count as 0, so held is 0 when the engine kept
        // nothing.
        for (int i = 0; i < 4; ++i) held += file_size(part_path_of(name, i));
        const std::uint64_t broken_held = file_size(broken_part);
        // Mirrors the rule from the cases table: a non-empty ETag without the "W/" prefix, or any
        // Last-Modified date.
        const bool provable =
            (!c.first.etag.empty() && !c.first.etag.starts_with("W/")) || !c.first.last_modified.empty();
        if (provable) {
            ASSERT_GT(broken_held, 0u) << "the first attempt should leave half the broken segment";
            // The broken part must hold strictly less than its segment, so the rest range built
            // below starts inside the segment.
            ASSERT_LT(broken_held, broken.length());
        } else {
            EXPECT_TRUE(leftover_parts(name).empty()) << "parts kept that no validator can vouch for";
        }
        if (c.lengthen_part) {
            // Appends a full segment's worth of 'z' bytes, so the part becomes longer than its
            // segment. The engine is expected to refetch that segment from zero.
            std::ofstream(broken_part, std::ios::binary | std::ios::app) << std::string(broken.length(), 'z');
        }

        // Seed 2 gives a body of the same size but different bytes, which is the changed-file
        // case.
        const std::string body = c.file_changes ? package_bytes(PACKAGE_SIZE, 2) : first_body;
        host.replace_file(body, c.second);
        host.set_fault(c.second_fault);
        // The host's threads count what they sent once the client has it:
        // the count is taken when it has stopped moving.
        std::uint64_t sent_before = host.range_bytes_sent();
        (void)test_support::eventually([&] {
            const std::uint64_t before = sent_before;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sent_before = host.range_bytes_sent();
            return sent_before == before;
        });
        const engine_run second = run_engine(host.url(name), target);

        EXPECT_TRUE(second.ok);
        EXPECT_TRUE(read_file(target) == body) << "the package differs from the host's current file";
        EXPECT_EQ(second.digest, md5_of(body));
        EXPECT_TRUE(leftover_parts(name).empty());
        const std::string full_range = range_header(broken.first, broken.last);
        // For example, if broken_held is 50000, this gives "bytes=250000-299999".
        const std::string rest_range = range_header(broken.first + static_cast<std::int64_t>(broken_held), broken.last);
        // Prefers the ETag; the Last-Modified date is used only when no ETag was announced, as in
        // the "Last-Modified only" case.
        const std::string validator = c.second.etag.empty() ? c.second.last_modified : c.second.etag;
        std::vector<host_request> expected_requests;
        std::uint64_t expected_resumed = 0;
        // For resumes: only the rest of the broken segment is asked for, with If-Range, and every
        // held byte counts as resumed. For broken_segment_from_zero: the overlong part is
        // refetched whole without a validator. For resumed_then_restarted: the host answers the
        // If-Range request with 200, so the segment is asked for again whole. In the last two
        // cases only the three complete parts count as resumed. For all_from_zero: all four ranges
        // are requested with no validator and nothing is resumed.
        switch (c.expected) {
            case expected_second::resumes:
                expected_requests = {{rest_range, validator}};
                expected_resumed = held;
                break;
            case expected_second::broken_segment_from_zero:
                expected_requests = {{full_range, ""}};
                expected_resumed = held - broken_held;
                break;
            case expected_second::resumed_then_restarted:
                expected_requests = {{full_range, ""}, {rest_range, validator}};
                expected_resumed = held - broken_held;
                break;
            case expected_second::all_from_zero:
                for (const auto& range : plan) expected_requests.push_back({range_header(range.first, range.last), ""});
                break;
        }
        const auto requests = segment_requests(host.take_requests());
        ASSERT_EQ(requests.size(), expected_requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].range, expected_requests[i].range) << "request " << i;
            EXPECT_EQ(requests[i].if_range, expected_requests[i].if_range) << "request " << i;
        }
        EXPECT_EQ(second.resumed, expected_resumed);
        // The code first waits until the host has sent at least the missing bytes, then requires
        // exactly that many. For example, held 350000 means exactly 50000 bytes. The first
        // progress message must already include the held bytes.
        if (c.expected == expected_second::resumes) {
            (void)test_support::eventually(
                [&] { return host.range_bytes_sent() - sent_before >= PACKAGE_SIZE - held; });
            EXPECT_EQ(host.range_bytes_sent() - sent_before, PACKAGE_SIZE - held) << "bytes sent again";
            ASSERT_FALSE(second.progress.empty());
            EXPECT_GE(static_cast<std::uint64_t>(second.progress.front().l), held)
                << "progress should start from the bytes already held";
        }
    }
}

TEST(resume, a_digest_mismatch_leaves_nothing_to_resume) {
    const std::string body = package_bytes(PACKAGE_SIZE, 3);
    package_host host(body, host_fault::drop_connection, plan_segments(PACKAGE_SIZE, 4)[1].first);
    host.set_validators({ETAG, ""});
    const std::string name = unique_package_name("mismatch");
    task_fixture fixture;
    fixture.task.package_url = host.url(name);
    fixture.task.package_path = module_dir() + name;
    // The announced digest is of a different body, so every fetch of this package fails the digest
    // check.
    fixture.task.package_md5 = md5_of(body + "other");
    package_file_guard guard{fixture.task.package_path};
    const std::string url = encoded_package_url(fixture.task.package_url);

    // The connection drops at the start of segment 1, so parts stay for a resume.
    EXPECT_FALSE(fetch_package(fixture.task, url));  // broken segment: parts kept
    host.set_fault(host_fault::none);
    (void)host.take_requests();
    EXPECT_FALSE(fetch_package(fixture.task, url));  // resumed and complete, but not the announced file
    EXPECT_EQ(segment_requests(host.take_requests()).size(), 1u) << "the second attempt should resume";
    EXPECT_TRUE(leftover_parts(name).empty());
    // After the mismatch removed the parts, the third fetch must send no If-Range.
    EXPECT_FALSE(fetch_package(fixture.task, url));
    for (const auto& request : host.take_requests()) {
        EXPECT_EQ(request.if_range, "") << "bytes of the mismatching package were resumed";
    }
}

TEST(resume, a_failed_attempt_at_another_package_drops_the_held_parts) {
    const std::string body = package_bytes(PACKAGE_SIZE, 4);
    // The connection drop at segment 3's start fails the first attempt and leaves four parts. A
    // successful attempt at another name must then remove those parts.
    package_host host(body, host_fault::drop_connection, plan_segments(PACKAGE_SIZE, 4)[3].first);
    host.set_validators({ETAG, ""});
    temp_dir dir;
    const std::string first_name = unique_package_name("first");
    EXPECT_FALSE(run_engine(host.url(first_name), dir.file(first_name)).ok);
    EXPECT_EQ(leftover_parts(first_name).size(), 4u) << "the failed attempt should keep its parts";

    const std::string other_name = unique_package_name("other");
    host.set_fault(host_fault::none);
    EXPECT_TRUE(run_engine(host.url(other_name), dir.file(other_name)).ok);
    EXPECT_TRUE(leftover_parts(first_name).empty()) << "parts nobody will resume stayed on disk";
}

TEST(resume, a_stopped_attempt_keeps_nothing) {
    cancel_flag_reset reset;
    const std::string body = package_bytes(PACKAGE_SIZE, 5);
    // Segment 0 sets the stop flag and stalls. Even with a strong ETag, a stopped attempt must
    // leave no parts.
    package_host host(body, host_fault::cancel_then_stall, 0);
    host.set_validators({ETAG, ""});
    temp_dir dir;
    const std::string name = unique_package_name("stopped");
    EXPECT_FALSE(run_engine(host.url(name), dir.file(name)).ok);
    // Releases the stalled host threads only after the attempt has returned.
    host.release();
    EXPECT_TRUE(leftover_parts(name).empty());
}

}  // namespace

namespace {

using namespace download_test;

// Held parts live for one run of the program only: package_fetch gives up
// after one failed attempt, and its part files must be gone when it ends.
TEST(resume, held_parts_go_when_the_program_ends) {
    const std::string body = package_bytes(PACKAGE_SIZE, 6);
    package_host host(body, host_fault::drop_connection, plan_segments(PACKAGE_SIZE, 4)[2].first);
    host.set_validators({ETAG, ""});
    temp_dir dir;
    const std::string name = unique_package_name("program");
    // Runs the fetch program as a separate process through the shell, with the URL and target
    // single-quoted and both stdout and stderr sent to out.txt. Its exit status and its "ok=0"
    // line show the failure.
    const std::string command = std::string(PACKAGE_FETCH_BINARY) + " '" + host.url(name) + "' '" + dir.file(name) +
                                "' > '" + dir.file("out.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0) << "the attempt should fail";
    EXPECT_NE(read_file(dir.file("out.txt")).find("ok=0"), std::string::npos) << read_file(dir.file("out.txt"));
    EXPECT_TRUE(leftover_parts(name).empty()) << "part files outlived the program";
}

}  // namespace
