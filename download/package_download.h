// The package download job: the local package path and one attempt of
// download and digest check on behalf of an update task.
#pragma once

#include <cstdint>
#include <string>

#include "download/release_signature.h"
#include "download/segment_downloader.h"
#include "platform/types.h"

class update_task;

// Starts a download attempt for task on a new worker thread, whose messages
// go to window; ignored (and logged) while the worker of an earlier attempt
// still runs.
void start_download(update_task& task, platform::window_handle window);
// The worker thread's procedure: runs one attempt, stores package_state and
// posts WM_DOWNLOAD_DONE (not after a stop); 1 for a null task.
std::uint32_t download_thread_proc(update_task* task);
// The worker's job: derives package_path from package_url, downloads and
// verifies; true when the package is ready.
bool download_package(update_task& task);
// Compares the digest of the file at task.package_path with package_md5;
// true when they match or no digest was announced.
bool verify_package_md5(update_task& task);

// The percent-encoded form of a package address (narrow, ANSI code page).
std::string encoded_package_url(const std::string& package_url);
// module_dir() followed by the last path component of the encoded address
// (platform::last_path_component), so that the package always lands beside
// the program.
std::string package_path_for(const std::string& package_url);

// The start of the names of our own download files beside the program: the
// package while it arrives and its part files. The cleanup at start removes
// what a killed run left of them.
inline constexpr char DOWNLOAD_MARK[] = "TamsaUpdate.download_";
// Where the package of that path arrives before it is put in place.
std::string download_path_for(const std::string& package_path);

// One attempt: the segmented download of encoded_url under our own name,
// then the digest check against task.package_md5, then the package is put
// at task.package_path (over a regular file of that name, never over the
// updater's or the product's own files, a link or a folder) and held in
// task.package_file until it has been started.
// An attempt that finds the file changed under it starts again, a few times.
// Progress goes to task.progress_window. True when the package is complete,
// verified and in place.
// True for a name the package must never take, ignoring case as Windows
// does: the updater's own files (its program, update.ini, any
// "TamsaUpdate." name) and the product's program exe_name.
bool is_own_file_name(const std::string& name, const std::string& exe_name);

// The digest check: true when expected_md5 is empty or equals local_md5
// ignoring case; a mismatch is logged with both digests.
bool package_digest_matches(const std::string& expected_md5, const std::string& local_md5);

// The release keys one attempt checks signatures against, whether the
// legacy form counts, and the outcome. With no keys required no signature
// is checked and verdict stays empty.
struct signature_check {
    std::vector<release_key> keys;
    bool required = false;
    legacy_signatures legacy = legacy_signatures::refused;
    // False when no product runs (a package tried by hand): the signature's
    // rule that a release must be newer than the running one then has
    // nothing to compare with and is not applied.
    bool product_running = true;
    signature_verdict verdict;
};
// The check of the program's own build: its compiled keys, required when it
// was built with any.
signature_check compiled_signature_check();

// The release signature of the downloaded file at path (prehash: its
// BLAKE2b-512 taken on the way, or empty), when check requires keys; the
// verdict is kept in check and a refusal is logged. A refused file is deleted
// by the caller: an unsigned package is never left where it could be started.
bool package_signature_accepted(update_task& task, signature_check& check, const std::string& path,
                                const std::string& prehash);

// check: the keys to check the package's signature against (nullptr: the
// compiled ones). When keys are required, a package is ready only when
// task.package_signature verifies under one of them for the task's claim
// (release_claim_of); otherwise it is deleted and the reason logged.
// timings, when given, receives where the last try's time went.
bool fetch_package(update_task& task, const std::string& encoded_url, net::transfer_bounds limits = {},
                   signature_check* check = nullptr, download_timings* timings = nullptr);
