// Tests of the updater's own files in a folder others may write: exclusive
// creation, the checked reopen, reading through our own stream, free space,
// and the held file that is placed and started through what was checked.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

namespace {

constexpr uid_t NOBODY = 65534;

// Reads from the stream's current position until fread returns 0, in 4096-byte chunks, and never
// rewinds, so a caller reading a stream a second time must seek back first, as the truncation
// check does.
std::string read_stream(std::FILE* file) {
    std::string content;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    return content;
}

// Polls up to 500 times, 10 ms apart (about 5 s), and returns true as soon as the file reads
// non-empty; a missing file and an empty file both count as not there yet.
bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (!read_file(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// What someone else may have left at the name before the updater makes its file.
struct in_the_way {
    const char* what;
    // Plants it at path; victim is a file outside that a link may name.
    std::function<void(const std::string& path, const std::string& victim)> plant;
    // True where plant hands the file to the NOBODY account with chown; the loops skip such cases
    // unless the effective uid is 0.
    bool needs_root;
};

// Each test plants every object in a fresh temp_dir. The dangling link names victim + ".new", so a
// call that followed it would create that name, which each test checks never exists.
const in_the_way PLANTED[] = {
    {"a link to a file of the system",
     [](const std::string& path, const std::string& victim) { fs::create_symlink(victim, path); }, false},
    {"a dangling link",
     [](const std::string& path, const std::string& victim) { fs::create_symlink(victim + ".new", path); }, false},
    {"a file someone else made, open to all",
     [](const std::string& path, const std::string&) {
         write_file(path, "theirs");
         // An ASSERT inside this void lambda returns only from the lambda on failure; the test
         // itself carries on with whatever was planted.
         ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
         ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
     },
     true},
    {"a second link of the system's file",
     [](const std::string& path, const std::string& victim) { fs::create_hard_link(victim, path); }, false},
    {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, false},
};

// create_new_file must refuse every planted object with exactly "the name is taken" and leave the
// victim's content unchanged, so it neither follows a link nor writes through a second hard link
// or a FIFO.
TEST(own_files, create_new_file_never_takes_a_name_that_is_in_use) {
    for (const in_the_way& c : PLANTED) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;
        temp_dir dir;
        const std::string victim = dir.file("victim");
        write_file(victim, "root only");
        const std::string path = dir.file("TamsaUpdate.download_setup.sh");
        c.plant(path, victim);
        std::string error;
        std::FILE* file = platform::create_new_file(path, &error);
        EXPECT_EQ(file, nullptr);
        // Closing only a stream that did come back keeps the loop from leaking one when the EXPECT
        // above has already failed.
        if (file != nullptr) (void)std::fclose(file);
        EXPECT_EQ(error, "the name is taken");
        EXPECT_EQ(read_file(victim), "root only");
        EXPECT_FALSE(fs::exists(victim + ".new"));
    }
}

// Unlike create_new_file, create_fresh_file must succeed over every planted object. lstat does not
// follow links, so S_ISREG, one link, this account as owner and no group or other bits together
// show a new file of its own stands at the name.
TEST(own_files, create_fresh_file_removes_what_is_in_the_way_and_makes_a_file_of_its_own) {
    for (const in_the_way& c : PLANTED) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;
        temp_dir dir;
        const std::string victim = dir.file("victim");
        write_file(victim, "root only");
        const std::string path = dir.file("TamsaUpdate.download_setup.sh-0");
        c.plant(path, victim);
        std::string error;
        std::FILE* file = platform::create_fresh_file(path, &error);
        ASSERT_NE(file, nullptr) << error;
        ASSERT_GE(std::fputs("package bytes", file), 0);
        (void)std::fclose(file);
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // A link count of 1 shows the hard-link case was replaced by a new file instead of being
        // written through, which the victim check below confirms.
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 077, 0u) << "no other account may read or write it";
        EXPECT_EQ(read_file(path), "package bytes");
        EXPECT_EQ(read_file(victim), "root only");
        EXPECT_FALSE(fs::exists(victim + ".new"));
    }
    // A directory at the name is not removed: creation returns null and the folder is still there.
    temp_dir dir;
    fs::create_directory(dir.file("folder"));
    std::string error;
    EXPECT_EQ(platform::create_fresh_file(dir.file("folder"), &error), nullptr);
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
}

