// The package job in a program folder that other accounts can write: links
// and foreign files planted under every name the download uses, part files
// changed between attempts, too little free space, and where the package may
// and may not land.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download/package_download.h"
#include "download/segment_plan.h"
#include "download_test_support.h"
#include "platform/files.h"
#include "platform/text_rules.h"

namespace {

using namespace download_test;
namespace fs = std::filesystem;

// Any account other than ours will do. Giving a file to it needs root, so the cases that do so are
// skipped otherwise.
constexpr uid_t NOBODY = 65534;
// The four segments of plan_segments(PACKAGE_SIZE, 4) and the free-space figures below, such as 2
// * PACKAGE_SIZE = 600000, are all derived from this size.
constexpr std::size_t PACKAGE_SIZE = 300000;

// Every name the job uses beside the program for a package name.
std::vector<std::string> names_used_for(const std::string& name) {
    // For a name "x" there are six names: the download name, its parts "-0" through "-3", and the
    // package list. The list's name is the same for every package.
    const std::string download = module_dir() + "TamsaUpdate.download_" + name;
    std::vector<std::string> names{download};
    // One part name for each of the four segments that plan_segments(…, 4) makes. The part "-i"
    // belongs to segment i, as the later check on plan[2] relies on.
    for (int i = 0; i < 4; ++i) names.push_back(download + "-" + std::to_string(i));
    names.push_back(module_dir() + "TamsaUpdate.packages");
    return names;
}

// exists is kept apart from info because info stays zeroed when lstat fails.
struct stat_result {
    bool exists = false;
    struct stat info {};
};

stat_result lstat_of(const std::string& path) {
    stat_result result;
    // lstat does not follow a link, so a link planted at the path is reported as the link itself
    // and not as its target.
    result.exists = ::lstat(path.c_str(), &result.info) == 0;
    return result;
}

// Removes what a case left at a name: the package and whatever was planted.
struct names_guard {
    std::vector<std::string> paths;
    ~names_guard() {
        for (const std::string& path : paths) {
            std::error_code error;
            // symlink_status keeps a link from being judged by its target, so the link itself is
            // removed. A folder at a name is left alone; the folder case removes its own.
            if (fs::is_symlink(fs::symlink_status(path, error)) || fs::is_regular_file(fs::symlink_status(path, error)))
                fs::remove(path, error);
        }
    }
};

// ok goes out through the parameter so that the return value can carry everything the job wrote to
// stderr for the failure messages.
std::string run_job(update_task& task, bool& ok) {
    testing::internal::CaptureStderr();
    ok = download_package(task);
    return testing::internal::GetCapturedStderr();
}

// What a hostile account leaves under one of the names before the job runs.
struct planted_case {
    const char* what;
    bool needs_root;
    std::function<void(const std::string& path, const std::string& victim)> plant;
};

// Only the second case needs root, because only root may chown a file to another account.
const planted_case PLANTED[] = {
    {"a link to a file only the system may write", false,
     [](const std::string& path, const std::string& victim) { fs::create_symlink(victim, path); }},
    {"a file of another account that anybody may write", true,
     [](const std::string& path, const std::string&) {
         test_support::write_file(path, "theirs");
         // A failed ASSERT here ends only this lambda, not the test case that calls it.
         ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
         // Mode 0666 lets any account write the file, so a job that reused it would let that
         // account change the package.
         ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
     }},
};

// Under each name in turn: the job still delivers the verified package, as a
// file of our own that nobody else may write; nothing a link names changes;
// and nothing planted is used.
TEST(hostile_folder, planted_names_are_never_followed_nor_reused) {
    const std::string body = package_bytes(PACKAGE_SIZE);
    package_host host(body);
    temp_dir outside;
    const std::string victim = outside.file("system_file");
    for (const planted_case& c : PLANTED) {
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("skipped \"%s\": needs root to make a file of another account\n", c.what);
            continue;
        }
        // This name serves only to count the names: the count is six whatever the name.
        const std::string probe_name = unique_package_name("planted");
        const std::size_t count = names_used_for(probe_name).size();
        // Each index gets a fresh unique name, so what one case plants or leaves never meets the
        // next.
        for (std::size_t which = 0; which < count; ++which) {
            const std::string name = unique_package_name("planted");
            const std::string planted_at = names_used_for(name)[which];
            SCOPED_TRACE(std::string(c.what) + " at " + planted_at);
            // The victim is rewritten on every pass, so the check below judges only this pass.
            test_support::write_file(victim, "root only");
            // The guard covers every name the job uses, including the shared list, plus the
            // package itself.
            names_guard guard{names_used_for(name)};
            guard.paths.push_back(module_dir() + name);
            c.plant(planted_at, victim);

            task_fixture fixture;
            fixture.task.package_url = host.url(name);
            // With a digest given, a package built from planted bytes would fail verification
            // instead of passing unnoticed.
            fixture.task.package_md5 = md5_of(body);
            bool ok = false;
            const std::string log = run_job(fixture.task, ok);
            EXPECT_TRUE(ok) << log;
            EXPECT_EQ(test_support::read_file(victim), "root only") << log;
            // The comparison uses == instead of EXPECT_EQ so that a mismatch does not print 300000
            // bytes.
            EXPECT_TRUE(test_support::read_file(module_dir() + name) == body);
            // lstat, so a link at the package's name fails the S_ISREG check instead of passing as
            // its target.
            const stat_result package = lstat_of(module_dir() + name);
            ASSERT_TRUE(package.exists);
            EXPECT_TRUE(S_ISREG(package.info.st_mode));
            EXPECT_EQ(package.info.st_uid, ::geteuid());
            // A link count of 1 means no hard link elsewhere shares the package's bytes.
            EXPECT_EQ(package.info.st_nlink, 1u);
            // 022 masks the group and other write bits.
            EXPECT_EQ(package.info.st_mode & 022, 0u) << "nobody else may write the package";
            // The list is ours again, whatever was planted at its name.
            const stat_result list = lstat_of(module_dir() + "TamsaUpdate.packages");
            ASSERT_TRUE(list.exists);
            EXPECT_TRUE(S_ISREG(list.info.st_mode));
            EXPECT_EQ(list.info.st_uid, ::geteuid());
            // Parts under the planted names must be gone too, not just the job's own.
            EXPECT_TRUE(leftover_parts(name).empty());
            // Lets go of the handle the job keeps on the package, so the guard can remove it.
            fixture.task.package_file.release();
        }
    }
}

