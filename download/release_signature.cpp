// Reading and checking minisign release signatures with libsodium.
#include "download/release_signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "core/update_task.h"
#include "core/version_order.h"

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// 64 bytes; a prehash of any other size is not used.
constexpr std::size_t HASH_BYTES = crypto_generichash_BYTES_MAX;  // BLAKE2b-512
constexpr std::size_t READ_BLOCK_BYTES = 64 * 1024;
// A legacy signature covers the package itself, which libsodium checks in
// one piece in memory; larger packages must be signed prehashed.
constexpr std::uint64_t LEGACY_MAX_BYTES = 512ull * 1024 * 1024;
// No signature file minisign writes comes near this; anything longer is refused unread.
constexpr std::size_t SIGNATURE_MAX_BYTES = 8192;

// The signature line: algorithm, key id, Ed25519 signature.
struct signature_line {
    // "Ed" marks the legacy form over the raw bytes, "ED" the prehashed form over the BLAKE2b-512
    // hash.
    unsigned char algorithm[2];
    unsigned char key_id[8];
    unsigned char signature[crypto_sign_BYTES];
};
// The base64 line decodes straight into this struct, so it must hold exactly 2 + 8 + 64 bytes with
// no padding.
static_assert(sizeof(signature_line) == 74);

struct parsed_signature {
    signature_line line{};
    std::string trusted_comment;
    // Covers the signature bytes followed by the trusted comment text, which binds the comment to
    // the key.
    unsigned char global_signature[crypto_sign_BYTES]{};
};

struct key_line {
    unsigned char algorithm[2];
    unsigned char key_id[8];
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
};
// 2 + 8 + 32 bytes, the exact length a public key line must decode to.
static_assert(sizeof(key_line) == 42);

bool sodium_ready() {
    // sodium_init runs on the first call only; a function-local static is initialised once even
    // across threads, and later calls return the stored result.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Decodes standard base64 to exactly size bytes.
bool decode_exact(std::string_view text, void* out, std::size_t size) {
    if (text.empty()) return false;
    std::size_t decoded = 0;
    const char* end = nullptr;
    const int result = sodium_base642bin(static_cast<unsigned char*>(out), size, text.data(), text.size(), nullptr,
                                         &decoded, &end, sodium_base64_VARIANT_ORIGINAL);
    // The decode must succeed, yield exactly size bytes and consume the whole text; text that
    // would decode to more bytes than size fails in the decoder.
    return result == 0 && decoded == size && end == text.data() + text.size();
}

// Lines without their line feed (and carriage return); trailing empty lines dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        // One trailing carriage return is dropped, so CRLF files read like LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool parse_signature(std::string_view text, parsed_signature& out) {
    const std::vector<std::string_view> lines = split_lines(text);
    // Exactly four lines in minisign's order: untrusted comment, signature line, trusted comment,
    // global signature. The untrusted comment's content is never used.
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
        return false;
    }
    if (!decode_exact(lines[1], &out.line, sizeof out.line)) return false;
    if (!decode_exact(lines[3], out.global_signature, sizeof out.global_signature)) return false;
    // The prefix is cut off and the rest kept byte for byte, since these are the bytes
    // comment_signature_holds appends after the signature.
    out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    return true;
}

bool is_prehashed(const signature_line& line) {
    // Only the case of the second letter tells the forms apart; any other pair is neither form and
    // verify_release_signature refuses it as malformed.
    return line.algorithm[0] == 'E' && line.algorithm[1] == 'D';
}

bool is_legacy(const signature_line& line) {
    return line.algorithm[0] == 'E' && line.algorithm[1] == 'd';
}

// True when the comment names key=expected and names no other value of key.
bool names_only(std::string_view comment, std::string_view key, const std::string& expected) {
    const std::vector<std::string_view> values = comment_values(comment, key);
    // An empty expected value or a comment without the key never matches; "version=1.2
    // version=1.3" fails against "1.2" because every value must equal it.
    if (expected.empty() || values.empty()) return false;
    return std::all_of(values.begin(), values.end(), [&](std::string_view value) { return value == expected; });
}

// A legacy signature covers the package in memory; a 32-bit program may
// not find that much address space in one piece, so it never tries.
constexpr bool LEGACY_FORM_POSSIBLE = sizeof(void*) >= 8;

// Fills only reason and detail; verify_release_signature sets verified afterwards from whether
// reason is empty.
signature_verdict refused(std::string reason, std::string detail) {
    signature_verdict verdict;
    verdict.reason = std::move(reason);
    verdict.detail = std::move(detail);
    return verdict;
}

const release_key* find_key(const std::vector<release_key>& keys, const unsigned char (&key_id)[8]) {
    for (const release_key& key : keys) {
        // sodium_memcmp compares the eight id bytes in constant time; the first matching key is
        // taken.
        if (sodium_memcmp(key.key_id.data(), key_id, sizeof key_id) == 0) return &key;
    }
    return nullptr;
}