TEST(own_files, open_own_file_takes_only_a_plain_single_link_file_of_this_account) {
    struct reopen_case {
        const char* what;
        std::function<void(const std::string& path, const std::string& own)> make;
        bool accepted;
        bool needs_root;
    };
    // Only the first case is accepted. For each refused one the error text must be non-empty and
    // own must still read "held", so no link was followed or truncated. A read-only open of a FIFO
    // waits for a writer, hence "must not hang".
    const reopen_case cases[] = {
        {"our own part file", [](const std::string& path, const std::string&) { write_file(path, "held"); }, true,
         false},
        {"a link to our own file",
         [](const std::string& path, const std::string& own) { fs::create_symlink(own, path); }, false, false},
        {"a second link of our own file",
         [](const std::string& path, const std::string& own) { fs::create_hard_link(own, path); }, false, false},
        {"a file of another account",
         [](const std::string& path, const std::string&) {
             write_file(path, "held");
             ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
         },
         false, true},
        {"a FIFO (must not hang)",
         [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false, false},
        {"a folder", [](const std::string& path, const std::string&) { fs::create_directory(path); }, false, false},
    };
    for (const reopen_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;
        temp_dir dir;
        const std::string own = dir.file("own");
        write_file(own, "held");
        const std::string path = dir.file("part-1");
        c.make(path, own);
        std::string error;
        std::FILE* file = platform::open_own_file(path, &error);
        EXPECT_EQ(file != nullptr, c.accepted) << error;
        if (file != nullptr) {
            EXPECT_EQ(read_stream(file), "held");
            (void)std::fclose(file);
        } else {
            EXPECT_FALSE(error.empty());
        }
        EXPECT_EQ(read_file(own), "held");
    }
}

// The digest reads what the writer wrote, even when the name now names another file.
TEST(own_files, reopen_for_reading_reads_the_writers_file_not_its_name) {
    // The name is moved away and refilled with "theirs" before the reader is made, yet the reader
    // must yield "ours", so reopen_for_reading reaches the writer's open file and not whatever the
    // path names now.
    temp_dir dir;
    const std::string path = dir.file("part-0");
    std::FILE* writer = platform::create_new_file(path);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(std::fwrite("ours", 1, 4, writer), 4u);
    fs::rename(path, dir.file("moved away"));
    write_file(path, "theirs");
    std::FILE* reader = platform::reopen_for_reading(writer);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(read_stream(reader), "ours");
    // Truncated in place, both streams see the same, emptied file.
    EXPECT_TRUE(platform::truncate_file(writer));
    ASSERT_EQ(std::fwrite("new", 1, 3, writer), 3u);
    ASSERT_EQ(std::fseek(reader, 0, SEEK_SET), 0);
    EXPECT_EQ(read_stream(reader), "new");
    (void)std::fclose(reader);
    (void)std::fclose(writer);
    EXPECT_EQ(read_file(path), "theirs");
}

// override_free_space(1234) makes free_space return exactly 1234 for the directory, and passing
// nullopt turns the override off again, which the last check confirms.
TEST(own_files, free_space_is_the_file_systems_unless_overridden) {
    temp_dir dir;
    const std::optional<std::uint64_t> real = platform::free_space(dir.dir());
    ASSERT_TRUE(real.has_value());
    EXPECT_GT(*real, 0u);
    platform::override_free_space(1234);
    EXPECT_EQ(platform::free_space(dir.dir()), std::optional<std::uint64_t>(1234));
    platform::override_free_space(std::nullopt);
    EXPECT_TRUE(platform::free_space(dir.dir()).has_value());
}

// The installer writes "publisher " and its own path into the file MARKER names, while the other
// script writes a different word, so the marker's first word shows which one ran.
const char INSTALLER[] = "#!/bin/sh\necho \"publisher $0\" > \"$MARKER\"\n";
const char ATTACKER[] = "#!/bin/sh\necho attacker > \"$MARKER\"\n";

// Creates the file exclusively, writes body and hands the still-open stream to hold; if creation
// fails it returns a default held_file, which callers reject through valid().
platform::held_file held_script(const std::string& path, const char* body) {
    std::FILE* file = platform::create_new_file(path);
    EXPECT_NE(file, nullptr);
    platform::held_file held;
    if (file == nullptr) return held;
    EXPECT_GE(std::fputs(body, file), 0);
    EXPECT_TRUE(held.hold(file, path));
    return held;
}

// Whatever is done to the names between the check and the start, the held
// file is what runs, and nothing else is put in the package's place.
TEST(held_file, starts_and_places_only_the_file_it_holds) {
    struct swap_case {
        const char* what;
        bool swap_before_place;
        bool swap_after_place;
        bool placed;
    };
    // A swap before place_at must make it return false and leave nothing at the package name; a
    // swap after placing must still start the publisher's script.
    const swap_case cases[] = {
        {"nobody interferes", false, false, true},
        {"the download name is swapped before the move", true, false, false},
        {"the package name is swapped after the move", false, true, true},
    };
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string download = dir.file("TamsaUpdate.download_setup.sh");
        const std::string package = dir.file("setup.sh");
        const std::string marker = dir.file("marker");
        ::setenv("MARKER", marker.c_str(), 1);
        platform::held_file held = held_script(download, INSTALLER);
        ASSERT_TRUE(held.valid());
        EXPECT_EQ(read_file(held.read_path()), INSTALLER);
        // Moves the current file to "elsewhere" and puts a new script under the same name;
        // fs::perms::all gives it mode 0777, so it is executable and writable by anyone.
        const auto swap = [&](const std::string& name) {
            fs::rename(name, dir.file("elsewhere"));
            write_file(name, ATTACKER);
            fs::permissions(name, fs::perms::all);
        };
        if (c.swap_before_place) swap(download);
        EXPECT_EQ(held.place_at(package), c.placed);
        if (!c.placed) {
            EXPECT_FALSE(fs::exists(package)) << "the file that took our name is not put in place";
            continue;
        }
        EXPECT_EQ(read_file(package), INSTALLER);
        if (c.swap_after_place) swap(package);
        // A start result above 32 is treated as a successful start here and one at or below 32 as
        // a refusal, the same threshold used in the later tests.
        EXPECT_GT(held.start("", dir.dir()), 32);
        ASSERT_TRUE(wait_for_file(marker));
        EXPECT_EQ(read_file(marker).rfind("publisher ", 0), 0u) << read_file(marker);
    }
    ::unsetenv("MARKER");
}

