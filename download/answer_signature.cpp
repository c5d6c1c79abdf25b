// Checking the update service's signed answer and keeping the serials seen.
#include "download/answer_signature.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/text_utils.h"
#include "core/utc_time.h"
#include "platform/files.h"

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
// A kept file larger than this is not ours to read (a few queries at most).
constexpr std::size_t SERIALS_MAX_BYTES = 16 * 1024;

// Builds a refusal: trusted stays false, serial and expires_seconds stay 0.
answer_verdict refused(std::string reason, std::string detail) {
    answer_verdict verdict;
    verdict.reason = std::move(reason);
    verdict.detail = std::move(detail);
    return verdict;
}

// The one value of key in comment; nothing when it is missing or named twice.
std::optional<std::string_view> single_value(std::string_view comment, std::string_view key) {
    // A key named twice gives more than one value and is refused, so one comment cannot carry two
    // serials or two expiries.
    const std::vector<std::string_view> values = comment_values(comment, key);
    if (values.size() != 1) return std::nullopt;
    return values[0];
}

// A serial as publish writes it: decimal digits, no sign, within 64 bits.
std::optional<std::uint64_t> parse_serial(std::string_view text) {
    // A leading zero is refused so that each serial has one spelling ("0" itself passes); 20
    // digits is the length of the largest 64-bit value.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars takes no sign and reports overflow for a 20-digit value above
    // 18446744073709551615, so "+5", "-1" and "99999999999999999999" all fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The comment must be an answer's and name exactly this query.
bool names_query(std::string_view comment, const answer_query& query) {
    const std::size_t first = comment.find_first_not_of(" \t");
    // The first word must be exactly "answer", followed by a space, a tab or the end: "answers
    // channel=..." is refused.
    if (first == std::string_view::npos || comment.substr(first, 6) != "answer" ||
        (comment.size() > first + 6 && comment[first + 6] != ' ' && comment[first + 6] != '\t')) {
        return false;
    }
    const std::optional<std::string_view> channel = single_value(comment, "channel");
    const std::optional<std::string_view> product = single_value(comment, "product");
    const std::optional<std::string_view> type = single_value(comment, "type");
    // The type is compared as the decimal text of query.type, so "type=07" does not match 7.
    return channel && *channel == query.channel && product && *product == query.product && type &&
           *type == std::to_string(query.type);
}

// What a signed answer's comment says of its freshness.
struct answer_terms {
    std::uint64_t serial = 0;
    std::int64_t signed_at = 0;
    std::int64_t expires = 0;
    std::string signed_text;
    std::string expires_text;
};

// serial=N signed=T expires=T, each named once; times exactly YYYY-MM-DDTHH:MM:SSZ.
bool read_terms(std::string_view comment, answer_terms& terms) {
    const std::optional<std::string_view> serial_text = single_value(comment, "serial");
    const std::optional<std::string_view> signed_text = single_value(comment, "signed");
    const std::optional<std::string_view> expires_text = single_value(comment, "expires");
    if (!serial_text || !signed_text || !expires_text) return false;
    terms.signed_text = std::string(*signed_text);
    terms.expires_text = std::string(*expires_text);
    // Exactly 20 bytes each: parse_utc_time would accept a fraction, but the signed comment may
    // not carry one.
    if (terms.signed_text.size() != 20 || terms.expires_text.size() != 20) return false;
    const std::optional<std::uint64_t> serial = parse_serial(*serial_text);
    if (!serial) return false;
    terms.serial = *serial;
    const std::optional<std::int64_t> signed_at = parse_utc_time(terms.signed_text);
    if (!signed_at) return false;
    terms.signed_at = *signed_at;
    const std::optional<std::int64_t> expires = parse_utc_time(terms.expires_text);
    if (!expires) return false;
    terms.expires = *expires;
    return true;
}

// Reads one byte past the limit to tell a full file from an oversized one; an oversized file
// yields empty text, so no serials are read from it.
std::string read_small(std::FILE* file, bool& too_large) {
    std::string text(SERIALS_MAX_BYTES + 1, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), file);
    too_large = got > SERIALS_MAX_BYTES;
    text.resize(too_large ? 0 : got);
    return text;
}

}  // namespace

answer_verdict verify_answer_signature(const std::vector<release_key>& keys, const std::string& signature_text,
                                       const std::string& answer, const answer_query& query,
                                       std::uint64_t highest_serial, std::int64_t now_seconds) {
    if (signature_text.empty()) return refused("unsigned", "the update service sent no signature of its answer");
    std::string comment;
    const signature_verdict checked = verify_signed_bytes(keys, signature_text, answer, comment);
    if (!checked.verified) {
        // Any failure other than a missing signature is reported as "bad-signature", with the
        // inner reason kept in the detail.
        return refused(checked.reason == "unsigned" ? "unsigned" : "bad-signature",
                       "the answer's signature does not hold (" + checked.reason + ": " + checked.detail + ")");
    }
    if (!names_query(comment, query)) {
        return refused("wrong-query", "the signed answer is for another query (\"" + comment + "\")");
    }
    answer_terms terms;
    if (!read_terms(comment, terms)) {
        return refused("wrong-query", "the signed comment has no serial, signing time or expiry that can be read (\"" +
                                          comment + "\")");
    }
    // A clock far behind the publisher's would keep a stale answer fresh for
    // longer: it is told, and time is never taken as earlier than the signing.
    if (now_seconds < terms.signed_at - SECONDS_PER_DAY) {
        debug_log("[TamsaUpdate]: warning: the clock is more than a day behind the answer's signing time %s \n",
                  terms.signed_text.c_str());
    }
    // For example, signed at 12:00 and a clock reading 11:00: the expiry check below uses 12:00,
    // so a clock set back never lengthens an answer's life.
    if (now_seconds < terms.signed_at) now_seconds = terms.signed_at;
    answer_verdict verdict;
    // Serial and expiry are filled in before the replay and expiry checks, so refused verdicts
    // still carry them.
    verdict.serial = terms.serial;
    verdict.expires_seconds = terms.expires;
    // Only a strictly lower serial is a replay; the same serial, as when the same answer is
    // fetched again, passes.
    if (terms.serial < highest_serial) {
        verdict.reason = "replayed";
        verdict.detail = "answer serial " + std::to_string(terms.serial) + " is older than serial " +
                         std::to_string(highest_serial) + " already seen";
        return verdict;
    }
    // At the expiry second itself the answer already counts as stale.
    if (now_seconds >= terms.expires) {
        verdict.reason = "expired";
        verdict.detail =
            "the answer expired at " + terms.expires_text + " (serial " + std::to_string(terms.serial) + ")";
        return verdict;
    }
    verdict.trusted = true;
    return verdict;
}

