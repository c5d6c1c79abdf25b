// The segmented download engine: one file fetched as four byte ranges in
// parallel, each into a part file beside the program, then joined into the
// target file. A failed attempt leaves its part files to the next attempt at
// the same package, which asks only for the rest when the host proves that
// the file is unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/rate_watch.h"
#include "download/part_file_set.h"
#include "download/segment_pacing.h"
#include "download/segment_plan.h"
#include "download/stream_digest.h"
#include "net/transfer_bounds.h"
#include "platform/types.h"

struct segment_sink;
struct transfer_set;
struct resume_point;

// What the engine reads from the run that owns it, each optional: while
// paused is set no progress is posted; once cancelled is set every transfer
// stops at its next chunk.
struct download_flags {
    const std::atomic<bool>* paused = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
};

// How one attempt ended. While several things go wrong in one pass, the
// gravest is kept (the order below, from cancelled down): a stop outranks
// everything, a changed file or a web page outranks a host that ignores
// ranges, which outranks a stall or a broken set-up.
enum class attempt_outcome {
    running,         // not ended yet
    complete,        // the target holds the whole file
    incomplete,      // a segment ended short, with an error or a wrong status
    merge_failed,    // the parts could not be joined into the target
    setup_failed,    // the target, a part file or a transfer could not be set up
    stalled,         // a connection or the whole package stalled
    too_large,       // a package without a length outgrew the free space or the cap on a package
    ranges_refused,  // the host answered a range request with the whole file
    web_page,        // the host answered with a web page instead of the package
    file_changed,    // a range came from another version of the file
    cancelled,       // the user stopped the update
};
// The outcome's name for the log ("stalled", "web page", ...).
const char* outcome_name(attempt_outcome outcome);

// Where one attempt's time went, in seconds from the attempt's start: for
// tuning on each system (package_fetch --timings prints it). The transfers
// include the part writes; the join is the copy of the parts into the
// package; the digest tail is the wait for the digest after the join.
struct download_timings {
    double probe_s = 0;
    double transfers_s = 0;
    double part_writes_s = 0;
    std::uint64_t part_writes = 0;
    double join_s = 0;
    double digest_tail_s = 0;
    // The digest thread's time spent reading and hashing, not waiting.
    double digest_busy_s = 0;
    std::uint64_t progress_posts = 0;
};

class segment_downloader {
public:
    segment_downloader(const std::string& url, const std::string& probe_url, const std::string& target_path,
                       platform::window_handle window, download_flags flags, net::transfer_bounds limits = {});
    segment_downloader(const segment_downloader&) = delete;
    segment_downloader& operator=(const segment_downloader&) = delete;
    ~segment_downloader();

    // The whole attempt: validation, transfers, release, merge. True only
    // when the target holds the complete file.
    bool download();

    // Joins the part files in segment order into the target and deletes
    // them; the number of part names, 0 when the target cannot be opened.
    int merge_segments();

    const std::vector<std::string>& part_names() const { return parts_.names(); }
    std::uint64_t total_size() const { return total_size_; }
    // Bytes this attempt took over from the part files of an earlier one.
    std::uint64_t resumed_bytes() const { return resumed_bytes_; }
    // The MD5 text of the joined package, computed while its bytes arrived;
    // empty when it covers less than the whole package.
    const std::string& package_digest() const { return package_digest_; }
    // How the attempt ended; running before download().
    attempt_outcome outcome() const { return outcome_; }
    // Asks for the BLAKE2b-512 hash a release signature covers, taken beside
    // the MD5 digest; call before download.
    void take_signature_hash() { signature_hash_wanted_ = true; }
    // Says that the caller checks the package's digest or signature: an
    // answer labelled or shaped as a web page then does not fail the attempt
    // by itself (a real package under a wrong label still arrives; the check
    // refuses a page). Without it such an answer is a failed attempt. Call
    // before download.
    void verification_follows() { verification_follows_ = true; }
    // Room the caller needs beside this file (the package a delta gives),
    // added to the free-space check. Call before download.
    void need_room_for(std::uint64_t bytes) { room_beside_ = bytes; }
    // The progress bar also covers work that follows this download (applying
    // a delta): that share, in units of this file's bytes, is left unfilled.
    // Call before download.
    void leave_progress_for(std::uint64_t bytes) { progress_after_ = bytes; }
    // That hash (64 bytes) when it covers the whole package, else empty.
    const std::string& package_signature_hash() const { return package_signature_hash_; }
    const download_timings& timings() const { return timings_; }
    // After a download that returned true: the joined package, still open
    // for reading and writing as the engine created it (exclusively, never
    // through a link). The caller owns the stream; null once taken.
    std::FILE* take_package_file();