using file_ptr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

file_ptr open_for_reading(const std::string& path) {
    return file_ptr(std::fopen(path.c_str(), "rb"), &std::fclose);
}

// The whole file, for a legacy signature; nothing when it cannot be read,
// is too large, or does not fit in memory.
std::optional<std::string> read_whole(const std::string& path, bool& too_large) try {
    too_large = false;
    file_ptr file = open_for_reading(path);
    if (!file) return std::nullopt;
    std::string content;
    auto block = std::make_unique<char[]>(READ_BLOCK_BYTES);
    for (;;) {
        const std::size_t got = std::fread(block.get(), 1, READ_BLOCK_BYTES, file.get());
        if (got > 0) {
            // Tested before appending, so content never exceeds 512 MiB: once a block would pass
            // the limit, too_large is set and nothing more is read.
            if (content.size() + got > LEGACY_MAX_BYTES) {
                too_large = true;
                return std::nullopt;
            }
            content.append(block.get(), got);
        }
        // A short read means end of file or an error; ferror below tells them apart.
        if (got < READ_BLOCK_BYTES) break;
    }
    if (std::ferror(file.get()) != 0) return std::nullopt;
    return content;
} catch (const std::bad_alloc&) {
    // too_large stays false here, so a package within the limit that cannot be allocated is
    // reported as unreadable.
    return std::nullopt;
}

// The package's own signature: over its BLAKE2b-512 hash (prehashed) or
// over its bytes (legacy).
signature_verdict check_package_bytes(const release_key& key, const signature_line& line,
                                      const std::string& package_path, const std::string& prehash) {
    if (is_prehashed(line)) {
        // A caller's prehash is used only when it has the full 64 bytes; otherwise the file is
        // hashed here, and an unreadable file gives an empty hash that fails the size test.
        const std::string hash = prehash.size() == HASH_BYTES ? prehash : file_blake2b(package_path);
        if (hash.size() != HASH_BYTES) {
            return refused("unreadable-package", "the package cannot be read: " + package_path);
        }
        if (crypto_sign_verify_detached(line.signature, reinterpret_cast<const unsigned char*>(hash.data()),
                                        hash.size(), key.public_key.data()) != 0) {
            return refused("bad-signature", "the package's bytes are not the ones signed");
        }
        return {};
    }
    bool too_large = false;
    const std::optional<std::string> content = read_whole(package_path, too_large);
    if (!content) {
        return too_large ? refused("too-large", "a legacy signature on a package over 512 MiB; sign it prehashed")
                         : refused("unreadable-package", "the package cannot be read: " + package_path);
    }
    // The legacy form checks the signature over the whole file content held in memory.
    if (crypto_sign_verify_detached(line.signature, reinterpret_cast<const unsigned char*>(content->data()),
                                    content->size(), key.public_key.data()) != 0) {
        return refused("bad-signature", "the package's bytes are not the ones signed");
    }
    return {};
}

}  // namespace

std::vector<std::string_view> comment_values(std::string_view comment, std::string_view key) {
    std::vector<std::string_view> values;
    while (!comment.empty()) {
        const std::size_t start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        const std::size_t end = comment.find_first_of(" \t");
        const std::string_view token = comment.substr(0, end);
        // With key "version", "version=1.2" gives "1.2", "version=" gives an empty value, and
        // "versions=1" or a bare "version" give nothing.
        if (token.size() > key.size() && token.starts_with(key) && token[key.size()] == '=') {
            values.push_back(token.substr(key.size() + 1));
        }
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end);
    }
    return values;
}

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Bytes are taken from last to first, so the eight bytes print as a little-endian number in
    // uppercase hex.
    for (std::size_t i = key_id.size(); i > 0; --i) {
        text += DIGITS[key_id[i - 1] >> 4];
        text += DIGITS[key_id[i - 1] & 0x0f];
    }
    // minisign writes the number without leading zeros (and "0" for zero).
    const std::size_t first = text.find_first_not_of('0');
    // Key id bytes 01 followed by seven zeros give "0000000000000001" and then "1".
    return first == std::string::npos ? "0" : text.substr(first);
}

bool parse_release_key(std::string_view text, release_key& key) {
    const std::vector<std::string_view> lines = split_lines(text);
    std::string_view encoded;
    // One line is a bare base64 key; with two lines, the first must be an untrusted comment, the
    // layout of a minisign public key file.
    if (lines.size() == 1) {
        encoded = lines[0];
    } else if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED_PREFIX)) {
        encoded = lines[1];
    } else {
        return false;
    }
    if (!sodium_ready()) return false;
    key_line line{};
    // A key line must carry "Ed"; the same key checks both signature forms.
    if (!decode_exact(encoded, &line, sizeof line) || line.algorithm[0] != 'E' || line.algorithm[1] != 'd') {
        return false;
    }
    std::copy(std::begin(line.key_id), std::end(line.key_id), key.key_id.begin());
    std::copy(std::begin(line.public_key), std::end(line.public_key), key.public_key.begin());
    return true;
}

