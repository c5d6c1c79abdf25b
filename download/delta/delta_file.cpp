#include "download/delta/delta_file.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/mapped_file.h"

namespace delta {
namespace {

// A 32-bit program's mappings of the base and the result together stay
// within this, leaving the rest of its address space to everything else.
constexpr std::uint64_t MAX_MAPPED_32 = 1024ull * 1024 * 1024;

// The watchers of a result, each on a thread of its own, reading the result
// in place up to where the decoder has written it. Where no thread can be
// started a watcher runs on the caller's thread, right after each stretch.
class followers {
public:
    followers(std::span<const unsigned char> result, const std::vector<result_watcher>& watchers) : result_(result) {
        for (const result_watcher& watcher : watchers) {
            try {
                threads_.emplace_back([this, &watcher] { follow(watcher); });
            } catch (const std::system_error&) {
                inline_.push_back(&watcher);
            }
        }
    }
    ~followers() { finish(); }
    followers(const followers&) = delete;
    followers& operator=(const followers&) = delete;

    // The result is written up to written bytes.
    void advance(std::size_t written) {
        for (const result_watcher* watcher : inline_) {
            (*watcher)(result_.subspan(inline_done_, written - inline_done_));
        }
        inline_done_ = written;
        {
            std::lock_guard<std::mutex> guard(lock_);
            written_ = written;
        }
        more_.notify_all();
    }
    // Waits until every watcher has seen all that was written.
    void finish() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ended_ = true;
        }
        more_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    // Stretches of at most this many bytes, so that a watcher keeps close behind.
    static constexpr std::size_t STRETCH = 1 << 20;

    void follow(const result_watcher& watcher) {
        std::size_t seen = 0;
        for (;;) {
            std::size_t written = 0;
            {
                std::unique_lock<std::mutex> guard(lock_);
                more_.wait(guard, [&] { return written_ > seen || ended_; });
                written = written_;
                if (written == seen && ended_) return;
            }
            while (seen < written) {
                const std::size_t count = std::min(STRETCH, written - seen);
                watcher(result_.subspan(seen, count));
                seen += count;
            }
        }
    }

    std::span<const unsigned char> result_;
    std::vector<std::thread> threads_;
    std::vector<const result_watcher*> inline_;
    std::size_t inline_done_ = 0;
    std::mutex lock_;
    std::condition_variable more_;
    std::size_t written_ = 0;
    bool ended_ = false;
};

}  // namespace

bool fits_address_space(std::uint64_t base_size, std::uint64_t target_size) {
    if (sizeof(void*) > 4) return true;
    return base_size <= MAX_MAPPED_32 && target_size <= MAX_MAPPED_32 - base_size;
}

std::string sha256_hex(std::span<const unsigned char> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    (void)crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(sizeof digest * 2);
    for (const unsigned char byte : digest) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    return text;
}

apply_result apply_delta_file(std::span<const unsigned char> base, std::FILE* delta, std::FILE* package,
                              std::uint64_t target_size, const std::vector<result_watcher>& watchers,
                              const std::atomic<bool>* stop) {
    if (!fits_address_space(base.size(), target_size)) return {apply_error::no_address_space, 0, {}};
    if (delta == nullptr || package == nullptr) return {apply_error::cannot_write, 0, "no file"};
    apply_result result;
    {
        platform::mapped_file target;
        std::string why;
        if (!platform::resize_file(package, target_size)) {
            result = {apply_error::cannot_write, 0, "the package file could not be sized"};
        } else if (!target.map(package, target_size, true, &why)) {
            result = {apply_error::cannot_write, 0, "the package file could not be mapped: " + why};
        } else {
            const auto read = [delta](std::span<unsigned char> buffer) -> std::ptrdiff_t {
                const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), delta);
                if (got == 0 && std::ferror(delta) != 0) return -1;
                return static_cast<std::ptrdiff_t>(got);
            };
            followers watching(target.bytes(), watchers);
            std::size_t written = 0;
            result = apply_patch(
                base, read, target.writable_bytes(),
                [&](std::span<const unsigned char> stretch) { watching.advance(written += stretch.size()); }, stop);
            watching.finish();  // before the mapping goes
        }
    }  // unmapped here: a mapped file cannot be cut on every system
    if (!result.ok()) (void)platform::resize_file(package, 0);
    return result;
}

}  // namespace delta
