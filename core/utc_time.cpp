// Reading UTC times of the form YYYY-MM-DDTHH:MM:SSZ.
#include "core/utc_time.h"

#include <chrono>

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    // Eras of 400 years each hold 146097 days; subtracting 399 first makes the division round down
    // for negative years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // Maps March to 0 and February to 11; each month's first day falls on (153 * m + 2) / 5, so
    // March 1 is day 0 and April 1 is day 31.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // Traced for 1970-01-01: year 1969, era 4, year_of_era 369, day_of_year 306, day_of_era
    // 135080, and 4 * 146097 + 135080 = 719468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static const unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Indexes DAYS with month - 1, so month must already lie in 1..12; parse_utc_time checks that
    // first on the same line.
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// The number of count digits at text[at], or nothing when one is not a digit.
std::optional<unsigned> digits_at(const std::string& text, std::size_t at, std::size_t count) {
    // Refuses a field that would run past the end, so the loop never reads beyond the text.
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // At most four digits are read here, so 9999 is the largest value and unsigned cannot
        // overflow.
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> parse_utc_time(const std::string& text) {
    // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z.
    if (text.size() < 20 || text.size() > 40) return std::nullopt;
    const auto year = digits_at(text, 0, 4);
    const auto month = digits_at(text, 5, 2);
    const auto day = digits_at(text, 8, 2);
    const auto hour = digits_at(text, 11, 2);
    const auto minute = digits_at(text, 14, 2);
    const auto second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    std::size_t at = 19;
    // A dot must be followed by at least one digit: "...:05.Z" is refused.
    if (text[at] == '.') {
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == first) return std::nullopt;
    }
    // The Z must be the last byte, so trailing text such as a space or "+00:00" is refused.
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    // The month is checked before days_in_month indexes its table; "2023-02-29" is refused,
    // "2024-02-29" accepted.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    // For 1970-01-02T00:00:01Z this gives 1 * 86400 + 1 = 86401; any fraction is dropped.
    return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::int64_t utc_now_seconds() {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
