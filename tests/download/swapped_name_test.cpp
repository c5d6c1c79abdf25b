// The attack as another account on a name the download has already made:
// while the package arrives, the account "nobody" moves the updater's
// download file away in a folder anybody may write and puts a FIFO or a
// link to a file only root may write (plain, or a page that reads as a web
// page through the link) in its place. The attempt must end on its own (a FIFO opened by name would
// block it for good), and no file outside the folder may change or appear.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "download/package_download.h"
#include "download_test_support.h"
#include "platform/files.h"
#include "platform/text_rules.h"

namespace {

using namespace download_test;
namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;
constexpr int ROUNDS = 20;
// What the host sends: a login page, under a label that does not say so,
// so that only the package's first bytes tell.
const std::string PAGE = "<!DOCTYPE html><html><body>sign in to continue</body></html>\n" + std::string(4000, ' ');

// The attacker, as nobody: for each line "<what> <path>" from commands it
// moves path away and puts what in its place (f: a FIFO; any other letter:
// a link to the rest of the line after the path's end marker '|'), then
// answers one byte: 1 done, 0 failed.
[[noreturn]] void attacker(int commands, int answers) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(3);
    std::string line;
    char c = 0;
    while (::read(commands, &c, 1) == 1) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        const char what = line[0];
        const std::size_t bar = line.find('|');
        const std::string path = line.substr(2, bar - 2);
        const std::string link_target = bar == std::string::npos ? std::string() : line.substr(bar + 1);
        line.clear();
        bool done = ::rename(path.c_str(), (path + ".moved").c_str()) == 0;
        done = done &&
               (what == 'f' ? ::mkfifo(path.c_str(), 0666) == 0 : ::symlink(link_target.c_str(), path.c_str()) == 0);
        const char answer = done ? '1' : '0';
        if (::write(answers, &answer, 1) != 1) break;
    }
    ::_exit(0);
}

// A package host on 127.0.0.1 that sends the page without a length. Before
// the body of the second request for a name (the first is the size probe),
// it has the attacker swap the download's name, and waits for that.
class swapping_host {
public:
    swapping_host(int commands, int answers) : commands_(commands), answers_(answers) {
        server_.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1].str();
            bool swap = false;
            {
                std::lock_guard<std::mutex> guard(lock_);
                swap = ++requests_[name] == 2;
            }
            if (swap) swapped_ = ask_for_swap();
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset < PAGE.size())
                                                     sink.write(PAGE.data() + offset, PAGE.size() - offset);
                                                 sink.done();
                                                 return true;
                                             });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~swapping_host() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    swapping_host(const swapping_host&) = delete;
    swapping_host& operator=(const swapping_host&) = delete;

    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name;
    }
    // The next swap: the attacker's command line, without its line feed.
    void arm(std::string command) {
        std::lock_guard<std::mutex> guard(lock_);
        command_ = std::move(command);
        swapped_ = false;
    }
    bool swapped() const { return swapped_.load(); }

