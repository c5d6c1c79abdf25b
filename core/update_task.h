// The record of one update run, shared by the update check, the download
// worker, both windows and process control, and the messages by which the
// worker talks to the progress window. The operations on the record live in
// their own rooms: GetFileHash in update_check/update_query.h;
// start_download, download_package, verify_package_md5 and
// download_thread_proc in download/package_download.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/launch_parameters.h"
#include "core/update_messages.h"
#include "core/version_order.h"
#include "platform/files.h"
#include "platform/types.h"

enum package_state_value : std::int32_t {
    package_none = 0,
    package_failed = 1,
    package_ready = 3,
};

// Set once, by the progress window, when the user confirms stopping.
extern std::atomic<bool> g_update_cancelled;

// A patch that turns an earlier release (the base, named by its SHA-256)
// into the chosen package: fetched from url, size bytes with the SHA-256
// sha256, giving target_size bytes that are then checked as the package.
struct package_delta {
    std::string from;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t target_size = 0;
};

class update_task {
public:
    // An empty record, for a run whose parameters are filled in by hand.
    update_task() = default;
    // Copies the launch parameters (the application object is one). The caller
    // removes the leftovers of earlier runs before it asks the update service.
    explicit update_task(const launch_parameters& app);
    update_task(const update_task&) = delete;
    update_task& operator=(const update_task&) = delete;
    // Waits for a worker that is still running: it holds a pointer to this
    // record, so the record must outlive it.
    ~update_task();

    // The product's name as the update query sends it: UTF-8, percent-encoded.
    std::string query_product() const;

    // Chooses, once per run, whether releases must be signed and with it the
    // version order of the run (version_policy::of_build).
    void use_release_keys(bool keyed);
    // The user declines or abandons the update: a product below min_version
    // (in the run's version order) is closed, any other brought to the front.
    void decline_update();
    // Asks the product to quit, waits up to 2000 ms, then terminates it.
    void close_product();

    std::string exe_name;
    std::string channel;
    std::string page_url;
    std::string package_md5;
    std::string product;
    std::string version;
    std::string min_version;
    std::uint32_t quit_message_id = 0;
    platform::window_handle product_window = 0;
    std::string package_url;
    // Set once before the update check by use_release_keys. In a program
    // built with release keys the decision reads the signature strictly, and
    // every version comparison of the run (the offer, min_ver, declining, the
    // signature) uses versions, the dotted-number order.
    bool signed_releases = false;
    version_policy versions;
    // The answer's version and the chosen package's minisign signature (the
    // whole .minisig text, empty when none came); checked only by a program
    // built with release keys.
    std::string package_version;
    std::string package_signature;
    // Patches to the chosen package from earlier releases the answer offers;
    // one whose base is on this machine is tried before the full package.
    std::vector<package_delta> package_deltas;
    // A base named by hand (package_fetch --base) instead of the package
    // placed last; empty in the updater.
    std::string delta_base;
    std::string package_path;
    // The verified package, held by the worker from its check until the run
    // sequence has started it; nothing is held while no package is ready.
    platform::held_file package_file;
    platform::window_handle progress_window = 0;
    std::atomic<std::int32_t> package_state{package_none};
    std::atomic<bool> progress_paused{false};
    // The one worker; not joinable when none was started. It is joined
    // before another starts and before the record goes away.
    std::thread worker_thread;
    // Set while a worker runs its attempt; the worker clears it as its last step.
    std::atomic<bool> worker_busy{false};
};