// A file that is no longer ours alone (a second link appeared) is not started.
TEST(held_file, refuses_to_start_a_file_with_a_second_link) {
    temp_dir dir;
    const std::string path = dir.file("setup.sh");
    const std::string marker = dir.file("marker");
    ::setenv("MARKER", marker.c_str(), 1);
    platform::held_file held = held_script(path, INSTALLER);
    ASSERT_TRUE(held.valid());
    // The second hard link, made after hold, raises the link count to 2; start must then refuse,
    // and 200 ms later no marker may exist.
    fs::create_hard_link(path, dir.file("second"));
    EXPECT_LE(held.start("", dir.dir()), 32);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker));
    ::unsetenv("MARKER");
}

// A stand-in for the desktop's opener on PATH: it keeps a copy of what the
// name it is given reads, and that name, each in a file of its own.
class recording_opener {
public:
    // Puts a script named xdg-open first on PATH. It copies the file it is given to a .part name
    // and then renames that to content_, so content_ appears only once complete; name_ gets the
    // argument. The destructor restores PATH, and copying is deleted so PATH is restored only
    // once.
    recording_opener() {
        content_ = dir_.file("opened");
        name_ = dir_.file("opened_name");
        const std::string script =
            dir_.write("xdg-open", "#!/bin/sh\ncat \"$1\" > " + content_ + ".part\nprintf '%s' \"$1\" > " + name_ +
                                       "\nmv " + content_ + ".part " + content_ + "\n");
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
    }
    ~recording_opener() { ::setenv("PATH", saved_path_.c_str(), 1); }
    recording_opener(const recording_opener&) = delete;
    recording_opener& operator=(const recording_opener&) = delete;

