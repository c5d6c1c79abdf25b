// The segmented download engine: set-up, the transfer loop and the checks
// that decide whether every segment delivered exactly its range.
#include "download/segment_downloader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/run_log.h"
#include "core/text_utils.h"
#include "core/update_messages.h"
#include "download/own_files.h"
#include "download/resume_store.h"
#include "download/segment_transfer.h"
#include "net/transfer.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/message_queue.h"
#include "platform/network.h"
#include "platform/stop_request.h"

namespace {

// libcurl's chunks (16 KiB at most here) are gathered into writes of this
// size: fewer system calls for a small, fixed amount of memory per segment.
constexpr std::size_t WRITE_BLOCK_BYTES = 64 * 1024;
// The digest thread hears of a segment's new bytes at this step (and when
// the segment ends): each report may wake it, and a wake-up is a system call
// or two (several trips to Wine's server on Windows under Wine) where the
// gathered write is one.
constexpr std::uint64_t DIGEST_REPORT_BYTES = 1024 * 1024;
// The longest wait for socket activity per pass, so that a stop is seen well
// within a second even when no data arrives.
constexpr int MAX_WAIT_MS = 100;
// The same while segments wait for the digest: how soon the wait is looked at again.
constexpr int PACED_WAIT_MS = 5;
// What a package of unknown length leaves free on the disk, for the log, the
// resume list and everyone else there.
constexpr std::uint64_t FREE_SPACE_MARGIN_BYTES = 16 * 1024 * 1024;

// libcurl's own trace of a transfer, to the debug output only: never into
// the log file, which others may read. Its credentials (a proxy address's
// password, the Authorization headers it makes of it, cookies) are cut even
// there. Off unless TAMSA_CURL_TRACE is set: it is many lines per segment.
int trace_line(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
        const std::string_view text(data, std::min<std::size_t>(size, 1024));
        platform::debug_output(without_credentials("[TamsaUpdate] curl: " + std::string(text)));
    }
    return 0;
}

void set_trace(CURL* handle) {
    const char* wanted = std::getenv("TAMSA_CURL_TRACE");
    if (wanted == nullptr || *wanted == '\0' || std::strcmp(wanted, "0") == 0) {
        return;
    }
    // Through the debug output, which drops lines rather than wait for a slow reader.
    (void)curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &trace_line);
    (void)curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

}  // namespace

const char* outcome_name(attempt_outcome outcome) {
    switch (outcome) {
        case attempt_outcome::running:
            return "running";
        case attempt_outcome::complete:
            return "complete";
        case attempt_outcome::incomplete:
            return "incomplete";
        case attempt_outcome::merge_failed:
            return "join failed";
        case attempt_outcome::setup_failed:
            return "set-up failed";
        case attempt_outcome::stalled:
            return "stalled";
        case attempt_outcome::too_large:
            return "too large";
        case attempt_outcome::ranges_refused:
            return "ranges refused";
        case attempt_outcome::web_page:
            return "web page";
        case attempt_outcome::file_changed:
            return "file changed";
        case attempt_outcome::cancelled:
            return "cancelled";
    }
    return "unknown";
}

void segment_downloader::fail(attempt_outcome failure) {
    // The enumerators from incomplete up are in order of gravity.
    if (outcome_ == attempt_outcome::running || outcome_ == attempt_outcome::complete ||
        static_cast<int>(failure) > static_cast<int>(outcome_)) {
        outcome_ = failure;
    }
}

segment_downloader::segment_downloader(const std::string& url, const std::string& probe_url,
                                       const std::string& target_path, platform::window_handle window,
                                       download_flags flags, net::transfer_bounds limits)
    : transfers_(std::make_unique<transfer_set>()),
      url_(url),
      probe_url_(probe_url),
      target_path_(target_path),
      window_(window),
      flags_(flags),
      limits_(limits),
      package_rate_(limits.min_rate_bytes, limits.rate_window) {}

bool segment_downloader::cancel_requested() const {
    return platform::stop_requested(flags_.cancelled);
}

