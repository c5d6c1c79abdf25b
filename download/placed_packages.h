// The list of packages this program has put beside itself
// (TamsaUpdate.packages), one a line: the name, and after a tab the SHA-256
// of the package as it was placed. The last line is the package placed last,
// the base a delta package may start from. Lines of a name alone (written
// before the digest was kept) are read as such.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct placed_package {
    std::string name;
    std::string sha256;  // empty when the list did not keep it
};

// The list's path beside the program.
std::string placed_list_path();
// The list; empty when there is none or it is not a plain file of our own
// (a link, a file someone else made: not read, a line says so, and it is
// replaced at the next write).
std::vector<placed_package> placed_packages();
// Puts name last on the list with its digest, written anew under a name of
// our own made exclusively and moved over the old list in one step.
void remember_placed(const std::string& name, const std::string& sha256);
// The package placed last, when the list knows its digest.
std::optional<placed_package> last_placed_package();
// The SHA-256 of the file path reads, as 64 lowercase hexadecimal digits;
// empty when it cannot be read.
std::string file_sha256(const std::string& path);