std::string file_blake2b(const std::string& path) {
    if (!sodium_ready()) return {};
    file_ptr file = open_for_reading(path);
    if (!file) return {};
    crypto_generichash_state state;
    // Unkeyed BLAKE2b with a 64-byte output, the hash the prehashed form signs.
    if (crypto_generichash_init(&state, nullptr, 0, HASH_BYTES) != 0) return {};
    auto block = std::make_unique<unsigned char[]>(READ_BLOCK_BYTES);
    for (;;) {
        const std::size_t got = std::fread(block.get(), 1, READ_BLOCK_BYTES, file.get());
        if (got > 0) (void)crypto_generichash_update(&state, block.get(), got);  // cannot fail on a valid state
        if (got < READ_BLOCK_BYTES) break;
    }
    if (std::ferror(file.get()) != 0) return {};
    // The result holds the 64 raw hash bytes, not hex.
    std::string hash(HASH_BYTES, '\0');
    if (crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash.data()), hash.size()) != 0) return {};
    return hash;
}

release_claim release_claim_of(const update_task& task) {
    return {task.package_version, task.query_product(), task.version, task.versions, task.channel};
}

namespace {

// The refusal of a legacy signature this program does not take, before any
// key or byte is looked at; nothing for a prehashed one.
std::optional<signature_verdict> legacy_refusal(const parsed_signature& signature, legacy_signatures legacy) {
    if (!is_legacy(signature.line)) return std::nullopt;
    // Refusal by configuration comes before any key lookup, so the reason names the form rather
    // than a key.
    if (legacy == legacy_signatures::refused) {
        return refused("legacy-form",
                       "a legacy signature (minisign -l), which this program does not accept; sign "
                       "the package with minisign's default form");
    }
    // On a 32-bit build the legacy form is refused even when configuration accepts it.
    if (!LEGACY_FORM_POSSIBLE) {
        return refused("legacy-form",
                       "a legacy signature, which a 32-bit program does not check; sign the package "
                       "with minisign's default form");
    }
    return std::nullopt;
}

// The trusted comment's promises, against what this run expects.
// The trusted comment is signed together with the signature itself.
bool comment_signature_holds(const parsed_signature& signature, const release_key& key) {
    // Changing either the signature bytes or the comment text breaks this check.
    std::string signed_comment(reinterpret_cast<const char*>(signature.line.signature), crypto_sign_BYTES);
    signed_comment += signature.trusted_comment;
    return crypto_sign_verify_detached(signature.global_signature,
                                       reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                       signed_comment.size(), key.public_key.data()) == 0;
}

std::optional<signature_verdict> claim_refusal(const parsed_signature& signature, const release_claim& claim) {
    const std::string_view comment = signature.trusted_comment;
    // Version and product must each appear in the comment and name only the claimed value.
    if (!names_only(comment, "version", claim.version)) {
        return refused("wrong-version", "the signature is not for version " + claim.version + " (\"" +
                                            signature.trusted_comment + "\")");
    }
    if (!names_only(comment, "product", claim.product)) {
        return refused("wrong-product", "the signature is not for product " + claim.product + " (\"" +
                                            signature.trusted_comment + "\")");
    }
    // A beta signed for the same product must not reach stable users: a
    // channel the comment names binds the release to that channel's query.
    if (!comment_values(comment, "channel").empty() && !names_only(comment, "channel", claim.channel)) {
        return refused("wrong-channel", "the signature is not for channel " + claim.channel + " (\"" +
                                            signature.trusted_comment + "\")");
    }
    const std::optional<std::string>& running = claim.running_version;
    // With a running version given, an empty one or a release that claim.versions does not order
    // as newer is refused; with none given, the check is skipped.
    if (running && (running->empty() || !claim.versions.is_newer(claim.version, *running))) {
        return refused("not-newer", "version " + claim.version + " is not newer than the running " + *running);
    }
    // Only the publisher's own comment can say the form; a prehashed
    // signature turned into a legacy one carries a comment without it.
    if (is_legacy(signature.line) && !names_only(comment, "form", "legacy")) {
        return refused("legacy-form", "a legacy signature whose trusted comment does not say form=legacy");
    }
    return std::nullopt;
}

}  // namespace