segment_downloader::~segment_downloader() {
    // download() has released everything; this only matters when it was not run to its end.
    release_transfers();
    (void)parts_.close_all();
    if (joined_ != nullptr) (void)std::fclose(joined_);  // complete or not, it was written through this stream only
}

std::FILE* segment_downloader::take_package_file() {
    return std::exchange(joined_, nullptr);
}

double segment_downloader::seconds_since_start() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

bool segment_downloader::download() {
    started_ = std::chrono::steady_clock::now();
    timings_ = {};
    outcome_ = attempt_outcome::running;
    if (!check_file_name_validate()) {
        fail(attempt_outcome::setup_failed);
        return false;
    }
    prepare_download();
    run_transfer_loop();
    if (outcome_ == attempt_outcome::ranges_refused) {
        refetch_whole();
    }
    flush_all_pending();
    release_transfers();
    timings_.transfers_s = seconds_since_start();
    count_resumed_bytes(resumed_bytes_);
    if (!failed() && !segments_complete()) {
        fail(attempt_outcome::incomplete);
    }
    if (failed()) {
        debug_log("[TamsaUpdate]: download of %s failed (%s) \n", url_.c_str(), outcome_name(outcome_));
        keep_or_discard_parts();
        return false;
    }
    std::uint64_t expected_bytes = 0;
    for (const auto& sink : sinks_) {
        expected_bytes += sink->written;
    }
    sinks_.clear();
    if (!join_parts(expected_bytes) || joined_file_is_web_page()) {
        return false;
    }
    outcome_ = attempt_outcome::complete;
    return true;
}

// A host that answers a range request with the whole file gets one plain
// request instead, so the package never holds four copies.
void segment_downloader::refetch_whole() {
    debug_log("[TamsaUpdate]: %s ignores byte ranges, fetching it whole \n", url_.c_str());
    release_transfers();
    discard_parts();
    outcome_ = attempt_outcome::running;
    prepare_whole_download();
    run_transfer_loop();
}

bool segment_downloader::join_parts(std::uint64_t expected_bytes) {
    merge_segments();
    if (outcome_ != attempt_outcome::merge_failed && merged_bytes_ == expected_bytes) {
        return true;
    }
    fail(attempt_outcome::merge_failed);
    debug_log("[TamsaUpdate]: joining the parts of %s failed \n", target_path_.c_str());
    discard_parts();
    // A partly joined package must not look like a finished one.
    if (joined_ != nullptr) {
        (void)platform::truncate_file(joined_);
        (void)std::fclose(joined_);  // empty either way
        joined_ = nullptr;
    }
    return false;
}

// The target is made here, new and ours, before anything is fetched, and
// held open until the caller takes it: its name is never opened again.
bool segment_downloader::check_file_name_validate() {
    if (joined_ != nullptr) (void)std::fclose(joined_);
    joined_ = create_download_file(target_path_, "the package");
    if (joined_ == nullptr) {
        debug_log("[TamsaUpdate] check_file_name_validate :%s invalidate \n", target_path_.c_str());
        return false;
    }
    return true;
}

