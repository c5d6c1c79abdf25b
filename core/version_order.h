// The version orders. The design's order compares plain unsigned byte
// strings (the first differing byte decides and a prefix is lower: "1.10" <
// "1.9"); a program built with release keys compares releases by dotted
// numbers instead, so that a genuinely signed older release can never pass
// for a newer one.
#pragma once

#include <string_view>

// Negative, zero or positive as left is lower than, equal to or higher than right.
int compare_versions(std::string_view left, std::string_view right);

inline bool version_is_lower(std::string_view version, std::string_view other) {
    return compare_versions(version, other) < 0;
}

// The dotted-number order. Both texts are split at "."; fields are compared
// pair by pair from the left and the first unequal pair decides:
// - two fields of digits only compare as numbers of any length (leading
//   zeros do not count: "01" equals "1", "007" is lower than "10");
// - a field of digits is lower than any other field ("2" < "2a" < "beta");
// - two other fields (letters, signs, "0-rc1") compare as unsigned byte
//   strings, so "2.0.0-rc1" is higher than "2.0.0";
// - a missing or empty field counts as "0": "1.2" and "1..2" equal "1.2.0"
//   and "1.0.2", "" equals "0", "1.2" is lower than "1.2.1" and "1.2.rc".
// The order is total (any two texts compare, the same way round each time),
// reads each byte at most twice and never converts a field to a machine
// number, so a run of a thousand digits is as safe as "1".
int compare_dotted_versions(std::string_view left, std::string_view right);

inline bool dotted_version_is_newer(std::string_view version, std::string_view than) {
    return compare_dotted_versions(version, than) > 0;
}

// The version order of one run, chosen once from how the program was built
// and handed to every comparison of the run: whether the product is out of
// date, whether it is below min_ver, what declining does, and the release
// signature's rule that releases only go forward. Chosen in one place, so
// that no two of them can order the same versions differently.
class version_policy {
public:
    enum class order { bytes, dotted };

    // The order of a build without release keys (the byte order).
    constexpr version_policy() = default;
    constexpr explicit version_policy(order kind) : kind_(kind) {}
    // Dotted numbers for a build with release keys, else the byte order.
    static constexpr version_policy of_build(bool release_keys) {
        return version_policy(release_keys ? order::dotted : order::bytes);
    }

    order kind() const { return kind_; }
    // Negative, zero or positive as left is lower than, equal to or higher than right.
    int compare(std::string_view left, std::string_view right) const {
        return kind_ == order::dotted ? compare_dotted_versions(left, right) : compare_versions(left, right);
    }
    bool is_lower(std::string_view version, std::string_view other) const { return compare(version, other) < 0; }
    bool is_newer(std::string_view version, std::string_view than) const { return compare(version, than) > 0; }

private:
    order kind_ = order::bytes;
};
