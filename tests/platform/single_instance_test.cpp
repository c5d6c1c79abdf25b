// Tests of the machine-wide single-instance marker.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/text.h"
#include "tests/support/child_process.h"

namespace {

using result = platform::single_instance::result;

constexpr uid_t OTHER_ACCOUNT = 65534;

}  // namespace

namespace platform {
// Lets failure messages name the outcome.
void PrintTo(single_instance::result r, std::ostream* out) {
    static const char* const names[] = {"created", "already_exists", "other_account", "failed"};
    *out << names[static_cast<int>(r)];
}
}  // namespace platform

namespace {

// A name of its own per test run, so parallel test programs don't meet.
std::wstring unique_name(const char* tag) {
    return L"Global\\TAMSA_TEST_" + platform::utf8_to_wide(tag) + L"_" + std::to_wstring(::getpid());
}

TEST(single_instance, second_taker_finds_it_taken_until_the_first_lets_go) {
    const std::wstring name = unique_name("pair");
    {
        platform::single_instance first(name);
        ASSERT_EQ(first.create_result(), result::created) << "errno " << first.last_error();
        EXPECT_TRUE(first.held());
        platform::single_instance second(name);
        EXPECT_EQ(second.create_result(), result::already_exists);
        EXPECT_FALSE(second.held());
        platform::single_instance other(name + L"_other");
        EXPECT_EQ(other.create_result(), result::created) << "another name is another marker";
    }
    platform::single_instance again(name);
    EXPECT_EQ(again.create_result(), result::created) << "released when its holder went away";
}

TEST(single_instance, long_names_stay_distinct) {
    const std::wstring head = unique_name("long") + std::wstring(300, L'x');
    platform::single_instance a(head + L"A");
    platform::single_instance b(head + L"B");
    platform::single_instance a_again(head + L"A");
    EXPECT_EQ(a.create_result(), result::created);
    EXPECT_EQ(b.create_result(), result::created);
    EXPECT_EQ(a_again.create_result(), result::already_exists);
}

TEST(single_instance, killed_holder_leaves_no_stale_marker) {
    const std::wstring name = unique_name("killed");
    test_support::child_process holder;
    ASSERT_TRUE(holder.start({PLATFORM_TEST_SLEEPER, "hold", platform::wide_to_utf8(name)}));
    ASSERT_EQ(holder.read_line(10000), std::to_string(static_cast<int>(result::created)));
    {
        platform::single_instance while_held(name);
        EXPECT_EQ(while_held.create_result(), result::already_exists);
    }
    holder.kill_now();
    ASSERT_TRUE(holder.wait_for_exit(10000));
    platform::single_instance after(name);
    EXPECT_EQ(after.create_result(), result::created) << "errno " << after.last_error();
}

TEST(single_instance, started_programs_do_not_inherit_it) {
    const std::wstring name = unique_name("inherit");
    auto marker = std::make_unique<platform::single_instance>(name);
    ASSERT_EQ(marker->create_result(), result::created);
    test_support::child_process child;
    ASSERT_TRUE(child.start({PLATFORM_TEST_SLEEPER, "forever"}));
    ASSERT_EQ(child.read_line(10000), "ready");
    marker.reset();
    platform::single_instance after(name);
    EXPECT_EQ(after.create_result(), result::created) << "the running child still holds the marker";
}

// Another account takes the marker first, the way the updater takes it, and
// keeps it: root's updater must still get its own, or anyone could stop every
// update. The genuine second taker of the same account still finds it taken.
TEST(single_instance, another_account_taking_it_first_does_not_stop_root) {
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    const std::wstring name = unique_name("squat");
    test_support::child_process squatter;
    ASSERT_TRUE(
        squatter.start({PLATFORM_TEST_SLEEPER, "hold", platform::wide_to_utf8(name), std::to_string(OTHER_ACCOUNT)}));
    ASSERT_EQ(squatter.read_line(10000), std::to_string(static_cast<int>(result::created)))
        << "the other account could not take a marker of its own";
    platform::single_instance root(name);
    EXPECT_EQ(root.create_result(), result::created) << "errno " << root.last_error();
    platform::single_instance second(name);
    EXPECT_EQ(second.create_result(), result::already_exists);
}

// An account other than root keeps its markers in /tmp/tamsa-update-UID. A
// folder planted there by someone else (another owner, rights for others, a
// link) is not used: the taker is told so, and holds nothing.
TEST(single_instance, a_planted_folder_is_not_used) {
    namespace fs = std::filesystem;
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    // An account of this test process alone, so that parallel runs never meet.
    const uid_t account = 100000 + static_cast<uid_t>(::getpid());
    const fs::path folder = "/tmp/tamsa-update-" + std::to_string(account);
    const fs::path elsewhere = folder.string() + "-elsewhere";
    const auto owned = [&](const fs::path& path, uid_t owner, fs::perms rights) {
        fs::create_directory(path);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        fs::permissions(path, rights);
    };
    const struct {
        const char* what;
        std::function<void()> plant;
        result expected;
    } cases[] = {
        {"nothing planted", [] {}, result::created},
        {"root's folder", [&] { owned(folder, 0, fs::perms::owner_all); }, result::other_account},
        {"its own folder, open to all", [&] { owned(folder, account, fs::perms::all); }, result::other_account},
        {"a link to its own folder",
         [&] {
             owned(elsewhere, account, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, folder);
         },
         result::other_account},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        c.plant();
        test_support::child_process taker;
        ASSERT_TRUE(taker.start(
            {PLATFORM_TEST_SLEEPER, "hold", platform::wide_to_utf8(unique_name("planted")), std::to_string(account)}));
        EXPECT_EQ(taker.read_line(10000), std::to_string(static_cast<int>(c.expected)));
        taker.kill_now();
        EXPECT_TRUE(taker.wait_for_exit(10000));
    }
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
}

}  // namespace