void segment_downloader::prepare_download() {
    transfers_->multi = curl_multi_init();
    if (transfers_->multi == nullptr) {
        debug_log("[TamsaUpdate]: curl_multi_init failed \n");
        fail(attempt_outcome::setup_failed);
        return;
    }
    total_size_ = query_content_length(probe_url_);
    timings_.probe_s = seconds_since_start();
    if (cancel_requested() || failed()) {
        return;  // nothing to fetch: the attempt has already failed
    }
    const std::vector<segment_range> plan = plan_segments(total_size_, segment_count);
    // What an earlier attempt left is used now or never.
    std::optional<resume_point> point = take_resume_point(url_, target_path_);
    const std::vector<std::uint64_t> held = resumable_bytes(plan, point);
    if (!room_for_package(held)) {
        if (point) keep_resume_point(std::move(*point));  // its parts may serve once there is room
        fail(attempt_outcome::setup_failed);
        return;
    }
    if (point && held == std::vector<std::uint64_t>(plan.size(), 0)) {
        drop_resume_point(*point);
    }
    if (plan.empty()) {
        // No usable length, or fewer bytes than segments: one whole transfer.
        prepare_whole_download();
        return;
    }
    for (std::uint32_t i = 0; i < plan.size(); ++i) {
        if (!add_segment(static_cast<int>(i), &plan[i], held[i])) {
            return;
        }
    }
    if (resumed_bytes_ > 0) {
        count_progress(0);  // progress starts from what is already held
    }
    start_digest();
    // Multiplexing is a wish; a libcurl without HTTP/2 refuses it and uses one connection per segment.
    (void)curl_multi_setopt(transfers_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    int running = 0;
    // Transfer errors surface in the loop; this call only starts the requests.
    (void)curl_multi_perform(transfers_->multi, &running);
}

// The part files and the joined copy each take the whole package, less what
// kept part files already hold, and the caller may need room beside it; a
// package of unknown size is not judged.
bool segment_downloader::room_for_package(const std::vector<std::uint64_t>& held) const {
    if (total_size_ == 0) return true;
    std::uint64_t kept = 0;
    for (const std::uint64_t bytes : held) kept += bytes;
    const std::uint64_t needed = 2 * total_size_ - std::min(kept, total_size_) + room_beside_;
    const std::optional<std::uint64_t> free = platform::free_space(module_dir());
    if (!free || *free >= needed) return true;
    debug_log("[TamsaUpdate]: not enough free space for the package: %llu bytes needed in %s, %llu free \n",
              static_cast<unsigned long long>(needed), module_dir().c_str(), static_cast<unsigned long long>(*free));
    return false;
}

// A package whose length the host does not tell may take the cap on a
// package, and no more than half of the free space less a margin: its part
// file and the joined copy each hold all of it.
std::optional<std::uint64_t> segment_downloader::bound_without_length() const {
    std::uint64_t bound = limits_.max_package_bytes;
    const std::optional<std::uint64_t> free = platform::free_space(module_dir());
    if (free) {
        bound = std::min(bound, *free > FREE_SPACE_MARGIN_BYTES ? (*free - FREE_SPACE_MARGIN_BYTES) / 2 : 0);
    }
    return bound;
}

// A whole transfer stops at its bound with one line, the attempt failed.
bool segment_downloader::within_bound(const segment_sink& sink, std::size_t bytes) {
    if (sink.ranged || !whole_bound_ || sink.written + bytes <= *whole_bound_) return true;
    if (outcome_ != attempt_outcome::too_large) {
        const bool by_cap = *whole_bound_ == limits_.max_package_bytes;
        debug_log(
            "[TamsaUpdate]: %s sends more than %llu bytes without saying its length (%s); the download is cut "
            "\n",
            url_.c_str(), static_cast<unsigned long long>(*whole_bound_),
            by_cap ? "the cap on a package" : "the free space less a margin");
    }
    fail(attempt_outcome::too_large);
    return false;
}

// What each segment may keep of an earlier attempt at this package: nothing
// unless that attempt saw the same validator and the same size that the
// probe shows now.
std::vector<std::uint64_t> segment_downloader::resumable_bytes(const std::vector<segment_range>& plan,
                                                               const std::optional<resume_point>& point) const {
    std::vector<std::uint64_t> held(plan.size(), 0);
    if (!point || point->validator.empty() || point->validator != validator_ || point->total_size != total_size_ ||
        point->held.size() != plan.size()) {
        return held;
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        held[i] = point->held[i];
    }
    return held;
}

void segment_downloader::prepare_whole_download() {
    if (transfers_->multi == nullptr) {
        transfers_->multi = curl_multi_init();
    }
    if (transfers_->multi == nullptr) {
        debug_log("[TamsaUpdate]: curl_multi_init failed \n");
        fail(attempt_outcome::setup_failed);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_done_ = 0;
    }
    whole_bound_ = total_size_ == 0 ? bound_without_length() : std::nullopt;
    if (add_segment(0, nullptr, 0)) {
        start_digest();
    }
}

// The digest thread follows the part files from here on; the bytes already
// held are the first it reads.
void segment_downloader::start_digest() {
    std::vector<std::uint64_t> lengths;
    for (const auto& sink : sinks_) {
        lengths.push_back(sink->ranged ? sink->expected : 0);
    }
    if (!digest_.start(parts_.files(), lengths, signature_hash_wanted_)) {
        return;  // the package's digest is then read from the joined file
    }
    for (const auto& sink : sinks_) {
        sink->reported = sink->written;
        digest_.grew(static_cast<std::size_t>(sink->index), sink->written);
    }
}

bool segment_downloader::add_segment(int index, const segment_range* range, std::uint64_t held) {
    auto sink = std::make_unique<segment_sink>();
    sink->owner = this;
    sink->index = index;
    // A whole-file transfer has an empty range (last before first).
    sink->range = range != nullptr ? *range : segment_range{0, -1};
    sink->ranged = range != nullptr;
    sink->expected = sink->ranged ? sink->range.length() : total_size_;
    sink->held = held;
    const bool ok = setup_segment(*sink);
    // Once its part file is open the sink is kept, so the k-th part file and
    // the k-th sink stay one segment's, and a started handle never outlives it.
    if (sink->file != nullptr) {
        sinks_.push_back(std::move(sink));
    }
    if (!ok) {
        fail(attempt_outcome::setup_failed);
    }
    return ok;
}

// One request for what the segment still lacks; a resumed one carries the
// validator, so a host whose file has changed answers with the whole file.
bool segment_downloader::start_transfer(segment_sink& sink) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        debug_log("prepare_download curl_easy_init failed \n");
        return false;
    }
    bool ok = net::set_transfer_options(handle, url_, limits_, net::redirects::followed, flags_.cancelled);
    if (sink.ranged) {
        const segment_range rest{sink.range.first + static_cast<std::int64_t>(sink.held), sink.range.last};
        ok = curl_easy_setopt(handle, CURLOPT_RANGE, range_text(rest).c_str()) == CURLE_OK && ok;
    }
    if (sink.held > 0) {
        sink.if_range = "If-Range: " + validator_;
        sink.request_headers = curl_slist_append(nullptr, sink.if_range.c_str());
        ok = sink.request_headers != nullptr && ok;
        ok = curl_easy_setopt(handle, CURLOPT_HTTPHEADER, sink.request_headers) == CURLE_OK && ok;
    }
    ok = curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink) == CURLE_OK && ok;
    ok = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &segment_downloader::on_segment_data) == CURLE_OK && ok;
    ok = curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink) == CURLE_OK && ok;
    ok = curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &segment_downloader::on_segment_header) == CURLE_OK && ok;
    ok = curl_easy_setopt(handle, CURLOPT_PRIVATE, &sink) == CURLE_OK && ok;
    set_trace(handle);
    const auto receive_buffer = static_cast<long>(platform::receive_buffer_bytes());
    ok = curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, receive_buffer) == CURLE_OK && ok;
    // HTTP/2 where TLS negotiates it; refused by a libcurl without HTTP/2, and
    // then the segments travel as HTTP/1.1, one connection each.
    (void)curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Waiting to share one connection only pays when the host is known to
    // multiplex; with an HTTP/1.1 host the waiting segments would queue up
    // behind the first one on its connection instead of running in parallel.
    (void)curl_easy_setopt(handle, CURLOPT_PIPEWAIT, probe_multiplexed_ ? 1L : 0L);
    sink.handle = handle;
    transfers_->handles.push_back(handle);
    return ok && curl_multi_add_handle(transfers_->multi, handle) == CURLM_OK;
}

