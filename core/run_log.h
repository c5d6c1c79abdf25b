// The run log: every debug log line of a run is also appended to a file
// beside the program, for a product team to read after the fact. Each run
// starts with a line of its own; the oldest runs are dropped so that the file
// stays below its cap. A file that cannot be opened or written is skipped
// without a word: the log must never stop the update.
//
// Every physical line of the file is either a run's mark or starts with its
// time: a logged text with line breaks (LF, CR, FF, VT, NEL, U+2028/9) gives
// one stamped line per line of it, other control characters are written as
// \xHH. The file is readable by others, so credentials are cut from every
// line before it is kept (see without_credentials).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint64_t RUN_LOG_CAP_BYTES = 1024 * 1024;

// Starts this run's part of the log at path (closing any earlier one). A
// file there that is not a log of ours (it does not start with a run's mark)
// or is larger than the cap is set aside as path + RUN_LOG_ASIDE_SUFFIX,
// replacing an earlier file set aside, and a new log begins. False when the
// file cannot be used; the run then logs to the debug output only.
bool start_run_log(const std::string& path, std::uint64_t cap_bytes = RUN_LOG_CAP_BYTES);
// Appends one line (a line end is added when missing) to the run log, if any.
void run_log_line(std::string_view line);
void stop_run_log();

// The first line of every run in the log.
constexpr std::string_view RUN_LOG_MARK = "==== TamsaUpdate run ";
// What a file at the log's place that is not a log of ours is renamed to.
constexpr std::string_view RUN_LOG_ASIDE_SUFFIX = ".old";

// text with credentials cut: the user information of every address
// ("scheme://user:password@host" becomes "scheme://host") and the value of
// every Authorization, Proxy-Authorization, Cookie and Set-Cookie header
// (replaced by "[removed]"). Every log line passes through it.
std::string without_credentials(std::string_view text);
