// Signed answers: the check of an answer's signature (a table of forged,
// replayed, stale and misdirected answers), the whole update check against a
// service on 127.0.0.1 with and without the check, and the file of serials
// seen, attacked by another account of the machine.
#include "download/answer_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "core/text_utils.h"
#include "core/update_task.h"
#include "core/utc_time.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/update_check/test_server.h"
#include "update_check/http_client.h"
#include "update_check/update_query.h"
#include "update_check/update_settings.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

// The test clock is fixed. SIGNED is six hours before NOW and EXPIRES is a week after SIGNED, so
// the default comment is fresh at NOW.
const std::int64_t NOW = *parse_utc_time("2026-12-13T12:00:00Z");
const char* const SIGNED = "2026-12-13T06:00:00Z";
const char* const EXPIRES = "2026-12-20T06:00:00Z";
// The product is in the percent-encoded form the query sends ("Sample Tool" with %20), and the
// signed comment must hold exactly this form.
const answer_query QUERY{"stable", "Sample%20Tool", 2};
const std::string ANSWER =
    "{\"code\":0,\"data\":{\"version\":\"2.0\",\"blockurl\":[{\"url\":\"http://h/p.exe\",\"md5\":\"ab\","
    "\"ver_range\":\"1.0-2.0\"}]}}\n";

// sodium_base64_encoded_len counts the terminating zero, so after encoding the string is shrunk to
// strlen to drop it.
std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// A publisher's key made in memory, signing as minisign does (prehashed form).
class test_key {
public:
    // sodium_init returns 0, or 1 when libsodium is already initialised, and -1 on failure, so
    // only failure breaks the check. The key id is 8 random bytes, which makes each test_key
    // distinct.
    test_key() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(key_.public_key.data(), secret_);
        randombytes_buf(key_.key_id.data(), key_.key_id.size());
    }
    const release_key& key() const { return key_; }
    // The bytes are hashed with BLAKE2b (crypto_generichash) at its 64-byte maximum, and the hash
    // is signed. The signature line is the "ED" tag, the key id and that signature. A second,
    // global signature covers the first signature followed by the trusted comment, so the comment
    // cannot change without it failing.
    std::string sign(const std::string& bytes, const std::string& comment) const {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           nullptr, 0);
        // 74 bytes = 2 for the tag + 8 for the key id + 64 (crypto_sign_BYTES) for the signature.
        unsigned char line[74] = {'E', 'D'};
        std::memcpy(line + 2, key_.key_id.data(), 8);
        crypto_sign_detached(line + 10, nullptr, hash, sizeof hash, secret_);
        std::string global_input(reinterpret_cast<const char*>(line + 10), crypto_sign_BYTES);
        global_input += comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), secret_);
        return "untrusted comment: signature from the test key\n" + base64(line, sizeof line) +
               "\ntrusted comment: " + comment + "\n" + base64(global, sizeof global) + "\n";
    }

private:
    release_key key_;
    unsigned char secret_[crypto_sign_SECRETKEYBYTES] = {};
};

// The defaults describe a genuine answer to QUERY with serial 5. Each table row changes at most
// one field.
struct comment_fields {
    std::string channel = "stable";
    std::string product = "Sample%20Tool";
    std::string type = "2";
    std::string serial = "5";
    std::string signed_at = SIGNED;
    std::string expires = EXPIRES;
};

// The fields are joined as space-separated key=value pairs. A value with a space and another
// "channel=" (the "two channels" row) must be rejected rather than read as two keys.
std::string comment_of(const comment_fields& f) {
    return "answer channel=" + f.channel + " product=" + f.product + " type=" + f.type + " serial=" + f.serial +
           " signed=" + f.signed_at + " expires=" + f.expires;
}

class answer_signature_test : public ::testing::Test {
protected:
    test_key publisher_;
    test_key stranger_;
};

