// Test helper: child processes through posix_spawn, with a bounded wait.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

// Passed to posix_spawn so that the child gets the test process's environment.
extern char** environ;

namespace test_support {

// A child that is still running is killed and then reaped with a blocking wait, so it is not left
// as a zombie. The read end of the pipe is closed last.
child_process::~child_process() {
    if (pid_ > 0 && !ended_) {
        kill_now();
        reap(true);
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

// The child's stdout goes into a pipe that the parent reads. Its stderr goes to a truncated file
// when a path is given, and otherwise is inherited. argv[0] is used as a path with no PATH search.
// On failure this returns false and leaves pid_ untouched.
bool child_process::start(const std::vector<std::string>& argv, const std::string& stderr_path,
                          const std::string& working_dir) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends out of the child; only the dup2 onto STDOUT_FILENO reaches it,
    // because dup2 clears close-on-exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (!stderr_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    std::vector<char*> args;
    // posix_spawn takes char* const*, so the caller's strings are borrowed in place. They must
    // live until posix_spawn returns.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        return false;
    }
    pid_ = pid;
    stdout_fd_ = pipe_fds[0];
    return true;
}

// The program becomes argv[0]: ("/bin/echo", {"hi"}) gives {"/bin/echo", "hi"}. stderr is
// inherited and the directory is unchanged.
bool child_process::start_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv);
}

// Returns the next line without its newline and keeps any surplus in pending_ for later calls. An
// unfinished last line stays buffered. Timeout, end of output and errors all return "", the same
// as an empty line.
std::string child_process::read_line(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // The time left is recomputed on each pass, so several reads still share one budget. For
        // example, with 100 ms given and 60 ms spent, poll waits 40 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stdout_fd_ < 0) return {};
        pollfd ready{stdout_fd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return {};
        char buffer[256];
        const ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Starts from whatever read_line buffered, so no bytes are lost. On timeout the text returned may
// be partial.
std::string child_process::read_all(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text;
    text.swap(pending_);
    while (stdout_fd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{stdout_fd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of output
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// With block false, WNOHANG returns 0 while the child runs, so the result is false. Once the child
// is reaped, ended_ makes later calls return true without calling waitpid again. exit_code_ is set
// only on a normal exit, and signal_ only on death by a signal.
bool child_process::reap(bool block) {
    if (pid_ <= 0) return false;
    if (ended_) return true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return false;
    ended_ = true;
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
    return true;
}

// Polls every 10 ms. A child that was already reaped returns true at once.
bool child_process::wait_for_exit(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Also reaps as a side effect, so a child found ended has its status recorded.
bool child_process::running() {
    return pid_ > 0 && !reap(false);
}

// Only sends SIGKILL; the status still has to be collected by reap, as the destructor does.
void child_process::kill_now() {
    if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
}

}  // namespace test_support
