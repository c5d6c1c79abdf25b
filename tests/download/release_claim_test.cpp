// What a release signature's trusted comment must vouch for (version,
// product, channel, a newer version), checked on signatures made in the test
// in minisign's prehashed form with libsodium, so the same cases run on every
// platform the updater is built for.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "core/update_task.h"
#include "download/release_signature.h"
#include "tests/support/temp_dir.h"

// Named: test files are compiled in batches, and others define helpers of
// the same names.
namespace release_claim_test {

std::string base64_of(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::string ed25519_of(const std::string& message, const std::string& secret) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret.data()));
    return signature;
}

// A publisher's key pair, and signatures as `minisign -S` writes them.
class publisher_key {
public:
    publisher_key() {
        EXPECT_GE(sodium_init(), 0);
        public_.resize(crypto_sign_PUBLICKEYBYTES);
        secret_.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_.data()),
                            reinterpret_cast<unsigned char*>(secret_.data()));
        key_id_.resize(8);
        randombytes_buf(key_id_.data(), key_id_.size());
    }
    release_key key() const {
        release_key key;
        EXPECT_TRUE(parse_release_key(base64_of("Ed" + key_id_ + public_), key));
        return key;
    }
    std::string sign(const std::string& package, const std::string& trusted_comment) const {
        std::string hash(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                           reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
        const std::string signature = ed25519_of(hash, secret_);
        return "untrusted comment: signature from minisign secret key\n" + base64_of("ED" + key_id_ + signature) +
               "\ntrusted comment: " + trusted_comment + "\n" +
               base64_of(ed25519_of(signature + trusted_comment, secret_)) + "\n";
    }

private:
    std::string public_;
    std::string secret_;
    std::string key_id_;
};

// The update run a package is checked for, as the updater's command line and
// the service's answer give it.
struct run_values {
    std::string channel;
    std::string announced = "2.0.0";
    std::string running = "1.9.0";
};

release_claim claim_of(const run_values& values) {
    update_task task;
    task.product = "Sample Tool";
    task.channel = values.channel;
    task.package_version = values.announced;
    task.version = values.running;
    return release_claim_of(task);
}

struct claim_case {
    const char* name;
    std::string comment;
    run_values run;
    const char* reason;  // empty: verified
};

run_values run_of(const std::string& channel, const std::string& announced = "2.0.0",
                  const std::string& running = "1.9.0") {
    return {channel, announced, running};
}

// A signed beta replayed by a hostile answer to stable users of the same
// product must be refused; a comment without a channel (every release signed
// before the token) is judged as before.
TEST(release_claim, the_comment_binds_version_product_and_a_named_channel) {
    const publisher_key publisher;
    const test_support::temp_dir dir;
    const std::string package = std::string(70000, 'p') + "installer";
    const std::string path = dir.write("setup.exe", package);
    const std::string beta = "version=2.0.0 product=Sample%20Tool channel=beta";
    const std::string unnamed = "version=2.0.0 product=Sample%20Tool";
    const claim_case cases[] = {
        {"beta signed, beta query", beta, run_of("beta"), ""},
        {"beta signed, stable query", beta, run_of("stable"), "wrong-channel"},
        {"beta signed, a channel that only begins the same", beta, run_of("bet"), "wrong-channel"},
        {"beta signed, a query without a channel", beta, run_of(""), "wrong-channel"},
        {"beta and stable named", beta + " channel=stable", run_of("stable"), "wrong-channel"},
        {"an empty channel named", unnamed + " channel=", run_of("stable"), "wrong-channel"},
        {"no channel named, stable query", unnamed, run_of("stable"), ""},
        {"no channel named, beta query", unnamed, run_of("beta"), ""},
        {"channels= is another token", unnamed + " channels=beta", run_of("stable"), ""},
        {"the right channel, another version", beta, run_of("beta", "2.0.1"), "wrong-version"},
        {"the right channel, another product", "version=2.0.0 product=Other channel=beta", run_of("beta"),
         "wrong-product"},
        {"the right channel, not newer", beta, run_of("beta", "2.0.0", "2.0.0"), "not-newer"},
    };
    for (const claim_case& c : cases) {
        SCOPED_TRACE(c.name);
        const signature_verdict verdict =
            verify_release_signature({publisher.key()}, publisher.sign(package, c.comment), claim_of(c.run), path, "");
        EXPECT_EQ(verdict.reason, c.reason) << verdict.detail;
        EXPECT_EQ(verdict.verified, std::string(c.reason).empty());
    }
}

}  // namespace release_claim_test