// A part file kept for the next attempt that is no longer a plain file of
// our own by then is never trusted: it goes, and its segment comes again
// from its first byte.
TEST(hostile_folder, a_kept_part_that_is_not_ours_is_fetched_anew) {
    struct kept_case {
        const char* what;
        bool needs_root;
        std::function<void(const std::string& part, const std::string& victim)> change;
    };
    const kept_case cases[] = {
        {"given to another account", true,
         [](const std::string& part, const std::string&) { ASSERT_EQ(::chown(part.c_str(), NOBODY, NOBODY), 0); }},
        {"a second link to it", false,
         [](const std::string& part, const std::string& victim) {
             // The victim is replaced by a second hard link to the part. The part's link count
             // becomes 2, and any write to it would show in the victim.
             fs::remove(victim);
             fs::create_hard_link(part, victim);
         }},
        {"swapped for a link", false,
         [](const std::string& part, const std::string& victim) {
             // The part becomes a link to the victim. Writing through it would change the victim.
             fs::remove(part);
             fs::create_symlink(victim, part);
         }},
    };
    // The host drops the connection at plan[BROKEN].first, the first byte of segment 1. The first
    // attempt fails there while the part of segment 2 survives.
    constexpr int BROKEN = 1;
    const auto plan = plan_segments(PACKAGE_SIZE, 4);
    temp_dir outside;
    const std::string victim = outside.file("system_file");
    for (const kept_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;
        const std::string body = package_bytes(PACKAGE_SIZE, 3);
        package_host host(body, host_fault::drop_connection, plan[BROKEN].first);
        // The host announces the ETag "kept". A resumed part would send that back as If-Range, and
        // the check at the end expects none for segment 2.
        host.set_validators({"\"kept\"", ""});
        const std::string name = unique_package_name("kept");
        names_guard guard{names_used_for(name)};
        guard.paths.push_back(module_dir() + name);
        task_fixture fixture;
        fixture.task.package_url = host.url(name);
        fixture.task.package_md5 = md5_of(body);
        // Starts at true so that the ASSERT_FALSE below proves run_job set it.
        bool ok = true;
        std::string log = run_job(fixture.task, ok);
        ASSERT_FALSE(ok) << log;
        // Index 3 is the "-2" name, the part of segment 2.
        const std::string part = names_used_for(name)[1 + 2];  // a segment the first attempt completed
        ASSERT_TRUE(fs::exists(part)) << log;
        test_support::write_file(victim, "root only");
        c.change(part, victim);
        // Read after the change, because in the hard-link case the victim now holds the part's
        // bytes rather than "root only".
        const std::string victim_before = test_support::read_file(victim);
        host.set_fault(host_fault::none);
        (void)host.take_requests();

        log = run_job(fixture.task, ok);
        EXPECT_TRUE(ok) << log;
        EXPECT_NE(log.find("is not kept"), std::string::npos) << log;
        EXPECT_EQ(test_support::read_file(victim), victim_before);
        EXPECT_TRUE(test_support::read_file(module_dir() + name) == body);
        // Segment 2 asked for from its first byte, without a validator.
        bool whole_segment = false;
        // The last request for segment 2's exact range decides. An empty If-Range means it was
        // asked for whole, with no validator.
        for (const host_request& request : host.take_requests()) {
            if (request.range == "bytes=" + std::to_string(plan[2].first) + "-" + std::to_string(plan[2].last)) {
                whole_segment = request.if_range.empty();
            }
        }
        EXPECT_TRUE(whole_segment) << log;
        fixture.task.package_file.release();
    }
}