void segment_downloader::run_transfer_loop() {
    if (transfers_->multi == nullptr) {
        return;
    }
    int running = 0;
    package_rate_.start(rate_watch::clock::now(), received_);
    for (;;) {
        CURLMcode code = curl_multi_perform(transfers_->multi, &running);
        if (code != CURLM_OK) {
            debug_log("[TamsaUpdate]: curl_multi_perform failed, code %d \n", static_cast<int>(code));
            fail(attempt_outcome::setup_failed);
            break;
        }
        collect_finished();
        if (failed()) {
            break;
        }
        // A restarted segment is running again even when libcurl counted none.
        bool active = running > 0;
        for (const auto& sink : sinks_) {
            active = active || (sink->handle != nullptr && !sink->finished);
        }
        if (!active) {
            break;
        }
        // Checked every pass, so a stop ends the loop even when no data arrives.
        if (cancel_requested()) {
            fail(attempt_outcome::cancelled);
            break;
        }
        if (package_too_slow()) {
            fail(attempt_outcome::stalled);
            break;
        }
        pace_segments();
        code = curl_multi_poll(transfers_->multi, nullptr, 0, pacing_.holding() ? PACED_WAIT_MS : MAX_WAIT_MS, nullptr);
        if (code != CURLM_OK) {
            debug_log("[TamsaUpdate]: curl_multi_poll failed, code %d \n", static_cast<int>(code));
            fail(attempt_outcome::setup_failed);
            break;
        }
    }
    if (cancel_requested()) {
        fail(attempt_outcome::cancelled);
    }
}