answer_serials::answer_serials(std::string path) : path_(std::move(path)) {}

std::string answer_serials::key_of(const answer_query& query) {
    // Joins the three parts with spaces, so the serial written after the key is always the last
    // space-separated field of its line.
    return query.channel + " " + query.product + " " + std::to_string(query.type);
}

std::vector<answer_serials::entry> answer_serials::read() const {
    // A missing file means nothing seen yet, so highest gives 0 and any serial passes.
    if (platform::kind_of_path(path_) == platform::path_kind::none) return {};
    std::string error;
    std::FILE* own = platform::open_own_file(path_, &error);
    // A file that cannot be opened as our own is logged and treated as empty rather than failing
    // the run.
    if (own == nullptr) {
        debug_log("[TamsaUpdate]: answer serial file not ours (%s), not believed: %s \n", error.c_str(), path_.c_str());
        return {};
    }
    bool too_large = false;
    const std::string text = read_small(own, too_large);
    (void)std::fclose(own);  // read-only use
    std::vector<entry> entries;
    std::string_view rest = text;
    // Splits the text at newlines; the last line may lack one.
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        const std::string_view line = rest.substr(0, feed);
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        // Splits at the last space, because the key itself holds spaces; lines with no space or a
        // malformed serial are skipped.
        const std::size_t last = line.rfind(' ');
        if (last == std::string_view::npos) continue;
        const std::optional<std::uint64_t> serial = parse_serial(line.substr(last + 1));
        if (serial) entries.push_back({std::string(line.substr(0, last)), *serial});
    }
    return entries;
}

std::uint64_t answer_serials::highest(const answer_query& query) const {
    const std::string key = key_of(query);
    std::uint64_t found = 0;
    // Rereads the file on each call and takes the largest serial among all lines with this key.
    for (const entry& kept : read()) {
        if (kept.key == key && kept.serial > found) found = kept.serial;
    }
    return found;
}

bool answer_serials::keep(const answer_query& query, std::uint64_t serial) {
    const std::string key = key_of(query);
    std::vector<entry> entries = read();
    bool found = false;
    for (entry& kept : entries) {
        if (kept.key != key) continue;
        // When the kept serial is already at least as high, nothing is written and the call counts
        // as success.
        if (kept.serial >= serial) return true;
        // Raises every line with this key, so duplicates left in the file cannot keep a lower
        // value.
        kept.serial = serial;
        found = true;
    }
    if (!found) entries.push_back({key, serial});
    // Made exclusively under a name of its own, then moved over the kept
    // file in one step: a cut write never leaves a half file, and whatever
    // another account put at either name is replaced, never written through.
    const std::string fresh = path_ + ".new";
    std::string error;
    std::FILE* file = platform::create_fresh_file(fresh, &error);
    if (file == nullptr) {
        debug_log("[TamsaUpdate]: answer serial not kept (%s): %s \n", error.c_str(), fresh.c_str());
        return false;
    }
    bool written = true;
    for (const entry& kept : entries) {
        // After the first failed write, the && stops the rest from being written.
        written = written &&
                  std::fprintf(file, "%s %llu\n", kept.key.c_str(), static_cast<unsigned long long>(kept.serial)) > 0;
    }
    // Flush and close are on the left of &&, so the file is closed even after a failed write.
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    // On any failure the kept file is left as it was and the ".new" file is removed.
    if (!written || !platform::replace_file(fresh, path_)) {
        debug_log("[TamsaUpdate]: answer serial not kept: %s \n", path_.c_str());
        (void)platform::delete_file(fresh);
        return false;
    }
    return true;
}

answer_verdict check_signed_answer(const std::vector<release_key>& keys, const std::string& answer,
                                   const std::string& signature_text, const answer_query& query,
                                   const std::string& serials_path, std::int64_t now_seconds) {
    answer_serials serials(serials_path);
    answer_verdict verdict =
        verify_answer_signature(keys, signature_text, answer, query, serials.highest(query), now_seconds);
    if (verdict.trusted) {
        (void)serials.keep(query, verdict.serial);  // a serial not kept only weakens later runs; logged
        debug_log("[TamsaUpdate]: answer signature verified, serial %llu \n",
                  static_cast<unsigned long long>(verdict.serial));
        return verdict;
    }
    // A stale or replayed answer is what a frozen or replaying service sends.
    const bool warning = verdict.reason == "replayed" || verdict.reason == "expired";
    debug_log("[TamsaUpdate]: %sanswer not trusted (%s): %s; no update this run \n", warning ? "warning: " : "",
              verdict.reason.c_str(), verdict.detail.c_str());
    return verdict;
}
