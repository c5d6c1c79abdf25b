// Signed answers: the update service's answer counts only with the
// publisher's minisign signature of its exact bytes, whose trusted comment
// ("answer channel=C product=P type=T serial=N expires=YYYY-MM-DDTHH:MM:SSZ")
// names the query it answers, a serial that never goes back and a time after
// which the answer is stale. Someone on the network path can then neither
// forge an answer, nor keep one for ever ("no update", or yesterday's
// release), nor replay an older one once a newer one was seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/release_signature.h"

// The query an answer was asked for, as the update query wrote it.
struct answer_query {
    std::string channel;
    std::string product;  // UTF-8, percent-encoded, as in the query
    std::int32_t type = 0;
};

// The outcome of one check. reason is one word for tools and the log:
// "unsigned", "bad-signature", "wrong-query", "replayed", "expired".
struct answer_verdict {
    bool trusted = false;
    std::string reason;
    std::string detail;
    std::uint64_t serial = 0;
    // The comment's expiry, seconds since 1970 (UTC); 0 when unread.
    std::int64_t expires_seconds = 0;
};

// Checks signature_text (a whole .minisig file, prehashed form) against the
// exact bytes of answer: made with one of keys, for query, with a serial of
// at least highest_serial, and expiring after now_seconds.
answer_verdict verify_answer_signature(const std::vector<release_key>& keys, const std::string& signature_text,
                                       const std::string& answer, const answer_query& query,
                                       std::uint64_t highest_serial, std::int64_t now_seconds);

// The highest serial seen for each query, kept in a file of the updater's
// own beside it. The file is believed only while it is a plain, single-link
// file of this account; it is replaced in one step by a file made
// exclusively, so that another account that can write the folder can
// neither raise nor lower what a later run trusts through it.
class answer_serials {
public:
    explicit answer_serials(std::string path);
    // The highest serial kept for query; 0 when none (or the file is not ours).
    std::uint64_t highest(const answer_query& query) const;
    // Keeps serial for query when it is higher than the one kept; false
    // (after a log line) when the file could not be written.
    bool keep(const answer_query& query, std::uint64_t serial);

private:
    struct entry {
        std::string key;
        std::uint64_t serial = 0;
    };
    static std::string key_of(const answer_query& query);
    std::vector<entry> read() const;
    std::string path_;
};

// The whole check of a run: verifies the answer against the compiled release
// keys and the serials kept at serials_path, keeps the new serial, and logs
// one line. The verdict says whether the answer may be acted on.
answer_verdict check_signed_answer(const std::vector<release_key>& keys, const std::string& answer,
                                   const std::string& signature_text, const answer_query& query,
                                   const std::string& serials_path, std::int64_t now_seconds);