// Each row signs ANSWER under a possibly altered comment and may transform the signature. It then
// verifies against the row's own answer bytes, the highest serial already seen and the row's
// clock. An empty reason means trusted.
TEST_F(answer_signature_test, only_a_fresh_answer_signed_for_the_query_is_trusted) {
    struct row {
        const char* name;
        std::function<void(comment_fields&)> change;               // of the signed comment
        std::string answer;                                        // the bytes the service sends
        std::function<std::string(const std::string&)> signature;  // from the genuine one
        // A serial equal to highest is accepted (row "the same serial again", 5 against 5), while
        // a lower one is "replayed" (5 against 6).
        std::uint64_t highest;
        std::int64_t now;
        const char* reason;
    };
    const auto same = [](const std::string& s) { return s; };
    const auto none = [](comment_fields&) {};
    const std::vector<row> rows = {
        {"genuine", none, ANSWER, same, 4, NOW, ""},
        {"the same serial again", none, ANSWER, same, 5, NOW, ""},
        {"replayed older serial", none, ANSWER, same, 6, NOW, "replayed"},
        {"expired", [](comment_fields& f) { f.expires = "2026-12-13T11:59:59Z"; }, ANSWER, same, 0, NOW, "expired"},
        {"expires this second", [](comment_fields& f) { f.expires = "2026-12-13T12:00:00Z"; }, ANSWER, same, 0, NOW,
         "expired"},
        // A clock two days behind the signing is taken as the signing time:
        // the answer is judged from then, never from earlier.
        {"clock far behind, still fresh", none, ANSWER, same, 0, NOW - 3 * 86400, ""},
        {"clock behind, expired since signing",
         [](comment_fields& f) {
             // Signing time and expiry are both NOW's second. Even judged from the signing time,
             // which is later than the clock three days behind, the answer is already expired,
             // since an expiry equal to the judging time counts as expired.
             f.signed_at = "2026-12-13T12:00:00Z";
             f.expires = "2026-12-13T12:00:00Z";
         },
         ANSWER, same, 0, NOW - 3 * 86400, "expired"},
        {"another channel", [](comment_fields& f) { f.channel = "beta"; }, ANSWER, same, 0, NOW, "wrong-query"},
        {"another product", [](comment_fields& f) { f.product = "Other"; }, ANSWER, same, 0, NOW, "wrong-query"},
        {"product not as the query encodes it", [](comment_fields& f) { f.product = "Sample Tool"; }, ANSWER, same, 0,
         NOW, "wrong-query"},
        {"another type", [](comment_fields& f) { f.type = "1"; }, ANSWER, same, 0, NOW, "wrong-query"},
        {"two channels", [](comment_fields& f) { f.channel = "stable channel=beta"; }, ANSWER, same, 0, NOW,
         "wrong-query"},
        {"no serial", [](comment_fields& f) { f.serial = ""; }, ANSWER, same, 0, NOW, "wrong-query"},
        {"serial not a number", [](comment_fields& f) { f.serial = "5x"; }, ANSWER, same, 0, NOW, "wrong-query"},
        {"expiry not a time", [](comment_fields& f) { f.expires = "2026-12-20"; }, ANSWER, same, 0, NOW, "wrong-query"},
        {"bytes changed", none, ANSWER.substr(0, ANSWER.size() - 1) + " \n", same, 0, NOW, "bad-signature"},
        {"an empty answer", none, "", same, 0, NOW, "bad-signature"},
        {"no signature", none, ANSWER, [](const std::string&) { return std::string(); }, 0, NOW, "unsigned"},
        {"another key", none, ANSWER, [this](const std::string&) { return stranger_.sign(ANSWER, comment_of({})); }, 0,
         NOW, "bad-signature"},
        {"comment raised after signing", none, ANSWER,
         [](const std::string& s) {
             // The trusted comment is raised to serial 9 after signing. With highest at 7, serial
             // 9 would pass the replay check, so only the global signature over the comment can
             // reject it.
             std::string changed = s;
             changed.replace(changed.find("serial=5"), 8, "serial=9");
             return changed;
         },
         7, NOW, "bad-signature"},
        {"a web page", none, ANSWER, [](const std::string&) { return std::string("<html>404</html>"); }, 0, NOW,
         "bad-signature"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        comment_fields fields;
        r.change(fields);
        // The signature is always made over ANSWER. Only the "bytes changed" and "an empty answer"
        // rows verify different bytes against it.
        const std::string signature = r.signature(publisher_.sign(ANSWER, comment_of(fields)));
        const answer_verdict verdict =
            verify_answer_signature({publisher_.key()}, signature, r.answer, QUERY, r.highest, r.now);
        EXPECT_EQ(verdict.reason, r.reason) << verdict.detail;
        // An answer is trusted exactly when no reason is given.
        EXPECT_EQ(verdict.trusted, std::string(r.reason).empty());
    }
}

// The update check with the guard a build with signed answers installs,
// against a service on 127.0.0.1 that serves the answer and its signature.
class signed_check_test : public ::testing::Test {
protected:
    // The test HTTP timing and a 1 ms pass wait replace the defaults, and TearDown puts them back.
    // A missing signature is served as a 404 HTML page.
    void SetUp() override {
        saved_timing_ = default_http_timing();
        set_default_http_timing({1ms, {5000ms, 5000ms}});
        set_query_pass_wait(1ms);
        server_.server().Get("/soft/update/search", [this](const httplib::Request&, httplib::Response& res) {
            // Handlers run on the server's threads while check() swaps answer_ and signature_, so
            // both sides take lock_.
            std::lock_guard<std::mutex> guard(lock_);
            res.set_content(answer_, "application/json");
        });
        server_.server().Get("/soft/update/search.sig", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> guard(lock_);
            // An empty signature_ makes the .sig request fail with 404. In the "no signature" row
            // this must be reported as unsigned, not as a bad signature.
            if (signature_.empty()) {
                res.status = 404;
                res.set_content("<html>not found</html>", "text/html");
                return;
            }
            res.set_content(signature_, "text/plain");
        });
        ASSERT_TRUE(server_.start());
        set_update_settings_path(utf8_to_wide(dir_.file("update.ini")));
        // The settings file points the updater's host at the local server before any check runs.
        dir_.write("update.ini", "[UPDATE]\nhost=" + server_.host() + "\nis_test=2\n");
    }
    void TearDown() override {
        server_.stop();
        set_update_settings_path(L"");
        set_query_pass_wait(3000ms);
        set_default_http_timing(saved_timing_);
    }

    struct outcome {
        bool offered = false;
        bool untrusted = false;
        std::string log;
        std::vector<std::string> paths;
    };

    // One update check of "Sample Tool" 1.0 on channel stable.
    outcome check(const std::string& answer, const std::string& signature, bool with_guard) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            answer_ = answer;
            signature_ = signature;
        }
        // The product "Sample Tool" is percent-encoded by the query to "Sample%20Tool", the form
        // QUERY holds.
        launch_parameters app;
        app.channel = L"stable";
        app.product = L"Sample Tool";
        app.version = L"1.0";
        app.exe_name = L"tool.exe";
        app.quit_message_id = 1;
        app.product_window = 1;
        update_task task(app);
        outcome result;
        // An empty guard means no signature check, so only the answer itself is requested.
        answer_guard guard;
        if (with_guard) {
            // The guard checks against the serials file at the fixed NOW. It writes the result by
            // reference, so it must not outlive this call.
            guard = [&](const std::string& bytes, const std::string& text, const std::string& channel,
                        const std::string& product, std::int32_t type) {
                const answer_verdict verdict = check_signed_answer({publisher_.key()}, bytes, text,
                                                                   answer_query{channel, product, type}, serials_, NOW);
                result.untrusted = !verdict.trusted;
                return verdict.trusted;
            };
        }
        // Requests are counted from here so that paths holds only this check's requests.
        const std::size_t before = server_.requests().size();
        // stderr goes to a file during the check so that log lines can be counted afterwards.
        test_support::stderr_capture capture(dir_.file("log.txt"));
        result.offered = GetFileHash(task, guard);
        capture.restore();
        result.log = capture.text();
        const auto requests = server_.requests();
        for (std::size_t i = before; i < requests.size(); ++i) result.paths.push_back(requests[i].path);
        return result;
    }

    std::string signed_answer(const std::string& serial, const std::string& answer = ANSWER) {
        comment_fields fields;
        fields.serial = serial;
        return publisher_.sign(answer, comment_of(fields));
    }

    test_support::temp_dir dir_;
    // serials_ is built from dir_, so dir_ must stay declared before it.
    std::string serials_ = dir_.file("TamsaUpdate.answers");
    test_support::test_server server_;
    test_key publisher_;
    std::mutex lock_;
    std::string answer_;
    std::string signature_;
    http_timing saved_timing_;
};