// The whole package's rate over the last window, below the bound: one line
// that names the stall.
bool segment_downloader::package_too_slow() {
    if (!package_rate_.too_slow(rate_watch::clock::now(), received_)) {
        return false;
    }
    debug_log("[TamsaUpdate]: download of %s stalled: %llu bytes in the last %g s, below %llu bytes/s \n", url_.c_str(),
              static_cast<unsigned long long>(package_rate_.window_bytes()), net::seconds_of(limits_.rate_window),
              static_cast<unsigned long long>(limits_.min_rate_bytes));
    return true;
}

// Pauses or resumes the segments after the first unfinished one, as the
// pacing decides. A segment waits only once its response head has been
// checked, so every answer is judged as soon as it comes.
void segment_downloader::pace_segments() {
    if (sinks_.size() < 2 || !sinks_.front()->ranged) {
        return;
    }
    std::vector<segment_pacing::segment> segments;
    segments.reserve(sinks_.size());
    for (const auto& sink : sinks_) {
        segments.push_back({sink->on_disk, sink->expected});
    }
    const stream_digest::progress_report digest = digest_.progress();
    pacing_.update(segment_pacing::clock::now(), segments, digest.digested, digest.busy);
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
        segment_sink& sink = *sinks_[i];
        if (sink.handle == nullptr || sink.finished) {
            continue;
        }
        const bool wait = pacing_.holds(i) && sink.checked;
        if (wait != sink.paused && curl_easy_pause(sink.handle, wait ? CURLPAUSE_RECV : CURLPAUSE_CONT) == CURLE_OK) {
            sink.paused = wait;
        }
    }
}

void segment_downloader::collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(transfers_->multi, &left)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        segment_sink* sink = nullptr;
        if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &sink) != CURLE_OK || sink == nullptr) {
            continue;
        }
        sink->finished = true;
        sink->result = msg->data.result;
        // Whatever the outcome, what was taken goes to the part file now.
        if (!flush_pending(*sink) && sink->result == CURLE_OK) {
            sink->result = CURLE_WRITE_ERROR;
        }
        report_to_digest(*sink, true);
        sink->pending.reset();
        long status = 0;
        if (curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
            sink->status = status;
        }
        // A whole file in answer to a resumed range: the validator no longer matches.
        if (sink->restart || (sink->held > 0 && sink->status == 200)) {
            if (!restart_segment(*sink)) fail(attempt_outcome::setup_failed);
            continue;
        }
        if (sink->result == CURLE_OPERATION_TIMEDOUT) {
            // One stalled connection ends the attempt; the others' bytes stay for a retry.
            debug_log("[TamsaUpdate]: segment %d stalled: no data for %g s after %llu bytes \n", sink->index,
                      net::seconds_of(limits_.stall), static_cast<unsigned long long>(sink->written));
            fail(attempt_outcome::stalled);
        } else if (sink->result != CURLE_OK && outcome_ != attempt_outcome::ranges_refused &&
                   outcome_ != attempt_outcome::web_page && outcome_ != attempt_outcome::too_large) {
            debug_log("[TamsaUpdate]: segment %d ended with \"%s\" after %llu bytes, HTTP status %ld \n", sink->index,
                      curl_easy_strerror(sink->result), static_cast<unsigned long long>(sink->written), sink->status);
        }
    }
}

