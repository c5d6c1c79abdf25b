// Phased rollout: reading the answer's member, the share of the moment and
// the machine's placement kept beside the program.
#include "update_check/update_rollout.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/text_utils.h"
#include "core/utc_time.h"
#include "platform/files.h"

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
const char* const PLACEMENT_FILE = "TamsaUpdate.rollout";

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
