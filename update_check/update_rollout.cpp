// Phased rollout: reading the answer's member, the share of the moment and
// the machine's placement kept beside the program.
#include "update_check/update_rollout.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/text_utils.h"
#include "platform/files.h"

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
const char* const PLACEMENT_FILE = "TamsaUpdate.rollout";

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static const unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// The number of count digits at text[at], or nothing when one is not a digit.
std::optional<unsigned> digits_at(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// The placement written in a kept file: one number in [0, 1), nothing else
// but a line end.
std::optional<double> parse_placement(const std::string& text) {
    if (text.empty() || text.size() > 32 || text[0] != '0') return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const std::string rest(end);
    if (rest != "" && rest != "\n") return std::nullopt;
    if (!(value >= 0.0 && value < 1.0)) return std::nullopt;
    return value;
}

std::string read_small(std::FILE* file) {
    char buffer[64] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
    return std::string(buffer, got);
}

bool write_placement(std::FILE* file, double value) {
    return std::fprintf(file, "%.9f\n", value) > 0 && std::fflush(file) == 0;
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
    if (text[at] == '.') {
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == first) return std::nullopt;
    }
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<rollout_window> read_rollout(const Json::Value& member, std::string& why) {
    if (!member.isObject()) {
        why = "not an object";
        return std::nullopt;
    }
    const Json::Value& start = member["start"];
    const Json::Value& days = member["days"];
    if (!start.isString()) {
        why = "start is not text";
        return std::nullopt;
    }
    const std::optional<std::int64_t> start_seconds = parse_utc_time(start.asString());
    if (!start_seconds) {
        why = "start is not a UTC time YYYY-MM-DDTHH:MM:SSZ";
        return std::nullopt;
    }
    if (!days.isNumeric() || days.isBool()) {
        why = "days is not a number";
        return std::nullopt;
    }
    const double day_count = days.asDouble();
    if (!std::isfinite(day_count) || day_count <= 0 || day_count > ROLLOUT_MAX_DAYS) {
        why = "days is not above 0 and at most 3650";
        return std::nullopt;
    }
    return rollout_window{*start_seconds, day_count};
}

double rollout_share(const rollout_window& window, std::int64_t now_seconds) {
    if (now_seconds <= window.start_seconds) return 0.0;
    const double share = static_cast<double>(now_seconds - window.start_seconds) / (window.days * SECONDS_PER_DAY);
    return share >= 1.0 ? 1.0 : share;
}

double draw_placement() {
    std::random_device device;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::mt19937_64 engine((static_cast<std::uint64_t>(device()) << 32) | device());
    double value = uniform(engine);
    return value < 1.0 ? value : 0.0;  // some libraries may round up to 1
}

double placement_from_file(const std::string& path, const std::function<double()>& draw) {
    // Another account of the machine may write the program's folder: it
    // could plant a file, a link or a folder at the name to choose this
    // machine's place. Only a plain file of our own is believed.
    std::string error;
    if (platform::kind_of_path(path) == platform::path_kind::none) {
        const double value = draw();
        std::FILE* made = platform::create_new_file(path, &error);
        if (made == nullptr) {
            debug_log("[TamsaUpdate]: rollout place not kept (%s): %s \n", error.c_str(), path.c_str());
            return value;
        }
        if (!write_placement(made, value)) debug_log("[TamsaUpdate]: rollout place not written: %s \n", path.c_str());
        (void)std::fclose(made);  // the number is in hand; a failed close changes nothing for this run
        return value;
    }
    std::FILE* own = platform::open_own_file(path, &error);
    if (own == nullptr) {
        debug_log("[TamsaUpdate]: rollout place file not ours (%s), a place for this run only: %s \n", error.c_str(),
                  path.c_str());
        return draw();
    }
    const std::optional<double> kept = parse_placement(read_small(own));
    if (kept) {
        (void)std::fclose(own);  // read-only use; nothing to lose
        return *kept;
    }
    // Our own file with something else in it (a cut write): made anew.
    const double value = draw();
    if (!platform::truncate_file(own) || !write_placement(own, value)) {
        debug_log("[TamsaUpdate]: rollout place not rewritten: %s \n", path.c_str());
    }
    (void)std::fclose(own);  // as above
    return value;
}

rollout_inputs default_rollout_inputs() {
    rollout_inputs inputs;
    inputs.now_seconds = [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    inputs.placement = [] { return placement_from_file(module_dir() + PLACEMENT_FILE, draw_placement); };
    return inputs;
}

bool rollout_offers(const Json::Value& data, bool below_minimum, const rollout_inputs& inputs) {
    if (!data.isObject() || !data.isMember("rollout")) return true;
    if (below_minimum) return true;
    std::string why;
    const std::optional<rollout_window> window = read_rollout(data["rollout"], why);
    if (!window) {
        debug_log("[TamsaUpdate]: rollout member not understood (%s); the release is held back \n", why.c_str());
        return false;
    }
    const double share = rollout_share(*window, inputs.now_seconds());
    if (share >= 1.0) return true;
    const double place = inputs.placement();
    if (place < share) return true;
    debug_log("[TamsaUpdate]: No need update: release offered to %.1f%% of machines so far, this one is at %.1f%% \n",
              share * 100.0, place * 100.0);
    return false;
}
