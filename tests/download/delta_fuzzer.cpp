// Coverage-guided fuzzing of the delta apply: any bytes as a patch against a
// fixed base must end in a result of exactly the asked size or an error,
// never a write past the result. The first four bytes of an input choose the
// result's size (at most 1 MiB).
//   delta_fuzzer CORPUS_DIR -runs=1000000
// With TAMSA_DELTA_SEEDS=DIR it first writes genuine patches against its base
// into DIR, so that the search starts from real frames.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "download/delta/patch_apply.h"
#include "tests/download/delta_making.h"

namespace {

const std::string& fuzz_base() {
    static const std::string base = delta_test::release_bytes(256 * 1024, 11);
    return base;
}

void write_seed(const std::string& dir, const std::string& name, const std::string& target) {
    const std::uint32_t size = static_cast<std::uint32_t>(target.size());
    std::string input(reinterpret_cast<const char*>(&size), sizeof size);
    input += delta_test::make_patch(fuzz_base(), target, 1);
    std::ofstream(dir + "/" + name, std::ios::binary) << input;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("TAMSA_DELTA_SEEDS")) {
        write_seed(dir, "next", delta_test::next_release(fuzz_base(), 12));
        write_seed(dir, "same", fuzz_base());
        write_seed(dir, "small", fuzz_base().substr(1000, 3000));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t target_size = 0;
    std::memcpy(&target_size, data, sizeof target_size);
    target_size %= 1024 * 1024 + 1;
    std::string out(target_size, '\0');
    std::size_t at = 4;
    const auto read = [&](std::span<unsigned char> buffer) -> std::ptrdiff_t {
        const std::size_t count = std::min(buffer.size(), size - at);
        std::memcpy(buffer.data(), data + at, count);
        at += count;
        return static_cast<std::ptrdiff_t>(count);
    };
    std::uint64_t seen = 0;
    const auto result =
        delta::apply_patch({reinterpret_cast<const unsigned char*>(fuzz_base().data()), fuzz_base().size()}, read,
                           {reinterpret_cast<unsigned char*>(out.data()), out.size()},
                           [&](std::span<const unsigned char> stretch) { seen += stretch.size(); });
    if (result.written > target_size || seen != result.written) std::abort();
    if (result.ok() && result.written != target_size) std::abort();
    return 0;
}