private:
    bool ask_for_swap() {
        std::string command;
        {
            std::lock_guard<std::mutex> guard(lock_);
            command = command_ + "\n";
        }
        if (::write(commands_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return false;
        pollfd entry{answers_, POLLIN, 0};
        char answer = 0;
        return ::poll(&entry, 1, 10000) == 1 && ::read(answers_, &answer, 1) == 1 && answer == '1';
    }

    int commands_;
    int answers_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex lock_;
    std::map<std::string, int> requests_;
    std::string command_;
    std::atomic<bool> swapped_{false};
};

// Everything beside the program but the program itself.
void clear_folder() {
    const std::string program(platform::last_path_component<char>(platform::executable_path()));
    for (const auto& entry : fs::directory_iterator(module_dir())) {
        if (entry.path().filename() == program) continue;
        std::error_code error;
        fs::remove_all(entry.path(), error);
    }
}

TEST(swapped_download_name, a_fifo_or_a_link_never_blocks_the_job_nor_touches_another_file) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs as root only: it needs a second account (nobody) and the rights to give up to it";
    }
    cancel_flag_reset reset_stop;
    // The system's files live where nobody cannot write.
    temp_dir safe;
    ASSERT_EQ(::chmod(safe.path().c_str(), 0755), 0);
    // Root's own files: a plain one, and a page of a web server's (which
    // reads as a web page through the link).
    const std::string victim = safe.file("system_file");
    const std::string victim_page = safe.file("index.html");
    const std::string page_text = "<html><body>root's own page</body></html>\n";
    write_file(victim, "root only");
    write_file(victim_page, page_text);
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(victim_page.c_str(), 0600), 0);

    int commands[2];
    int answers[2];
    ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the test's ends stay open, so that the attacker sees the end of its commands.
        ::close(commands[1]);
        ::close(answers[0]);
        attacker(commands[0], answers[1]);
    }
    ::close(commands[0]);
    ::close(answers[1]);

    clear_folder();
    struct stat before {};
    ASSERT_EQ(::stat(module_dir().c_str(), &before), 0);
    ASSERT_EQ(::chmod(module_dir().c_str(), 0777), 0);
    swapping_host host(commands[1], answers[0]);

    struct swap_case {
        const char* name;
        char what;                // f: a FIFO; l: a link
        std::string link_target;  // for a link
        bool digest_follows;      // an MD5 is announced (the path of a build with keys too)
    };
    const swap_case cases[] = {
        {"link to root's file", 'l', victim, false},
        {"link to root's web page", 'l', victim_page, false},
        {"link to root's web page, digest follows", 'l', victim_page, true},
    };
    for (const auto& c : cases) {
        int swapped = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const std::string name = "doc_" + random_token() + ".pdf";
            const std::string download = download_path_for(module_dir() + name);
            host.arm(std::string(1, c.what) + " " + download + (c.what == 'f' ? "" : "|" + c.link_target));
            update_task task;
            task.package_path = module_dir() + name;
            if (c.digest_follows) task.package_md5 = md5_of(PAGE);
            net::transfer_bounds bounds;
            bounds.stall = std::chrono::milliseconds(5000);
            signature_check check;  // no keys: the build without keys
            std::packaged_task<bool()> job([&] { return fetch_package(task, host.url(name), bounds, &check); });
            std::future<bool> done = job.get_future();
            testing::internal::CaptureStderr();
            std::thread worker(std::move(job));
            // Far beyond what a page from 127.0.0.1 takes: only a job blocked for good gets here.
            bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            if (!ended) {
                g_update_cancelled = true;
                ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            }
            if (!ended) {
                // Releases an open blocked on the FIFO, so that the test can end.
                const int writer = ::open(download.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
            }
            worker.join();
            const std::string log = testing::internal::GetCapturedStderr();
            g_update_cancelled = false;
            swapped += host.swapped() ? 1 : 0;
            EXPECT_TRUE(ended) << "the job blocked on the name, even past a stop\n" << log;
            EXPECT_FALSE(done.get()) << "a web page was taken as the package";
            EXPECT_EQ(read_file(victim), "root only") << log;
            EXPECT_EQ(read_file(victim_page), page_text) << log;
            EXPECT_EQ(std::distance(fs::directory_iterator(safe.path()), fs::directory_iterator()), 2)
                << "a file was made beside root's";
            EXPECT_FALSE(fs::exists(fs::symlink_status(task.package_path)))
                << "something was put at the package's name";
            std::error_code error;
            fs::remove(download, error);
            fs::remove(download + ".moved", error);
            if (!ended || ::testing::Test::HasFailure()) break;  // one blocked or harmful round says it all
        }
        // Every round must have been attacked, or the test proves nothing.
        EXPECT_TRUE(::testing::Test::HasFailure() || swapped == ROUNDS) << c.name << ": swapped " << swapped;
        if (::testing::Test::HasFailure()) break;
    }
    ::close(commands[1]);  // the attacker reads its end and leaves
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the attacker could not become nobody";
    ::close(answers[0]);
    clear_folder();
    ASSERT_EQ(::chmod(module_dir().c_str(), before.st_mode & 07777), 0);
}

}  // namespace
