// Delta packages applied: the genuine patch rebuilds the release exactly;
// every damaged, foreign, truncated or endless patch ends in an error within
// the result's size, and a failed apply leaves no file that looks like a
// package.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "download/delta/delta_file.h"
#include "download/delta/patch_apply.h"
#include "platform/mapped_file.h"
#include "tests/download/delta_making.h"
#include "tests/support/temp_dir.h"

namespace {

using delta::apply_error;

// Builds a 1 MiB release from seed 7, its successor from seed 8 and the zstd patch between them.
// Members initialize in declaration order, so target can use base, and patch can use both.
struct pair_fixture {
    std::string base = delta_test::release_bytes(1 << 20, 7);
    std::string target = delta_test::next_release(base, 8);
    std::string patch = delta_test::make_patch(base, target);
};

// The function-local static is built once, on first use, and every test then shares the same three
// strings through a const reference.
const pair_fixture& pair() {
    static const pair_fixture fixture;
    return fixture;
}

// Views the string's bytes as unsigned char without copying. The span stays valid only while the
// string lives and is not resized.
std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Applies patch to base into a result of target_size bytes, fed in pieces of
// piece bytes; what the watcher saw is kept beside the result.
struct applied {
    // What apply_patch returned: the error, the detail text and the count of bytes written.
    delta::apply_result result;
    // The result buffer, sized to the asked target size before the call. Past written its bytes
    // stay zero.
    std::string out;
    // Every stretch handed to the watcher, joined in call order, so it can be compared with the
    // release or with written.
    std::string seen;
};

// The read callback hands out at most piece bytes per call and returns 0 once the patch is used
// up. For example, a 10-byte patch with piece 7 gives 7, then 3, then 0. A null stop means nothing
// asks the apply to end early.
applied apply(const std::string& base, const std::string& patch, std::size_t target_size, std::size_t piece = 4096,
              const std::atomic<bool>* stop = nullptr) {
    applied run;
    run.out.assign(target_size, '\0');
    std::size_t at = 0;
    const auto read = [&](std::span<unsigned char> buffer) -> std::ptrdiff_t {
        // Taking the smallest of the three caps keeps patch.size() - at from going below zero,
        // because at only ever grows by count.
        const std::size_t count = std::min({buffer.size(), piece, patch.size() - at});
        std::memcpy(buffer.data(), patch.data() + at, count);
        at += count;
        return static_cast<std::ptrdiff_t>(count);
    };
    const auto watch = [&](std::span<const unsigned char> stretch) {
        run.seen.append(reinterpret_cast<const char*>(stretch.data()), stretch.size());
    };
    // Both lambdas capture run and at by reference. They are used only inside this call, so
    // nothing outlives the function.
    run.result = delta::apply_patch(bytes_of(base), read,
                                    {reinterpret_cast<unsigned char*>(run.out.data()), run.out.size()}, watch, stop);
    return run;
}

TEST(delta_apply, the_genuine_patch_gives_the_release_in_any_pieces) {
    const auto& fixture = pair();
    // A patch this small must take most of the release from the base. So a pass here shows that
    // the prefix matches were really used.
    ASSERT_LT(fixture.patch.size(), fixture.target.size() / 4) << "the fixture's patch should be small";
    // A 7-byte piece makes reads end inside headers and blocks, so the apply must resume across
    // any read boundary.
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
        const applied run = apply(fixture.base, fixture.patch, fixture.target.size(), piece);
        ASSERT_TRUE(run.result.ok()) << delta::apply_error_name(run.result.error) << ": " << run.result.detail;
        EXPECT_EQ(run.result.written, fixture.target.size());
        EXPECT_TRUE(run.out == fixture.target) << "pieces of " << piece;
        // Equality with the release means the watcher got no repeated and no missing stretch.
        EXPECT_TRUE(run.seen == fixture.target) << "the watcher sees every byte once, in order";
    }
}

// A frame header asking for a window of 2^41 bytes (descriptor exponent 31).
std::string huge_window_frame() {
    return std::string("\x28\xB5\x2F\xFD\x00\xF8", 6) + std::string(16, '\0');
}