void segment_downloader::release_handle(segment_sink& sink) {
    if (sink.handle != nullptr) {
        if (transfers_->multi != nullptr) {
            // A handle that never made it into the multi handle reports an error here; nothing to do about it.
            (void)curl_multi_remove_handle(transfers_->multi, sink.handle);
        }
        curl_easy_cleanup(sink.handle);
        std::erase(transfers_->handles, sink.handle);
        sink.handle = nullptr;
    }
    curl_slist_free_all(sink.request_headers);
    sink.request_headers = nullptr;
}

void segment_downloader::release_transfers() {
    for (const auto& sink : sinks_) {
        release_handle(*sink);
    }
    // Handles whose segment never got a sink.
    for (CURL* handle : transfers_->handles) {
        if (transfers_->multi != nullptr) {
            (void)curl_multi_remove_handle(transfers_->multi, handle);  // may not have been added
        }
        curl_easy_cleanup(handle);
    }
    transfers_->handles.clear();
    if (transfers_->multi != nullptr) {
        (void)curl_multi_cleanup(transfers_->multi);
        transfers_->multi = nullptr;
    }
}

bool segment_downloader::segments_complete() const {
    if (sinks_.empty()) {
        return false;
    }
    for (const auto& sink : sinks_) {
        const long wanted_status = sink->ranged ? 206 : 200;
        const bool whole_body = sink->expected == 0 || sink->written == sink->expected;
        if (!sink->finished || sink->result != CURLE_OK || sink->status != wanted_status || !whole_body) {
            debug_log("[TamsaUpdate]: segment %d incomplete: %llu of %llu bytes, HTTP status %ld \n", sink->index,
                      static_cast<unsigned long long>(sink->written), static_cast<unsigned long long>(sink->expected),
                      sink->status);
            return false;
        }
    }
    return true;
}

bool segment_downloader::accept_chunk(segment_sink& sink, std::size_t bytes) {
    if (!sink.checked) {
        sink.checked = true;
        if (!check_response_head(sink)) {
            return false;
        }
    }
    if (!within_bound(sink, bytes)) {
        return false;
    }
    if (sink.expected != 0 && sink.written + bytes > sink.expected) {
        debug_log("[TamsaUpdate]: segment %d sends more than its %llu bytes \n", sink.index,
                  static_cast<unsigned long long>(sink.expected));
        return false;
    }
    return true;
}

std::size_t segment_downloader::on_segment_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<segment_sink*>(user);
    if (sink->owner->cancel_requested()) {
        return 0;  // libcurl aborts the transfer with CURLE_WRITE_ERROR
    }
    const std::size_t bytes = size * count;
    if (!sink->owner->accept_chunk(*sink, bytes)) {
        return 0;
    }
    if (!sink->owner->take_chunk(*sink, data, bytes)) {
        return 0;  // libcurl aborts the transfer on a short count
    }
    sink->written += bytes;
    sink->owner->received_ += bytes;
    sink->owner->count_progress(static_cast<std::int64_t>(bytes));
    return bytes;
}

