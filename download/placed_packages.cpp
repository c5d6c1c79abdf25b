/*
 * Keeps the list of placed packages beside the program and hashes package files with libsodium's
 * SHA-256. placed_packages reads the list only when it opens as a file of our own, splitting each
 * line at its first tab. remember_placed reads that list, drops any entry of the same name and
 * appends the new one. It then writes the whole list to a ".new" file that replaces the old one.
 * last_placed_package takes the final entry only when its digest has 64 characters.
 */
#include "download/placed_packages.h"

#include <sodium.h>

#include <algorithm>
#include <memory>

#include "core/text_utils.h"
#include "download/own_files.h"
#include "platform/files.h"

std::string placed_list_path() {
    return module_dir() + "TamsaUpdate.packages";
}

std::vector<placed_package> placed_packages() {
    std::vector<placed_package> packages;
    const std::string path = placed_list_path();
    // No list yet is not an error: the result is empty and nothing is logged.
    if (platform::kind_of_path(path) == platform::path_kind::none) return packages;
    std::string error;
    std::FILE* list = platform::open_own_file(path, &error);
    if (list == nullptr) {
        debug_log("[TamsaUpdate]: %s is not ours (%s); it is not read \n", path.c_str(), error.c_str());
        return packages;
    }
    std::string line;
    const auto take_line = [&] {
        if (line.empty()) return;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            // A line without a tab is a bare name with an empty digest; take_line clears the
            // moved-from line afterwards.
            packages.push_back({std::move(line), {}});
        } else {
            // Only the first tab splits, so "a\tb\tc" gives the name "a" and the digest "b\tc".
            packages.push_back({line.substr(0, tab), line.substr(tab + 1)});
        }
        line.clear();
    };
    for (int c = std::fgetc(list); c != EOF; c = std::fgetc(list)) {
        if (c == '\n') {
            take_line();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // The last line may lack a line feed and is taken here; empty lines, as between two feeds in a
    // row, are skipped by take_line.
    take_line();
    (void)std::fclose(list);  // read only
    return packages;
}

void remember_placed(const std::string& name, const std::string& sha256) {
    std::vector<placed_package> packages = placed_packages();
    // Dropping the old entry first moves a name placed again to the end, so it becomes the package
    // placed last.
    std::erase_if(packages, [&](const placed_package& entry) { return entry.name == name; });
    packages.push_back({name, sha256});
    const std::string path = placed_list_path();
    const std::string fresh = path + ".new";
    std::FILE* list = create_download_file(fresh, "the list of placed packages");
    bool ok = list != nullptr;
    for (const placed_package& entry : packages) {
        const std::string line = entry.sha256.empty() ? entry.name : entry.name + '\t' + entry.sha256;
        // Once a write fails, ok stays false and short-circuiting stops all further writes.
        ok = ok && std::fputs(line.c_str(), list) >= 0 && std::fputc('\n', list) != EOF;
    }
    // The file is closed even after a failed write, and a failed close counts too, since buffered
    // lines may not have reached the disk.
    if (list != nullptr) ok = std::fclose(list) == 0 && ok;
    // The old list is replaced only when every line was written and closed; any failure leaves it
    // as it was.
    ok = ok && platform::replace_file(fresh, path);
    if (!ok) {
        (void)platform::delete_file(fresh);  // absent when it was never made
        debug_log("[TamsaUpdate]: the list of placed packages cannot be written \n");
    }
}

std::optional<placed_package> last_placed_package() {
    const std::vector<placed_package> packages = placed_packages();
    // Only the last entry is looked at: a bare name there, or a digest of another length, gives
    // nothing even when an earlier entry has a digest.
    if (packages.empty() || packages.back().sha256.size() != 64) return std::nullopt;
    return packages.back();
}

std::string file_sha256(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (file == nullptr) return {};
    crypto_hash_sha256_state state;
    (void)crypto_hash_sha256_init(&state);
    // Reads in 1 MiB blocks, so a package of any size is hashed without holding it in memory.
    std::vector<unsigned char> block(1 << 20);
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), file.get())) > 0;) {
        (void)crypto_hash_sha256_update(&state, block.data(), got);
    }
    // A read error ends the loop just like end of file; this check keeps a partial hash from being
    // returned.
    if (std::ferror(file.get()) != 0) return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    (void)crypto_hash_sha256_final(&state, digest);
    // Two hex digits per digest byte plus the terminator sodium_bin2hex writes: 32 bytes give 64
    // characters.
    char hex[sizeof digest * 2 + 1];
    (void)sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}
