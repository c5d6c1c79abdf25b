// The part files of a segmented download: where they live, opening them
// (keeping what an earlier attempt left), joining and throwing them away.
#include "download/part_file_set.h"

#include "core/text_utils.h"
#include "download/own_files.h"
#include "platform/files.h"
#include "platform/text_rules.h"

namespace {

// The size of an open part file; -1 when it cannot be told.
long file_size_of(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    return std::ftell(file);
}

}  // namespace

std::string part_path_of(const std::string& target_path, int index) {
    // Beside the program, named after the target: a target of ours gives part names of ours.
    return module_dir() + std::string(platform::last_path_component<char>(target_path)) + "-" + std::to_string(index);
}

std::FILE* part_file_set::open(const std::string& target_path, int index, std::uint64_t& held) {
    const std::string path = part_path_of(target_path, index);
    names_.push_back(path);
    std::FILE* file = nullptr;
    if (held > 0) {
        // Kept by the failed attempt of this run, closed since: trusted only
        // while it is still a plain file of our own.
        file = reopen_download_file(path, "part file");
        const long size = file != nullptr ? file_size_of(file) : -1;
        // More bytes than the earlier attempt wrote (a part file longer than
        // its segment, say) are not ours: start that segment from zero.
        if (size >= 0 && static_cast<std::uint64_t>(size) <= held) {
            held = static_cast<std::uint64_t>(size);
        } else {
            held = 0;
            if (file != nullptr) (void)std::fclose(file);  // made again, empty, below
            file = nullptr;
        }
    }
    if (file == nullptr) {
        held = 0;
        file = create_download_file(path, "part file");
    }
    if (file != nullptr) {
        files_.push_back(file);
    }
    return file;
}

std::optional<std::uint64_t> part_file_set::append_all_to(std::FILE* target) {
    std::uint64_t appended = 0;
    bool whole = names_.size() == files_.size();  // a segment without its part would leave a gap
    for (std::FILE*& part : files_) {
        if (part == nullptr) {
            whole = false;
            continue;
        }
        const std::int64_t bytes = platform::append_file(target, part);
        if (bytes < 0) {
            whole = false;
        } else {
            appended += static_cast<std::uint64_t>(bytes);
        }
        (void)std::fclose(part);  // read only from here on; nothing to lose
        part = nullptr;
    }
    if (!whole) return std::nullopt;
    return appended;
}

std::vector<bool> part_file_set::close_all() {
    std::vector<bool> closed;
    for (std::FILE*& file : files_) {
        closed.push_back(file != nullptr && std::fclose(file) == 0);
        file = nullptr;
    }
    return closed;
}

void part_file_set::remove(std::size_t index) const {
    if (index < names_.size()) (void)platform::delete_file(names_[index]);
}

void part_file_set::forget() {
    (void)close_all();
    files_.clear();
    names_.clear();
}

void part_file_set::discard() {
    (void)close_all();  // the content is thrown away anyway
    files_.clear();
    for (const std::string& name : names_) {
        (void)platform::delete_file(name);  // a part never created fails here, as it should
    }
    names_.clear();
}