TEST(delta_apply, every_bad_patch_is_refused_within_the_result) {
    const auto& fixture = pair();
    std::string other_base = fixture.base;
    // Rewrites 100 bytes of a copy of the base. A patch that copies from that range would rebuild
    // other bytes, and the case expects that to be reported as bad_delta.
    for (std::size_t at = 1000; at < 1100; ++at) other_base[at] ^= 0x5A;
    std::string flipped = fixture.patch;
    // Flips the lowest bit of one byte in the middle of the patch.
    flipped[flipped.size() / 2] ^= 0x01;
    // 8 MiB of zeros, made into a patch against an empty base while only 1 MiB of result is
    // offered. The apply must stop at that 1 MiB with too_long.
    const std::string zeros(8 << 20, '\0');
    struct bad_case {
        const char* name;
        std::string base;
        std::string patch;
        std::size_t target_size;
        apply_error expected;
    };
    // The size cases are named from the patch's side. With one byte less room the patch gives a
    // byte too many, so the error is too_long. With one byte more room the result ends short, so
    // the error is too_short.
    const bad_case cases[] = {
        {"against another base", other_base, fixture.patch, fixture.target.size(), apply_error::bad_delta},
        {"one byte flipped", fixture.base, flipped, fixture.target.size(), apply_error::bad_delta},
        {"cut in half", fixture.base, fixture.patch.substr(0, fixture.patch.size() / 2), fixture.target.size(),
         apply_error::bad_delta},
        {"last byte missing", fixture.base, fixture.patch.substr(0, fixture.patch.size() - 1), fixture.target.size(),
         apply_error::bad_delta},
        {"bytes after the frame", fixture.base, fixture.patch + "trailing", fixture.target.size(),
         apply_error::bad_delta},
        {"two frames", fixture.base, fixture.patch + fixture.patch, fixture.target.size(), apply_error::bad_delta},
        {"result one byte longer", fixture.base, fixture.patch, fixture.target.size() - 1, apply_error::too_long},
        {"result one byte shorter", fixture.base, fixture.patch, fixture.target.size() + 1, apply_error::too_short},
        {"not zstd at all", fixture.base, std::string(4096, 'x'), fixture.target.size(), apply_error::bad_delta},
        {"empty", fixture.base, "", fixture.target.size(), apply_error::bad_delta},
        {"a window past the address space", fixture.base, huge_window_frame(), fixture.target.size(),
         apply_error::window_too_large},
        // Megabytes of zeros from a few bytes: it stops at the result's end.
        {"expands without end", "", delta_test::make_patch("", zeros), 1 << 20, apply_error::too_long},
    };
    for (const auto& bad : cases) {
        const applied run = apply(bad.base, bad.patch, bad.target_size);
        EXPECT_EQ(run.result.error, bad.expected)
            << bad.name << ": " << delta::apply_error_name(run.result.error) << " " << run.result.detail;
        // Even when the apply fails, it never writes past the result's size.
        EXPECT_LE(run.result.written, bad.target_size) << bad.name;
        // Bytes written before a failure still reach the watcher, one for one.
        EXPECT_EQ(run.seen.size(), run.result.written) << bad.name;
    }
}

// Found by the fuzzer: a block that writes part of the result and then
// fails. The watcher must have seen every byte written before the error.
TEST(delta_apply, bytes_written_before_an_error_are_seen) {
    // Same size and seed as the base the recorded frame below was run against.
    const std::string base = delta_test::release_bytes(256 * 1024, 11);
    const unsigned char frame[] = {0x27, 0xb5, 0x2f, 0xfd, 0xa4, 0x00, 0x00, 0x04, 0x00, 0x9c, 0x00, 0x0f, 0x0c, 0x8c,
                                   0x52, 0xbe, 0x4d, 0x9e, 0x66, 0x70, 0xbd, 0xc0, 0xb5, 0xef, 0xd7, 0xaa, 0x3e, 0x0c,
                                   0x6c, 0x96, 0x67, 0xc3, 0x75, 0x97, 0x8b, 0x0c, 0x8e, 0xe7, 0x62, 0xc4, 0x36};
    // 0x40000 is 262144, that is 256 KiB, the same length as the base.
    const applied run = apply(base, std::string(reinterpret_cast<const char*>(frame), sizeof frame), 0x40000);
    EXPECT_FALSE(run.result.ok());
    // Only the agreement between the watcher and written is pinned here, not which error it is.
    EXPECT_EQ(run.seen.size(), run.result.written);
}

TEST(delta_apply, a_stop_ends_it_between_blocks) {
    const auto& fixture = pair();
    // Stop is already set before the call. The test pins only the stopped error, not how many
    // bytes come first.
    std::atomic<bool> stop{true};
    const applied run = apply(fixture.base, fixture.patch, fixture.target.size(), 4096, &stop);
    EXPECT_EQ(run.result.error, apply_error::stopped);
}

TEST(delta_apply, an_unreadable_patch_is_its_own_error) {
    const auto& fixture = pair();
    std::string out(fixture.target.size(), '\0');
    // A read that returns -1 must give unreadable_delta, kept apart from the bad_delta of patch
    // bytes that were read but are wrong.
    const auto result = delta::apply_patch(
        bytes_of(fixture.base), [](std::span<unsigned char>) -> std::ptrdiff_t { return -1; },
        {reinterpret_cast<unsigned char*>(out.data()), out.size()}, [](std::span<const unsigned char>) {});
    EXPECT_EQ(result.error, apply_error::unreadable_delta);
}