// The part files and the joined copy each take the package's size: with less
// free space than that the attempt fails before the first byte of the package.
TEST(hostile_folder, too_little_free_space_fails_before_the_first_byte) {
    const std::string body = package_bytes(PACKAGE_SIZE);
    package_host host(body);
    struct space_case {
        const char* what;
        std::uint64_t free;
        bool ready;
    };
    // Parts and joined copy take 300000 bytes each, so 600000 is needed. "One byte short" is
    // 599999 and fails; 600000 passes.
    const space_case cases[] = {
        {"one byte short", 2 * PACKAGE_SIZE - 1, false},
        {"nothing free", 0, false},
        {"just enough", 2 * PACKAGE_SIZE, true},
    };
    for (const space_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = unique_package_name("space");
        names_guard guard{{module_dir() + name}};
        task_fixture fixture;
        fixture.task.package_url = host.url(name);
        fixture.task.package_md5 = md5_of(body);
        // The free space the job sees is set to c.free rather than read from the disk.
        platform::override_free_space(c.free);
        bool ok = false;
        const std::string log = run_job(fixture.task, ok);
        // Reset at once, so the override does not carry into later cases or tests.
        platform::override_free_space(std::nullopt);
        EXPECT_EQ(ok, c.ready) << log;
        const std::vector<host_request> requests = host.take_requests();
        if (c.ready) {
            // The size probe plus four range requests.
            EXPECT_EQ(requests.size(), 5u);
        } else {
            EXPECT_NE(log.find("not enough free space for the package: " + std::to_string(2 * PACKAGE_SIZE) +
                               " bytes needed"),
                      std::string::npos)
                << log;
            // The size comes from the probe, so the space check can fail only after it and before
            // any range.
            EXPECT_EQ(requests.size(), 1u) << "only the size probe";
            EXPECT_FALSE(fs::exists(module_dir() + name));
        }
        EXPECT_TRUE(leftover_parts(name).empty());
        fixture.task.package_file.release();
    }
}

