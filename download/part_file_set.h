// The part files of one download attempt, beside the program: one per
// segment that was set up, in segment order. Made exclusively and never
// through a link; a part an earlier attempt left is trusted again only while
// it is still a plain file of our own (see own_files.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The part file of segment index for a target file, beside the program.
std::string part_path_of(const std::string& target_path, int index);

class part_file_set {
public:
    part_file_set() = default;
    part_file_set(const part_file_set&) = delete;
    part_file_set& operator=(const part_file_set&) = delete;
    ~part_file_set() { close_all(); }

    // Opens the part of segment index for target_path and records its name
    // (also when it cannot be made: null, after a line). With held > 0 the
    // bytes an earlier attempt left are kept when the file is still ours and
    // no longer than held; held becomes what is kept (0: a new, empty file).
    std::FILE* open(const std::string& target_path, int index, std::uint64_t& held);

    // The open parts, in segment order (a part that could not be made has none).
    const std::vector<std::FILE*>& files() const { return files_; }
    // The name of every segment set up, in segment order.
    const std::vector<std::string>& names() const { return names_; }

    // Appends every part in order to target and closes it: the bytes
    // appended, or none when a part is missing or cannot be read (what was
    // appended then is incomplete).
    std::optional<std::uint64_t> append_all_to(std::FILE* target);
    // Closes every part; for each, whether its bytes are surely on disk.
    std::vector<bool> close_all();
    // Deletes the part of segment index by name (a part never made simply fails).
    void remove(std::size_t index) const;
    // Forgets the parts without touching them on disk (all closed).
    void forget();
    // Closes and deletes every part and forgets them.
    void discard();

private:
    std::vector<std::FILE*> files_;
    std::vector<std::string> names_;
};