// The search moves on by one character, so overlapping occurrences are counted too.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A trusted answer is requested first and its .sig second. The verification is logged once, and
// serial 5 is stored for QUERY.
TEST_F(signed_check_test, a_signed_answer_is_acted_on_and_its_serial_kept) {
    const outcome result = check(ANSWER, signed_answer("5"), true);
    EXPECT_TRUE(result.offered) << result.log;
    EXPECT_FALSE(result.untrusted);
    EXPECT_EQ(result.paths, (std::vector<std::string>{"/soft/update/search", "/soft/update/search.sig"}));
    EXPECT_EQ(count_of(result.log, "answer signature verified, serial 5"), 1u) << result.log;
    EXPECT_EQ(answer_serials(serials_).highest(QUERY), 5u);
}

// Before each row, the serials file is removed and a trusted answer with serial 7 that offers
// nothing (version 1.0 is the installed one) is recorded. The row's answer must then be refused
// with exactly one "not trusted" line. The kept serial stays 7, so a refused answer never writes a
// serial.
TEST_F(signed_check_test, an_untrusted_answer_offers_nothing_and_says_why_once) {
    const std::string newer = "{\"code\":0,\"data\":{\"version\":\"1.0\",\"blockurl\":[]}}\n";
    // A newer answer (serial 7, nothing to offer) was seen before each case.
    struct row {
        const char* name;
        std::string answer;
        std::string signature;
        const char* line;
    };
    const row rows[] = {
        {"replayed previous answer", ANSWER, signed_answer("6"), "warning: answer not trusted (replayed)"},
        {"no signature", ANSWER, "", "answer not trusted (unsigned)"},
        {"answer changed", ANSWER + " ", signed_answer("8"), "answer not trusted (bad-signature)"},
        {"other product's answer", ANSWER,
         publisher_.sign(ANSWER, comment_of({.channel = "stable", .product = "Other", .serial = "9"})),
         "answer not trusted (wrong-query)"},
        {"expired", ANSWER, publisher_.sign(ANSWER, comment_of({.serial = "9", .expires = "2026-12-13T11:00:00Z"})),
         "warning: answer not trusted (expired)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::filesystem::remove(serials_);
        const outcome seen = check(newer, signed_answer("7", newer), true);
        ASSERT_FALSE(seen.untrusted) << seen.log;
        const outcome result = check(r.answer, r.signature, true);
        EXPECT_FALSE(result.offered);
        EXPECT_TRUE(result.untrusted);
        EXPECT_EQ(count_of(result.log, r.line), 1u) << result.log;
        EXPECT_EQ(count_of(result.log, "answer not trusted"), 1u) << result.log;
        EXPECT_EQ(answer_serials(serials_).highest(QUERY), 7u);
    }
}

// A build without signed answers asks for no signature and acts on the answer as before.
TEST_F(signed_check_test, without_the_check_the_answer_alone_decides) {
    // Without a guard, only the answer path is requested and no serials file is created.
    const outcome result = check(ANSWER, "", false);
    EXPECT_TRUE(result.offered) << result.log;
    EXPECT_EQ(result.paths, std::vector<std::string>{"/soft/update/search"});
    EXPECT_FALSE(std::filesystem::exists(serials_));
}

// Serials are kept per query. keep returns true for a lower serial (3 after 5) but does not store
// it. The largest 64-bit value is stored and read back intact.
TEST(answer_serials_test, only_a_higher_serial_is_kept_per_query) {
    test_support::temp_dir dir;
    answer_serials serials(dir.file("TamsaUpdate.answers"));
    const answer_query other{"beta", "Sample%20Tool", 2};
    EXPECT_EQ(serials.highest(QUERY), 0u);
    EXPECT_TRUE(serials.keep(QUERY, 5));
    EXPECT_TRUE(serials.keep(other, 9));
    EXPECT_TRUE(serials.keep(QUERY, 3));
    EXPECT_EQ(serials.highest(QUERY), 5u);
    EXPECT_EQ(serials.highest(other), 9u);
    EXPECT_TRUE(serials.keep(QUERY, 18446744073709551615ull));
    EXPECT_EQ(serials.highest(QUERY), 18446744073709551615ull);
    // A cut or damaged file is read for what it still holds.
    dir.write("TamsaUpdate.answers", "stable Sample%20Tool 2 12\nbeta Sample%20Tool 2 1");
    EXPECT_EQ(serials.highest(QUERY), 12u);
    EXPECT_EQ(serials.highest(other), 1u);
    dir.write("TamsaUpdate.answers", "stable Sample%20Tool 2 -3\ngarbage\n\n");
    EXPECT_EQ(serials.highest(QUERY), 0u);
}

#ifndef _WIN32
constexpr uid_t NOBODY = 65534;

// Runs step in a child process as another account; its exit status (3: the
// account could not be taken).
int as_nobody(const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(3);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Returns true only when both the write and the close succeed, since a failed close can lose
// buffered text.
bool write_as_text(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written;
}

// Another account that can write the program's folder plants something at
// the serials' file (or the name its replacement is made under): what it
// planted is never believed, never written through, and the next serial is
// kept in a file of our own.
TEST(answer_serials_test, what_another_account_plants_is_not_believed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    struct row {
        const char* name;
        std::string planted_name;  // under the folder
        std::function<bool(const std::string& folder, const std::string& planted)> plant;
        // 3 is the serial this test keeps; 0 means keep fails and nothing is read back.
        std::uint64_t kept_after;  // 0: the file cannot be made (a folder in the way)
    };
    const std::string high = "stable Sample%20Tool 2 999\n";
    const row rows[] = {
        {"a link to a file holding a high serial", "TamsaUpdate.answers",
         [&](const std::string& folder, const std::string& planted) {
             return write_as_text(folder + "bait", high) && ::symlink((folder + "bait").c_str(), planted.c_str()) == 0;
         },
         3},
        {"a file of another account with a high serial", "TamsaUpdate.answers",
         [&](const std::string&, const std::string& planted) { return write_as_text(planted, high); }, 3},
        {"a folder", "TamsaUpdate.answers",
         [](const std::string&, const std::string& planted) { return ::mkdir(planted.c_str(), 0777) == 0; }, 0},
        {"a link at the replacement's name", "TamsaUpdate.answers.new",
         [&](const std::string& folder, const std::string& planted) {
             return write_as_text(folder + "bait", high) && ::symlink((folder + "bait").c_str(), planted.c_str()) == 0;
         },
         3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test_support::temp_dir dir;
        ASSERT_EQ(::chmod(dir.dir().c_str(), 01777), 0);
        const std::string path = dir.file("TamsaUpdate.answers");
        const std::string planted = dir.file(r.planted_name);
        // The planting itself must succeed under the other account, or the row proves nothing.
        ASSERT_EQ(as_nobody([&] { return r.plant(dir.dir(), planted); }), 0);
        answer_serials serials(path);
        test_support::stderr_capture capture(dir.file("log.txt"));
        EXPECT_EQ(serials.highest(QUERY), 0u);
        EXPECT_EQ(serials.keep(QUERY, 3), r.kept_after != 0);
        EXPECT_EQ(serials.highest(QUERY), r.kept_after);
        capture.restore();
        if (std::filesystem::exists(dir.file("bait"))) {
            EXPECT_EQ(test_support::read_file(dir.file("bait")), high);
        }
        if (r.kept_after != 0) {
            // lstat is used instead of stat so that a link left at the path is seen as a link, not
            // as its target.
            struct stat info {};
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_uid, ::geteuid());
            // No permission bits remain for group or others.
            EXPECT_EQ(info.st_mode & 077, 0u);
        }
    }
}

// The kept serial in a folder others can write (with the sticky bit, as
// such folders are): another account can neither rewrite nor replace it.
TEST(answer_serials_test, another_account_cannot_lower_the_kept_serial) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    test_support::temp_dir dir;
    ASSERT_EQ(::chmod(dir.dir().c_str(), 01777), 0);
    const std::string path = dir.file("TamsaUpdate.answers");
    answer_serials serials(path);
    ASSERT_TRUE(serials.keep(QUERY, 7));
    const std::string low = "stable Sample%20Tool 2 1\n";
    EXPECT_EQ(as_nobody([&] { return write_as_text(path, low); }), 1);
    EXPECT_EQ(as_nobody([&] {
                  const std::string own = dir.file("mine");
                  return write_as_text(own, low) && std::rename(own.c_str(), path.c_str()) == 0;
              }),
              1);
    EXPECT_EQ(as_nobody([&] { return ::unlink(path.c_str()) == 0; }), 1);
    EXPECT_EQ(serials.highest(QUERY), 7u);
}
#endif

}  // namespace