    const std::uint32_t segment_count = 4;

    // libcurl's callbacks.
    static std::size_t on_segment_data(char* data, std::size_t size, std::size_t count, void* sink);
    static std::size_t on_segment_header(char* data, std::size_t size, std::size_t count, void* sink);

private:
    bool check_file_name_validate();
    bool cancel_requested() const;
    void prepare_download();
    std::vector<std::uint64_t> resumable_bytes(const std::vector<segment_range>& plan,
                                               const std::optional<resume_point>& point) const;
    bool room_for_package(const std::vector<std::uint64_t>& held) const;
    std::uint64_t query_content_length(const std::string& url);
    bool package_too_slow();
    bool add_segment(int index, const segment_range* range, std::uint64_t held);
    bool setup_segment(segment_sink& sink);
    bool start_transfer(segment_sink& sink);
    bool restart_segment(segment_sink& sink);
    void prepare_whole_download();
    std::optional<std::uint64_t> bound_without_length() const;
    bool within_bound(const segment_sink& sink, std::size_t bytes);
    void refetch_whole();
    bool join_parts(std::uint64_t expected_bytes);
    void run_transfer_loop();
    void collect_finished();
    void pace_segments();
    void release_transfers();
    void release_handle(segment_sink& sink);
    void keep_or_discard_parts();
    void discard_parts();
    bool segments_complete() const;
    bool accept_chunk(segment_sink& sink, std::size_t bytes);
    bool check_response_head(segment_sink& sink);
    bool joined_file_is_web_page();
    bool same_file_as_probe(segment_sink& sink);
    void count_progress(std::int64_t bytes);
    bool take_chunk(segment_sink& sink, const char* data, std::size_t bytes);
    bool flush_pending(segment_sink& sink);
    void report_to_digest(segment_sink& sink, bool force);
    void flush_all_pending();
    void start_digest();

    part_file_set parts_;
    std::unique_ptr<transfer_set> transfers_;
    std::string url_;
    std::string probe_url_;
    std::string target_path_;
    std::uint64_t total_size_ = 0;
    std::uint64_t room_beside_ = 0;
    std::uint64_t progress_after_ = 0;
    std::uint64_t bytes_done_ = 0;
    // The progress step of the last message posted; none at first.
    std::optional<std::uint32_t> posted_step_;
    platform::window_handle window_ = 0;
    std::mutex lock_;
    download_flags flags_;
    // One per part file, in segment order.
    std::vector<std::unique_ptr<segment_sink>> sinks_;
    // No whole-transfer bound by default: a package may take long on a slow
    // line as long as it keeps coming.
    net::transfer_bounds limits_;
    attempt_outcome outcome_ = attempt_outcome::running;
    // Records a failure, keeping the graver one when one is already recorded.
    void fail(attempt_outcome failure);
    bool failed() const { return outcome_ != attempt_outcome::running; }
    bool verification_follows_ = false;
    // An answer was labelled as a web page while a digest check follows.
    bool labelled_page_ = false;
    // The status of the answer that brought the package's first bytes.
    long first_status_ = 0;
    // Body bytes received by this attempt, and the watch on their rate.
    std::uint64_t received_ = 0;
    rate_watch package_rate_;
    // The probe's answer came over HTTP/2 (or 3): the segments may share its connection.
    bool probe_multiplexed_ = false;
    // The probe's strong ETag, else its Last-Modified date; empty when it had neither.
    std::string validator_;
    // The validator the range answers are held to: the probe's, else the first answer's.
    std::string range_validator_;
    std::uint64_t resumed_bytes_ = 0;
    // What a whole transfer may bring when the host gave no length; none when it did.
    std::optional<std::uint64_t> whole_bound_;
    std::uint64_t merged_bytes_ = 0;
    // Lets the later segments wait while the digest needs the first one's bytes.
    segment_pacing pacing_;
    // The target, created by this attempt and held open from its start.
    std::FILE* joined_ = nullptr;
    download_timings timings_;
    std::chrono::steady_clock::time_point started_;
    double seconds_since_start() const;
    // Follows the part files while they grow; declared last so that it stops
    // before anything it reads goes away.
    std::string package_digest_;
    bool signature_hash_wanted_ = false;
    std::string package_signature_hash_;
    stream_digest digest_;
};