signature_verdict verify_release_signature(const std::vector<release_key>& keys, const std::string& signature_text,
                                           const release_claim& claim, const std::string& package_path,
                                           const std::string& prehash, legacy_signatures legacy) {
    // Each check below returns on its first refusal, cheapest first, so the package file is read
    // only after all the others have passed.
    if (!sodium_ready()) return refused("malformed", "the signature library cannot start");
    if (signature_text.empty()) return refused("unsigned", "the update service sent no signature");
    parsed_signature signature;
    // The size limit is tested before parsing, so an oversized text is never split into lines.
    if (signature_text.size() > SIGNATURE_MAX_BYTES || !parse_signature(signature_text, signature) ||
        (!is_prehashed(signature.line) && !is_legacy(signature.line))) {
        return refused("malformed", "the signature is not a minisign signature");
    }
    if (std::optional<signature_verdict> refusal = legacy_refusal(signature, legacy)) return *refusal;
    std::array<unsigned char, 8> key_id{};
    std::copy(std::begin(signature.line.key_id), std::end(signature.line.key_id), key_id.begin());
    const release_key* key = find_key(keys, signature.line.key_id);
    if (key == nullptr) {
        signature_verdict verdict = refused("unknown-key", "signed with key " + key_id_text(key_id) + ", not ours");
        // The key id is also returned on this refusal, so the caller can name the key that signed.
        verdict.key_id = key_id_text(key_id);
        return verdict;
    }
    // The comment's signature is checked before its content, so the claim checks judge only text
    // the key signed.
    if (!comment_signature_holds(signature, *key)) {
        return refused("bad-comment-signature", "the trusted comment is not the one signed");
    }
    if (std::optional<signature_verdict> refusal = claim_refusal(signature, claim)) return *refusal;
    signature_verdict verdict = check_package_bytes(*key, signature.line, package_path, prehash);
    verdict.key_id = key_id_text(key_id);
    // check_package_bytes leaves reason empty on success, and that alone marks the verdict
    // verified.
    verdict.verified = verdict.reason.empty();
    return verdict;
}

// The texts of the key files named at build time; defined in a source the
// build generates from them.
const std::vector<std::string_view>& compiled_release_key_texts();

namespace {

struct compiled_keys {
    std::vector<release_key> keys;
    bool compiled = false;
};

const compiled_keys& read_compiled_keys() {
    // The lambda runs once, on first use, and its result is kept for every later call.
    static const compiled_keys result = [] {
        compiled_keys read;
        // compiled records that key texts were built in even when none of them parses, so "no keys
        // built in" can be told from "no key readable".
        read.compiled = !compiled_release_key_texts().empty();
        for (std::string_view text : compiled_release_key_texts()) {
            release_key key;
            // The build checks each file; a key it let through and that still
            // does not read is left out, so that no package is accepted with it.
            if (parse_release_key(text, key)) read.keys.push_back(key);
        }
        return read;
    }();
    return result;
}

}  // namespace

const std::vector<release_key>& compiled_release_keys() {
    return read_compiled_keys().keys;
}

bool release_keys_compiled() {
    return read_compiled_keys().compiled;
}

legacy_signatures compiled_legacy_signatures() {
#if TAMSA_LEGACY_SIGNATURES
    return legacy_signatures::accepted;
#else
    return legacy_signatures::refused;
#endif
}

signature_verdict verify_signed_bytes(const std::vector<release_key>& keys, const std::string& signature_text,
                                      const std::string& bytes, std::string& trusted_comment) {
    // Cleared first, so on any refusal the caller holds no comment.
    trusted_comment.clear();
    if (!sodium_ready()) return refused("malformed", "the signature library cannot start");
    if (signature_text.empty()) return refused("unsigned", "no signature came");
    parsed_signature signature;
    if (signature_text.size() > SIGNATURE_MAX_BYTES || !parse_signature(signature_text, signature) ||
        !is_prehashed(signature.line)) {
        return refused("malformed", "not a minisign signature of the prehashed form");
    }
    std::array<unsigned char, 8> key_id{};
    std::copy(std::begin(signature.line.key_id), std::end(signature.line.key_id), key_id.begin());
    const release_key* key = find_key(keys, signature.line.key_id);
    if (key == nullptr) return refused("unknown-key", "signed with key " + key_id_text(key_id) + ", not ours");
    if (!comment_signature_holds(signature, *key)) {
        return refused("bad-comment-signature", "the trusted comment is not the one signed");
    }
    unsigned char hash[HASH_BYTES];
    // Hashes the bytes with the same unkeyed 64-byte BLAKE2b as file_blake2b, then checks the
    // signature over that hash.
    if (crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           nullptr, 0) != 0 ||
        crypto_sign_verify_detached(signature.line.signature, hash, sizeof hash, key->public_key.data()) != 0) {
        return refused("bad-signature", "the bytes are not the ones signed");
    }
    signature_verdict verdict;
    verdict.verified = true;
    verdict.key_id = key_id_text(key_id);
    // The comment is handed out only after both signatures have held.
    trusted_comment = signature.trusted_comment;
    return verdict;
}