void segment_downloader::count_progress(std::int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    bytes_done_ += static_cast<std::uint64_t>(bytes);  // a restart takes bytes back
    if (flags_.paused != nullptr && flags_.paused->load()) {
        return;
    }
    const progress_values values = scale_progress(total_size_ + progress_after_, bytes_done_);
    // A message only when the bar's step moves (a restart moves it back): a
    // post per chunk costs the worker a system call and the window thread a
    // wake-up each, which under Wine are trips to its server.
    const std::uint32_t step = progress_step(values.total, values.done);
    if (posted_step_ == step) {
        return;
    }
    posted_step_ = step;
    // A window that is gone drops the message; the download goes on regardless.
    (void)platform::post_message(window_, WM_DOWNLOAD_PROGRESS, values.total, values.done);
    ++timings_.progress_posts;
}

// Opens the segment's part file, keeping the bytes an earlier attempt left
// when they can be trusted, and starts the transfer of the rest.
bool segment_downloader::setup_segment(segment_sink& sink) {
    std::FILE* file = parts_.open(target_path_, sink.index, sink.held);
    if (file == nullptr) {
        return false;  // the line has been written
    }
    sink.file = file;
    sink.written = sink.held;
    sink.on_disk = sink.held;
    sink.reported = 0;
    if (sink.held > 0) {
        resumed_bytes_ += sink.held;
        std::lock_guard<std::mutex> guard(lock_);
        bytes_done_ += sink.held;
    }
    if (sink.ranged && sink.held == sink.expected) {
        // Nothing is left to fetch of this segment.
        sink.finished = true;
        sink.status = 206;
        return true;
    }
    return start_transfer(sink);
}

// The host would not resume the segment (its file changed, or it has no
// validator to compare): the part file starts again from zero.
bool segment_downloader::restart_segment(segment_sink& sink) {
    release_handle(sink);
    const std::string& path = parts_.names()[static_cast<std::size_t>(sink.index)];
    // Emptied where it is, through our own stream: the digest thread's
    // readers of the same file stay valid, and the name is never used again.
    if (!platform::truncate_file(sink.file)) {
        debug_log("[TamsaUpdate]: part file %s cannot be emptied \n", path.c_str());
        return false;
    }
    count_progress(-static_cast<std::int64_t>(sink.written));
    resumed_bytes_ -= sink.held;
    digest_.restart(static_cast<std::size_t>(sink.index));
    sink.held = 0;
    sink.written = 0;
    sink.on_disk = 0;
    sink.reported = 0;
    sink.pending_used = 0;
    sink.checked = false;
    sink.finished = false;
    sink.restart = false;
    sink.paused = false;
    sink.result = CURLE_OK;
    sink.status = 0;
    return start_transfer(sink);
}

// A failed attempt at a file with a validator leaves its part files to the
// next attempt; anything else is thrown away.
void segment_downloader::keep_or_discard_parts() {
    const bool thrown_away = outcome_ == attempt_outcome::cancelled || outcome_ == attempt_outcome::ranges_refused ||
                             outcome_ == attempt_outcome::web_page || outcome_ == attempt_outcome::file_changed;
    const bool resumable = !thrown_away && !validator_.empty() && sinks_.size() == segment_count &&
                           parts_.names().size() == segment_count && sinks_.front()->ranged;
    if (!resumable) {
        discard_parts();
        return;
    }
    digest_.stop();  // it reads the part files that are closed now
    resume_point point{url_, target_path_, total_size_, validator_, parts_.names(), {}};
    // The k-th part file is the k-th sink's. Bytes the disk may not have
    // taken are not held: the next attempt compares sizes.
    const std::vector<bool> closed = parts_.close_all();
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
        point.held.push_back(i < closed.size() && closed[i] ? sinks_[i]->on_disk : 0);
        sinks_[i]->file = nullptr;
    }
    parts_.forget();
    sinks_.clear();
    keep_resume_point(std::move(point));
}

void segment_downloader::discard_parts() {
    digest_.stop();  // it reads the part files that go now
    parts_.discard();
    sinks_.clear();
}