// Where the package may land: over a regular file of its name, never over the
// updater's own files, the product's program, a link or a folder; a name of
// the updater's own is refused before anything is fetched.
TEST(hostile_folder, the_package_lands_only_where_it_may) {
    const std::string body = package_bytes(PACKAGE_SIZE);
    package_host host(body);
    temp_dir outside;
    const std::string victim = outside.file("system_file");
    // The updater's own file name, which the job must refuse as a package name.
    const std::string program(platform::last_path_component<char>(platform::executable_path()));
    enum class before { nothing, regular, foreign, empty, listed, link, folder };
    struct place_case {
        const char* what;
        std::string name;  // empty: a fresh name
        before existing;
        bool ready;
        bool fetched;
    };
    // The first five names are refused without a request, in any letter case, as the mixed-case
    // entries show. A link or folder is fetched but not placed.
    const place_case cases[] = {
        {"update.ini", "UPDATE.ini", before::nothing, false, false},
        {"the updater itself", program, before::nothing, false, false},
        {"the product's program", "product.bin", before::nothing, false, false},
        {"a TamsaUpdate name", "TamsaUpdate.packages", before::nothing, false, false},
        {"a TamsaUpdate name in other case", "tamsaupdate.LOG", before::nothing, false, false},
        {"a link", "", before::link, false, true},
        {"a folder", "", before::folder, false, true},
        {"a regular file of ours not on the list", "", before::regular, true, true},
        {"a file of another account", "", before::foreign, true, true},
        {"an empty file", "", before::empty, true, true},
        {"a listed package", "", before::listed, true, true},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.what);
        // chown to another account needs root.
        if (c.existing == before::foreign && ::geteuid() != 0) continue;
        const std::string name = c.name.empty() ? unique_package_name("place") : c.name;
        const std::string path = module_dir() + name;
        // Fixed names belong to the updater or the product, so the guard must not remove them.
        const bool own_name = !c.name.empty();
        names_guard guard;
        if (!own_name) guard.paths.push_back(path);
        test_support::write_file(victim, "root only");
        const std::string list_before = test_support::read_file(module_dir() + "TamsaUpdate.packages");
        // A fixed name, such as the updater itself, may already exist. The check below therefore
        // wants it unchanged rather than absent.
        const bool existed_before = fs::exists(fs::symlink_status(path));
        switch (c.existing) {
            case before::nothing:
                break;
            case before::regular:
                test_support::write_file(path, "older package");
                break;
            case before::foreign:
                test_support::write_file(path, "older package");
                ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
                break;
            case before::empty:
                test_support::write_file(path, "");
                break;
            case before::listed: {
                // An earlier run puts the package on the list. Rewriting it afterwards makes the
                // content differ while the name stays listed.
                task_fixture earlier;
                earlier.task.package_url = host.url(name);
                bool placed = false;
                (void)run_job(earlier.task, placed);
                ASSERT_TRUE(placed);
                earlier.task.package_file.release();
                test_support::write_file(path, "older package");
                break;
            }
            case before::link:
                fs::create_symlink(victim, path);
                break;
            case before::folder:
                fs::create_directory(path);
                break;
        }
        (void)host.take_requests();
        task_fixture fixture;
        fixture.task.package_url = host.url(name);
        fixture.task.package_md5 = md5_of(body);
        // Makes "product.bin" the product's program, which the third case must refuse.
        fixture.task.exe_name = "product.bin";
        bool ok = false;
        const std::string log = run_job(fixture.task, ok);
        EXPECT_EQ(ok, c.ready) << log;
        EXPECT_EQ(fixture.task.package_file.valid(), c.ready);
        // Refused names produce no request at all. A link or folder is refused only after the
        // fetch.
        EXPECT_EQ(host.take_requests().empty(), !c.fetched) << log;
        EXPECT_EQ(test_support::read_file(victim), "root only");
        if (c.ready) {
            EXPECT_TRUE(test_support::read_file(path) == body);
            EXPECT_EQ(lstat_of(path).info.st_uid, ::geteuid());
        } else if (c.existing == before::link) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
        } else if (c.existing == before::folder) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
            // The guard removes only links and regular files, so the folder is removed here.
            fs::remove(path);
        } else {
            EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed_before) << "nothing is put at " << path;
            EXPECT_EQ(test_support::read_file(module_dir() + "TamsaUpdate.packages"), list_before);
        }
        if (!c.ready) {
            // A refused name and a refused place log different lines; either counts.
            const bool told = log.find("the package is not put there") != std::string::npos ||
                              log.find("package file name refused") != std::string::npos;
            EXPECT_TRUE(told) << log;
        }
        EXPECT_TRUE(leftover_parts(name).empty()) << log;
        fixture.task.package_file.release();
    }
}

}  // namespace
