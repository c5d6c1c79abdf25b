#include "download/delta_package.h"

#include <sodium.h>

#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/text_utils.h"
#include "core/update_task.h"
#include "download/delta/delta_file.h"
#include "download/md5.h"
#include "download/own_files.h"
#include "download/placed_packages.h"
#include "download/segment_downloader.h"
#include "platform/mapped_file.h"
#include "platform/message_queue.h"

namespace {

using file_ptr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Of the progress bar, the delta's download fills this many parts in ten and
// its apply the rest: the download is the slow part.
constexpr std::uint64_t DOWNLOAD_TENTHS = 9;

void not_used(const std::string& reason) {
    debug_log("[TamsaUpdate]: delta not used (%s); downloading the full package \n", reason.c_str());
}

std::string hex_prefix(const std::string& sha256) {
    return sha256.substr(0, 12);
}

// The digests of the result, taken while it is written, each by a watcher
// of its own (on threads of their own): MD5 for the answer, BLAKE2b-512 for
// the signature, SHA-256 for the list of placed packages.
class result_digests {
public:
    explicit result_digests(bool with_blake2b) : with_blake2b_(with_blake2b) {
        (void)crypto_hash_sha256_init(&sha256_);
        if (with_blake2b_) (void)crypto_generichash_init(&blake2b_, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
    // The watchers; on_md5 also sees each stretch after the MD5 digest took it.
    std::vector<delta::result_watcher> watchers(const delta::result_watcher& on_md5) {
        std::vector<delta::result_watcher> all;
        all.emplace_back([this, on_md5](std::span<const unsigned char> bytes) {
            md5_.update(bytes.data(), bytes.size());
            on_md5(bytes);
        });
        all.emplace_back([this](std::span<const unsigned char> bytes) {
            (void)crypto_hash_sha256_update(&sha256_, bytes.data(), bytes.size());
        });
        if (with_blake2b_) {
            all.emplace_back([this](std::span<const unsigned char> bytes) {
                (void)crypto_generichash_update(&blake2b_, bytes.data(), bytes.size());
            });
        }
        return all;
    }
    std::string md5_hex() { return md5_.hex_digest(); }
    std::string sha256_hex() {
        unsigned char digest[crypto_hash_sha256_BYTES];
        (void)crypto_hash_sha256_final(&sha256_, digest);
        char hex[sizeof digest * 2 + 1];
        (void)sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        return hex;
    }
    // The raw hash a release signature covers; empty when it was not taken.
    std::string blake2b() {
        if (!with_blake2b_) return {};
        std::string hash(crypto_generichash_BYTES_MAX, '\0');
        (void)crypto_generichash_final(&blake2b_, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
        return hash;
    }

private:
    bool with_blake2b_;
    md5 md5_;
    crypto_hash_sha256_state sha256_{};
    crypto_generichash_state blake2b_{};
};

// The SHA-256 of an open stream from its start, as lowercase hex.
std::string stream_sha256(std::FILE* file) {
    platform::mapped_file view;
    const std::optional<std::uint64_t> size = platform::file_size(file);
    if (!size || !view.map(file, *size, false)) return {};
    return delta::sha256_hex(view.bytes());
}

// The base: the package placed last (or one named by hand), opened only
// while it is a plain, single-link file of our own, and read through that
// descriptor alone. sha256 is what the list recorded for it (for a base
// named by hand, the digest it was offered with); whether it still holds
// that is checked beside the delta's download (check_base).
struct base_package {
    file_ptr file{nullptr, &std::fclose};
    platform::mapped_file view;
    std::string name;
    std::string sha256;
};

bool open_base(const std::string& named, const std::string& named_sha256, base_package& base, std::string& reason) {
    std::optional<placed_package> last;
    if (!named.empty()) {
        last = placed_package{named, {}};
    } else {
        last = last_placed_package();
    }
    if (!last) {
        reason = "no base";
        return false;
    }
    base.name = last->name;
    const std::string path = named.empty() ? module_dir() + last->name : named;
    if (platform::kind_of_path(path) == platform::path_kind::none) {
        reason = "base " + last->name + " is gone";
        return false;
    }
    std::string error;
    base.file.reset(platform::open_own_file(path, &error));
    if (base.file == nullptr) {
        reason = "base " + last->name + " is not ours: " + error;
        return false;
    }
    const std::optional<std::uint64_t> size = platform::file_size(base.file.get());
    if (!size || !base.view.map(base.file.get(), *size, false, &error)) {
        reason = "base " + last->name + " cannot be read: " + error;
        return false;
    }
    base.sha256 = named.empty() ? last->sha256 : named_sha256;
    return true;
}

// The base's digest taken now, through the descriptor held on it, on a
// thread of its own while the delta downloads (inline where no thread can
// be started); same() waits for it.
class base_check {
public:
    explicit base_check(const base_package& base) : base_(base) {
        try {
            thread_ = std::jthread([this] { digest_ = delta::sha256_hex(base_.view.bytes()); });
        } catch (const std::system_error&) {
            digest_ = delta::sha256_hex(base_.view.bytes());
        }
    }
    bool same() {
        if (thread_.joinable()) thread_.join();
        return digest_ == base_.sha256;
    }

private:
    const base_package& base_;
    std::string digest_;
    std::jthread thread_;
};

// The delta fetched by the engine as a package is: four ranges, resumable,
// bounded; room counted for the package too, and a share of the bar left
// for the apply. Its stream, or null with the reason (the engine gone
// either way, so that nothing holds the file).
std::FILE* fetch_delta(update_task& task, const package_delta& chosen, const std::string& delta_path,
                       net::transfer_bounds limits, std::string& reason) {
    segment_downloader engine(chosen.url, chosen.url, delta_path, task.progress_window,
                              download_flags{&task.progress_paused, &g_update_cancelled}, limits);
    engine.need_room_for(chosen.target_size);
    engine.leave_progress_for(std::max<std::uint64_t>(chosen.size / DOWNLOAD_TENTHS, 1));
    engine.verification_follows();  // its SHA-256 decides
    if (!engine.download()) {
        reason = std::string("delta download ") + outcome_name(engine.outcome());
        return nullptr;
    }
    std::FILE* file = engine.take_package_file();
    if (file == nullptr || engine.total_size() != chosen.size) {
        if (file != nullptr) (void)std::fclose(file);
        reason = "delta size wrong";
        return nullptr;
    }
    return file;
}

}  // namespace

delta_outcome fetch_by_delta(update_task& task, signature_check& check, const std::string& download_path,
                             net::transfer_bounds limits, platform::held_file& package) {
    if (task.package_deltas.empty()) return {};
    base_package base;
    std::string reason;
    // A base named by hand is offered with its digest as the delta's "from".
    if (!open_base(task.delta_base, task.package_deltas.front().from, base, reason)) {
        not_used(reason);
        return {};
    }
    const package_delta* chosen = nullptr;
    for (const package_delta& offered : task.package_deltas) {
        if (offered.from == base.sha256) chosen = &offered;
    }
    if (chosen == nullptr) {
        not_used("no delta from base " + hex_prefix(base.sha256));
        return {};
    }
    if (!delta::fits_address_space(base.view.bytes().size(), chosen->target_size)) {
        not_used("base and package do not fit the address space");
        return {};
    }
    base_check check_base(base);

    // The delta arrives as the package does: four ranges, resumable, bounded.
    const std::string delta_path = download_path + ".delta";
    // Closed before it goes: an open file cannot be deleted on every system.
    file_ptr delta_file(nullptr, &std::fclose);
    const auto drop_delta = [&] {
        delta_file.reset();
        (void)platform::delete_file(delta_path);
    };
    reason.clear();
    delta_file.reset(fetch_delta(task, *chosen, delta_path, limits, reason));
    if (delta_file == nullptr) {
        not_used(reason);
        drop_delta();
        return {};
    }
    if (!check_base.same()) {
        not_used("base " + base.name + " changed since it was placed");
        drop_delta();
        return {};
    }
    if (stream_sha256(delta_file.get()) != chosen->sha256) {
        not_used("delta digest wrong");
        drop_delta();
        return {};
    }
    (void)std::fseek(delta_file.get(), 0, SEEK_SET);

    std::FILE* made = create_download_file(download_path, "the package");
    if (made == nullptr) {
        not_used("the package file cannot be made");
        drop_delta();
        return {};
    }
    file_ptr package_file(made, &std::fclose);
    result_digests digests(check.required);
    // The bar goes on from where the delta's download left it.
    const std::uint64_t downloaded = chosen->size;
    const std::uint64_t apply_share = std::max<std::uint64_t>(chosen->size / DOWNLOAD_TENTHS, 1);
    std::uint64_t written = 0;
    std::uint32_t posted = 0;
    const auto watch = [&](std::span<const unsigned char> bytes) {
        written += bytes.size();
        const progress_values values =
            scale_progress(downloaded + apply_share, downloaded + written * apply_share / chosen->target_size);
        const std::uint32_t step = progress_step(values.total, values.done);
        if (step != posted && !task.progress_paused.load()) {
            posted = step;
            (void)platform::post_message(task.progress_window, WM_DOWNLOAD_PROGRESS, values.total, values.done);
        }
    };
    const delta::apply_result applied =
        delta::apply_delta_file(base.view.bytes(), delta_file.get(), package_file.get(), chosen->target_size,
                                digests.watchers(watch), &g_update_cancelled);
    delta_file.reset();
    drop_delta();
    const auto drop_package = [&] {
        package.release();
        (void)platform::delete_file(download_path);
    };
    if (!applied.ok()) {
        package_file.reset();
        drop_package();
        if (applied.error != delta::apply_error::stopped) {
            not_used(std::string("apply: ") + delta::apply_error_name(applied.error) +
                     (applied.detail.empty() ? "" : ", " + applied.detail));
        }
        return {};
    }
    if (!package.hold(package_file.release(), download_path)) {
        not_used("the package file is no longer our own");
        drop_package();
        return {};
    }
    if (!package_digest_matches(task.package_md5, digests.md5_hex())) {
        not_used("result digest wrong");
        drop_package();
        return {};
    }
    if (!package_signature_accepted(task, check, package.read_path(), digests.blake2b())) {
        not_used("signature refused for the result");
        drop_package();
        return {};
    }
    debug_log("[TamsaUpdate]: delta from %s: %llu of %llu bytes \n", hex_prefix(base.sha256).c_str(),
              static_cast<unsigned long long>(chosen->size), static_cast<unsigned long long>(chosen->target_size));
    return {true, digests.sha256_hex(), chosen->size};
}
