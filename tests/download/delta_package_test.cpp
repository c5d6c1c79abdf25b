// The delta way of the download job against hosts on 127.0.0.1: a genuine
// delta from the package placed last gives the package without fetching it
// whole; every way the delta cannot be used (no base, a base that changed or
// is not ours, a failing or lying delta host, a delta that does not apply or
// gives another file) ends in the full package, installed in the same
// attempt, with one line that says why.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>

#include "download/delta/delta_file.h"
#include "download/package_download.h"
#include "download/placed_packages.h"
#include "download_test_support.h"
#include "tests/download/delta_making.h"

namespace {

using namespace download_test;

// The hex SHA-256 of a string. It is used for the list entry, the offered digests and the 12-digit
// prefix in the log line.
std::string sha256_of(const std::string& bytes) {
    return delta::sha256_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// A 512 KiB release from seed 21, its successor from seed 22 and the patch between them, built in
// declaration order.
struct package_releases {
    std::string base = delta_test::release_bytes(512 * 1024, 21);
    std::string target = delta_test::next_release(base, 22);
    std::string patch = delta_test::make_patch(base, target);
};

// Built once and shared. The captureless case lambdas call it again, because they cannot use the
// local r.
const package_releases& placed_pair() {
    static const package_releases fixture;
    return fixture;
}

// What one case does to the machine, the answer or the delta host before
// the job runs.
struct setup {
    // The base's name is also the stem of the .real and .second files that the link cases create.
    std::string base_name;  // the placed package on the list
    // The bytes the delta host serves. It starts as the genuine patch, and some cases replace it.
    std::string served_patch;
    host_fault delta_fault = host_fault::none;
    // The delta entry the task lists, in order: base digest, url, size, digest and target size.
    package_delta offered;
};

struct delta_case {
    const char* name;
    std::function<void(setup&)> change;
    const char* logged;  // the line's text after "[TamsaUpdate]: "
    // Whether the job should build the package from the delta and never ask the full host.
    bool delta_used;
};

TEST(delta_package, any_failure_falls_back_to_the_full_package_in_the_same_attempt) {
    const package_releases& r = placed_pair();
    // Another release and its successor: a delta between them reaches into
    // bytes our base does not have.
    const std::string other_base = delta_test::release_bytes(r.base.size(), 31);
    // A patch from other_base to other_next copies from bytes our base does not have, so applying
    // it to r.base fails as damaged data.
    const std::string other_next = delta_test::next_release(other_base, 32);
    std::string other_target = r.target;
    // One bit changed at byte 1000. A patch to this applies cleanly, so only the check of the
    // result's digest can catch it.
    other_target[1000] ^= 1;
    const delta_case cases[] = {
        {"genuine", [](setup&) {}, "]: delta from ", true},
        {"no base on the list", [](setup&) { (void)platform::delete_file(placed_list_path()); },
         "delta not used (no base)", false},
        {"base gone", [](setup& s) { (void)platform::delete_file(module_dir() + s.base_name); }, "is gone", false},
        {"base changed since it was placed",
         [](setup& s) {
             std::string changed = placed_pair().base;
             // Flips one bit at byte 7. The size stays the same, so only the digest shows the
             // change.
             changed[7] ^= 1;
             write_file(module_dir() + s.base_name, changed);
         },
         "changed since it was placed", false},
#ifndef _WIN32
        {"base is a link",
         [](setup& s) {
             // The real bytes move aside and a symlink takes the listed path. A linked base must
             // be refused.
             const std::string path = module_dir() + s.base_name;
             (void)std::rename(path.c_str(), (path + ".real").c_str());
             (void)::symlink((path + ".real").c_str(), path.c_str());
         },
         "is not ours", false},
        {"base has a second link",
         [](setup& s) {
             // A second hard link raises the link count of the base, which must also be refused.
             const std::string path = module_dir() + s.base_name;
             (void)::link(path.c_str(), (path + ".second").c_str());
         },
         "is not ours", false},
#endif
        {"no delta from this base", [](setup& s) { s.offered.from = sha256_of("another release"); },
         "no delta from base", false},
        {"delta host answers 404", [](setup& s) { s.delta_fault = host_fault::not_found; }, "delta download", false},
        {"delta size wrong", [](setup& s) { s.offered.size += 1; }, "delta size wrong", false},
        {"delta digest wrong", [](setup& s) { s.offered.sha256 = sha256_of("another delta"); }, "delta digest wrong",
         false},
        {"delta made against another base",
         [&](setup& s) {
             s.served_patch = delta_test::make_patch(other_base, other_next);
             s.offered.size = s.served_patch.size();
             s.offered.sha256 = sha256_of(s.served_patch);
         },
         "apply: delta damaged", false},
        {"target size wrong", [](setup& s) { s.offered.target_size += 1; }, "apply: result too short", false},
        {"delta gives another file",
         [&](setup& s) {
             s.served_patch = delta_test::make_patch(placed_pair().base, other_target);
             s.offered.size = s.served_patch.size();
             s.offered.sha256 = sha256_of(s.served_patch);
         },
         "result digest wrong", false},
    };
    for (const auto& c : cases) {
        // Labels every failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        // Unique names keep the cases' files apart in the shared module directory.
        const std::string name = unique_package_name("delta");
        setup s;
        s.base_name = unique_package_name("base");
        s.served_patch = r.patch;
        package_file_guard base_guard{module_dir() + s.base_name};
        // These guards remove the files that only the link cases create, so no case leaves them
        // behind for the next one.
        package_file_guard real_guard{module_dir() + s.base_name + ".real"};
        package_file_guard second_guard{module_dir() + s.base_name + ".second"};
        package_file_guard package_guard{module_dir() + name};
        write_file(module_dir() + s.base_name, r.base);
#ifndef _WIN32
        (void)::chmod((module_dir() + s.base_name).c_str(), 0600);
#endif
        // The list and the file agree at first, and change then breaks one of them.
        remember_placed(s.base_name, sha256_of(r.base));

        package_host full_host(r.target);
        // The url is left empty here. change may still set the served patch or the fault, so the
        // delta host starts only after change, and the url can only come from that host.
        s.offered = {sha256_of(r.base), "", r.patch.size(), sha256_of(r.patch), r.target.size()};
        c.change(s);
        package_host delta_host(s.served_patch, s.delta_fault);
        s.offered.url = delta_host.url(name + ".zst");

        task_fixture fixture;
        message_recorder window;
        fixture.task.package_url = full_host.url(name);
        // A fallback is checked against this md5 of the full package.
        fixture.task.package_md5 = md5_of(r.target);
        fixture.task.package_deltas = {s.offered};
        fixture.task.progress_window = window.window();
        testing::internal::CaptureStderr();
        const bool ok = download_package(fixture.task);
        const std::string log = testing::internal::GetCapturedStderr();
        window.drain();

        // Every case must end with the package installed in this same attempt, however the delta
        // failed.
        ASSERT_TRUE(ok) << log;
        fixture.task.package_file.release();
        EXPECT_TRUE(read_file(module_dir() + name) == r.target) << "the package in place is the release";
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        const auto full_requests = full_host.take_requests();
        if (c.delta_used) {
            EXPECT_TRUE(full_requests.empty()) << "the full package is not fetched";
            // Expects the first 12 hex digits of the base's digest, then the patch size "of" the
            // release size.
            EXPECT_NE(log.find("]: delta from " + sha256_of(r.base).substr(0, 12) + ": " +
                               std::to_string(r.patch.size()) + " of " + std::to_string(r.target.size()) + " bytes"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_FALSE(full_requests.empty());
            // A fallback must not print the line of a delta that was used.
            EXPECT_EQ(log.find("]: delta from "), std::string::npos) << log;
        }
        // The package placed now is the base of the next delta.
        const auto last = last_placed_package();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->name, name);
        EXPECT_EQ(last->sha256, sha256_of(r.target));
        EXPECT_TRUE(leftover_parts(name).empty());
        EXPECT_FALSE(file_exists(module_dir() + "TamsaUpdate.download_" + name + ".delta"));
        // The progress bar went forward to its end, never back.
        std::uint32_t before = 0;
        for (const auto& message : window.of(WM_DOWNLOAD_PROGRESS)) {
            // Permille of l over w, with w 0 taken as 0. For example, l 262144 of w 524288 gives
            // 500.
            const std::uint64_t permille = message.w == 0 ? 0 : std::uint64_t{1000} * message.l / message.w;
            if (c.delta_used) {
                EXPECT_GE(permille, before);
            }
            // before is updated in fallback cases too, but it is checked only when the delta was
            // used.
            before = static_cast<std::uint32_t>(permille);
        }
        if (c.delta_used) {
            // The delta way must end exactly at 1000, a full bar.
            EXPECT_EQ(before, 1000u);
        }
    }
}

#ifndef _WIN32
// A base another account owns is never read, whatever it holds.
TEST(delta_package, a_base_of_another_account_is_not_used) {
    // Giving a file to another account needs root, so without root the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
    const package_releases& r = placed_pair();
    const std::string name = unique_package_name("foreign");
    const std::string base_name = unique_package_name("base");
    package_file_guard base_guard{module_dir() + base_name};
    package_file_guard package_guard{module_dir() + name};
    write_file(module_dir() + base_name, r.base);
    remember_placed(base_name, sha256_of(r.base));
    // The owner is changed after the base is listed, so the list still matches the bytes and only
    // ownership can refuse it.
    ASSERT_EQ(::chown((module_dir() + base_name).c_str(), 65534, 65534), 0);

    package_host full_host(r.target);
    package_host delta_host(r.patch);
    task_fixture fixture;
    fixture.task.package_url = full_host.url(name);
    fixture.task.package_md5 = md5_of(r.target);
    fixture.task.package_deltas = {
        {sha256_of(r.base), delta_host.url(name + ".zst"), r.patch.size(), sha256_of(r.patch), r.target.size()}};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(download_package(fixture.task));
    const std::string log = testing::internal::GetCapturedStderr();
    fixture.task.package_file.release();
    EXPECT_NE(log.find("owned by account 65534"), std::string::npos) << log;
    // No request reaches the delta host, because the base is refused before the delta is fetched.
    EXPECT_TRUE(delta_host.take_requests().empty());
    EXPECT_TRUE(read_file(module_dir() + name) == r.target);
}
#endif

}  // namespace