bool segment_downloader::take_chunk(segment_sink& sink, const char* data, std::size_t bytes) {
    if (sink.pending_used + bytes > WRITE_BLOCK_BYTES && !flush_pending(sink)) {
        return false;
    }
    if (bytes > WRITE_BLOCK_BYTES) {
        const auto write_start = std::chrono::steady_clock::now();
        const std::size_t put = std::fwrite(data, 1, bytes, sink.file);
        timings_.part_writes_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - write_start).count();
        ++timings_.part_writes;
        sink.on_disk += put;
        report_to_digest(sink, false);
        return put == bytes;
    }
    if (!sink.pending) {
        sink.pending = std::make_unique<char[]>(WRITE_BLOCK_BYTES);
    }
    std::memcpy(sink.pending.get() + sink.pending_used, data, bytes);
    sink.pending_used += bytes;
    return true;
}

// Writes what the segment has gathered; false on a short write. After a
// stop nothing more is written: the attempt's parts are thrown away anyway.
bool segment_downloader::flush_pending(segment_sink& sink) {
    if (cancel_requested()) {
        sink.pending_used = 0;
        return false;
    }
    if (sink.pending_used == 0 || sink.file == nullptr) {
        return sink.pending_used == 0;
    }
    const auto write_start = std::chrono::steady_clock::now();
    const std::size_t put = std::fwrite(sink.pending.get(), 1, sink.pending_used, sink.file);
    timings_.part_writes_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - write_start).count();
    ++timings_.part_writes;
    const bool complete = put == sink.pending_used;
    sink.on_disk += put;
    sink.pending_used = 0;
    report_to_digest(sink, false);
    return complete;
}

// Tells the digest what the segment has on disk: at every step of
// DIGEST_REPORT_BYTES, when the segment is complete, and always when forced
// (the segment's transfer has ended).
void segment_downloader::report_to_digest(segment_sink& sink, bool force) {
    const bool complete = sink.expected != 0 && sink.on_disk >= sink.expected;
    if (sink.on_disk == sink.reported || (!force && !complete && sink.on_disk - sink.reported < DIGEST_REPORT_BYTES)) {
        return;
    }
    sink.reported = sink.on_disk;
    digest_.grew(static_cast<std::size_t>(sink.index), sink.on_disk);
}

void segment_downloader::flush_all_pending() {
    for (const auto& sink : sinks_) {
        if (!flush_pending(*sink) && sink->result == CURLE_OK) {
            sink->result = CURLE_WRITE_ERROR;
        }
        report_to_digest(*sink, true);
        sink->pending.reset();
    }
}

int segment_downloader::merge_segments() {
    // The target this attempt made at its start, never reopened by name.
    std::FILE* target = joined_;
    if (target == nullptr || !platform::truncate_file(target)) {
        fail(attempt_outcome::merge_failed);
        return 0;
    }
    // Segment order, whatever order the data arrived in.
    const std::optional<std::uint64_t> appended = parts_.append_all_to(target);
    merged_bytes_ = appended.value_or(0);
    if (!appended) {
        fail(attempt_outcome::merge_failed);
    }
    // Kept open for the caller; what it holds is on disk once flushed.
    if (std::fflush(target) != 0) {
        fail(attempt_outcome::merge_failed);
    }
    timings_.join_s = seconds_since_start();
    // The digest thread read the part files while the join copied them. Each
    // goes as soon as that thread is done with it, so the deletions overlap
    // the rest of the digest instead of following it.
    const std::size_t count = parts_.names().size();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (digest_.wait_until_done_with(i)) parts_.remove(i);
    }
    package_digest_ = digest_.finish(merged_bytes_);
    package_signature_hash_ = digest_.blake2b();
    timings_.digest_tail_s = seconds_since_start();
    timings_.digest_busy_s = std::chrono::duration<double>(digest_.progress().busy).count();
    for (std::size_t i = 0; i < count; ++i) {
        parts_.remove(i);  // a part never created simply fails here
    }
    return static_cast<int>(count);
}