    // What the opener read and the name it was given (waiting up to 5 s for
    // it), then forgets both for the next start.
    std::pair<std::string, std::string> take() {
        std::pair<std::string, std::string> got{"(not opened)", ""};
        // If the wait times out but the file exists (an empty copy) it is still read; otherwise
        // "(not opened)" makes the content check fail visibly. Removing both files lets the next
        // round see only its own start's output.
        if (wait_for_file(content_) || fs::exists(content_)) got = {read_file(content_), read_file(name_)};
        std::error_code error;
        fs::remove(content_, error);
        fs::remove(name_, error);
        return got;
    }

private:
    temp_dir dir_;
    std::string content_;
    std::string name_;
    std::string saved_path_;
};

// Another account that can write the program's folder keeps exchanging the
// held document's name with a file of its own (renameat2 RENAME_EXCHANGE)
// while the document is started: the opener must only ever read the
// publisher's bytes, from a place outside that folder.
TEST(held_file, a_document_started_while_its_name_is_exchanged_opens_only_the_held_bytes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs as root only: it needs a second account (nobody) and the rights to give up to it";
    }
    constexpr int ROUNDS = 20;
    const std::string document = "%PDF-1.4 the publisher's manual\n" + std::string(30000, 'p');
    temp_dir dir;
    // Mode 0777 without the sticky bit lets the NOBODY account rename entries it does not own in
    // this folder, which the exchanges need.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // anybody may write, no sticky bit
    const std::string path = dir.file("manual.pdf");
    const std::string theirs = dir.file("theirs.pdf");
    std::FILE* file = platform::create_new_file(path);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(document.data(), 1, document.size(), file), document.size());
    platform::held_file held;
    ASSERT_TRUE(held.hold(file, path));
    recording_opener opener;

    const pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        // Supplementary groups and the gid are dropped before the uid because after setuid the
        // child could no longer change them; exit codes 3, 4 and 5 tell the parent which step
        // failed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(3);
        const int own = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (own < 0 || ::write(own, "attacker", 8) != 8) ::_exit(4);
        ::close(own);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Exchanges now back to back, now a few milliseconds apart, so that
        // the names hold still long enough for a check to pass at times.
        for (unsigned turn = 1; std::chrono::steady_clock::now() < deadline; ++turn) {
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE) != 0) ::_exit(5);
            // Every third turn exchanges without pausing; the others sleep (turn × 7919) mod 3000
            // µs, e.g. turn 1 sleeps 1919 µs and turn 2 sleeps 838 µs.
            if (turn % 3 != 0) ::usleep(static_cast<useconds_t>((turn * 7919u) % 3000u));
        }
        ::_exit(0);
    }
    // The attacker's file is in place and the exchanges have begun.
    for (int i = 0; i < 500 && !fs::exists(theirs); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    int opened = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A refused start is only counted as missing; the final check requires all ROUNDS rounds
        // to start.
        if (held.start("", dir.dir()) <= 32) continue;
        ++opened;
        const auto [content, name] = opener.take();
        EXPECT_TRUE(content == document) << "the opener read " << content.substr(0, 40);
        // A name under the shared folder fails the round; otherwise its parent must be a directory
        // owned by this account with no group or other bits, and it is removed so rounds do not
        // pile up copies.
        if (name.rfind(dir.dir(), 0) == 0) {
            ADD_FAILURE() << "handed the name in the shared folder: " << name;
            continue;
        }
        // The private copy's folder: this account's alone.
        struct stat info {};
        const std::string folder = fs::path(name).parent_path().string();
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0);
        std::error_code error;
        fs::remove_all(folder, error);
    }
    int status = 0;
    // WNOHANG tells whether the child was still exchanging; if it had already exited, that call
    // reaped it and the test fails, otherwise it is killed and then reaped by the blocking wait.
    const bool still_attacking = ::waitpid(attacker, &status, WNOHANG) == 0;
    ::kill(attacker, SIGKILL);
    if (still_attacking) (void)::waitpid(attacker, &status, 0);
    EXPECT_TRUE(still_attacking) << "the attacker stopped early, status " << status;
    EXPECT_EQ(opened, ROUNDS) << "the held document was not started every time";
}

}  // namespace
