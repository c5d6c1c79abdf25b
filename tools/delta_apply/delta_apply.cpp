// Applies a delta package by hand, with the updater's own apply code, and
// prints the result's digests (the MD5 of the answer and the BLAKE2b-512 a
// release signature covers), taken while it is written. With --digest it
// prints the same digests of a file already on disk.
//   delta_apply BASE DELTA OUT SIZE   OUT is made anew; exit 1 when the delta does not apply
//   delta_apply --digest FILE
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "download/delta/delta_file.h"
#include "download/md5.h"
#include "platform/files.h"
#include "platform/mapped_file.h"

namespace {

using file_ptr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Both digests of the bytes seen, in order.
class digests {
public:
    digests() { (void)crypto_generichash_init(&blake2b_, nullptr, 0, crypto_generichash_BYTES_MAX); }
    void add(const unsigned char* data, std::size_t size) {
        md5_.update(data, size);
        (void)crypto_generichash_update(&blake2b_, data, size);
        bytes_ += size;
    }
    // The same, as two watchers of a result that may run side by side.
    std::vector<delta::result_watcher> watchers() {
        return {[this](std::span<const unsigned char> stretch) {
                    md5_.update(stretch.data(), stretch.size());
                    bytes_ += stretch.size();
                },
                [this](std::span<const unsigned char> stretch) {
                    (void)crypto_generichash_update(&blake2b_, stretch.data(), stretch.size());
                }};
    }
    void print() {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        (void)crypto_generichash_final(&blake2b_, hash, sizeof hash);
        std::string hex(sizeof hash * 2 + 1, '\0');
        (void)sodium_bin2hex(hex.data(), hex.size(), hash, sizeof hash);
        hex.pop_back();
        std::printf("md5 %s\nblake2b %s\nbytes %llu\n", md5_.hex_digest().c_str(), hex.c_str(),
                    static_cast<unsigned long long>(bytes_));
    }

private:
    md5 md5_;
    crypto_generichash_state blake2b_{};
    std::uint64_t bytes_ = 0;
};

int usage() {
    std::fprintf(stderr, "usage: delta_apply BASE DELTA OUT SIZE | delta_apply --digest FILE\n");
    return 2;
}

int digest_file(const char* path) {
    file_ptr file(std::fopen(path, "rb"), &std::fclose);
    if (file == nullptr) {
        std::fprintf(stderr, "delta_apply: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    digests sums;
    std::vector<unsigned char> block(1 << 20);
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), file.get())) > 0;) {
        sums.add(block.data(), got);
    }
    if (std::ferror(file.get()) != 0) return 1;
    sums.print();
    return 0;
}

int apply(const char* base_path, const char* delta_path, const char* out_path, const char* size_text) {
    char* end = nullptr;
    const unsigned long long size = std::strtoull(size_text, &end, 10);
    if (end == size_text || *end != '\0') return usage();
    file_ptr base_file(std::fopen(base_path, "rb"), &std::fclose);
    file_ptr delta_file(std::fopen(delta_path, "rb"), &std::fclose);
    if (base_file == nullptr || delta_file == nullptr) {
        std::fprintf(stderr, "delta_apply: cannot open the base or the delta: %s\n", std::strerror(errno));
        return 1;
    }
    std::string error;
    file_ptr out(platform::create_new_file(out_path, &error), &std::fclose);
    if (out == nullptr) {
        std::fprintf(stderr, "delta_apply: cannot make %s: %s\n", out_path, error.c_str());
        return 1;
    }
    (void)std::fseek(base_file.get(), 0, SEEK_END);
    const long base_size = std::ftell(base_file.get());
    platform::mapped_file base;
    if (base_size < 0 || !base.map(base_file.get(), static_cast<std::uint64_t>(base_size), false, &error)) {
        std::fprintf(stderr, "delta_apply: cannot map the base: %s\n", error.c_str());
        return 1;
    }
    digests sums;
    const auto result = delta::apply_delta_file(base.bytes(), delta_file.get(), out.get(), size, sums.watchers());
    if (!result.ok()) {
        std::fprintf(stderr, "delta_apply: %s%s%s\n", delta::apply_error_name(result.error),
                     result.detail.empty() ? "" : ": ", result.detail.c_str());
        return 1;
    }
    sums.print();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    if (argc == 3 && std::strcmp(argv[1], "--digest") == 0) return digest_file(argv[2]);
    if (argc == 5) return apply(argv[1], argv[2], argv[3], argv[4]);
    return usage();
}