// From file to file: the base mapped from its descriptor, the result written
// in place into a package file that holds either the release or nothing.
class delta_files : public ::testing::Test {
protected:
    // Opens with w+b so the same handle can later be read back, and rewinds so the next user
    // starts at byte 0. The handle is kept in files_ so that TearDown closes it.
    std::FILE* write_file(const std::string& name, const std::string& bytes) {
        std::FILE* file = std::fopen(dir_.file(name).c_str(), "w+b");
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::rewind(file);
        files_.push_back(file);
        return file;
    }
    // Rewinds first, because the apply may leave the position anywhere. It then reads 64 KiB at a
    // time until fread gives 0.
    static std::string content(std::FILE* file) {
        std::string bytes;
        std::rewind(file);
        char buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
        return bytes;
    }
    // Runs after every test, also after a failed one, so no handle stays open.
    void TearDown() override {
        for (std::FILE* file : files_) (void)std::fclose(file);
    }

    test_support::temp_dir dir_;
    std::vector<std::FILE*> files_;
};

TEST_F(delta_files, the_package_file_holds_the_release_or_nothing) {
    const auto& fixture = pair();
    std::FILE* base_file = write_file("base", fixture.base);
    platform::mapped_file base;
    ASSERT_TRUE(base.map(base_file, fixture.base.size(), false));
    // The digests match only if the mapping shows exactly the bytes written through the file.
    EXPECT_EQ(delta::sha256_hex(base.bytes()), delta::sha256_hex(bytes_of(fixture.base)));

    struct file_case {
        const char* name;
        std::string patch;
        std::size_t target_size;
        bool applies;
    };
    // The genuine patch must fill the package. A patch missing its last 100 bytes, and a size 4096
    // bytes too large, must each leave it empty.
    const file_case cases[] = {
        {"genuine", fixture.patch, fixture.target.size(), true},
        {"truncated", fixture.patch.substr(0, fixture.patch.size() - 100), fixture.target.size(), false},
        {"wrong size", fixture.patch, fixture.target.size() + 4096, false},
    };
    for (const auto& one : cases) {
        std::FILE* patch = write_file(std::string("patch ") + one.name, one.patch);
        // The package starts empty, so after a failure any byte left in it comes from the failed
        // apply.
        std::FILE* package = write_file(std::string("package ") + one.name, "");
        std::string seen;
        std::string seen_too;
        // Two watchers are passed in braces, and each must get the whole result on its own.
        const auto result =
            delta::apply_delta_file(base.bytes(), patch, package, one.target_size,
                                    {[&](std::span<const unsigned char> stretch) {
                                         seen.append(reinterpret_cast<const char*>(stretch.data()), stretch.size());
                                     },
                                     [&](std::span<const unsigned char> stretch) {
                                         seen_too.append(reinterpret_cast<const char*>(stretch.data()), stretch.size());
                                     }});
        EXPECT_EQ(result.ok(), one.applies) << one.name << ": " << delta::apply_error_name(result.error);
        const std::string written = content(package);
        if (one.applies) {
            EXPECT_TRUE(written == fixture.target) << one.name;
            EXPECT_TRUE(seen == fixture.target) << one.name;
            EXPECT_TRUE(seen_too == fixture.target) << one.name << ": every watcher sees the whole result";
        } else {
            // The file must stay empty even for the truncated patch, where most of the result
            // could have been decoded before the error.
            EXPECT_EQ(written.size(), 0u) << one.name << ": a failed apply leaves an empty file";
        }
    }
}

TEST(delta_sha256, matches_the_fips_examples) {
    EXPECT_EQ(delta::sha256_hex(bytes_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(delta::sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(delta_address_space, a_32_bit_program_keeps_to_a_gigabyte_of_mappings) {
    // 1048576 bytes.
    constexpr std::uint64_t MIB = 1024 * 1024;
    // 128 MiB in all, which fits in any build.
    EXPECT_TRUE(delta::fits_address_space(64 * MIB, 64 * MIB));
    // 1600 MiB in all is more than a gigabyte. It is expected to fit only when pointers are wider
    // than four bytes.
    EXPECT_EQ(delta::fits_address_space(800 * MIB, 800 * MIB), sizeof(void*) > 4);
    EXPECT_EQ(delta::fits_address_space(~std::uint64_t{0}, 1), sizeof(void*) > 4);
}

}  // namespace
