// Phased rollout: an answer may offer its release to a share of the machines
// that grows from none at a start time to all of them some days later. Each
// machine places itself once by a random number in [0, 1) and is offered the
// release when that number is below the share of the moment.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/utc_time.h"

// The answer's "rollout" member: {"start": "YYYY-MM-DDTHH:MM:SSZ", "days": N}.
struct rollout_window {
    std::int64_t start_seconds = 0;  // since 1970-01-01T00:00:00Z
    double days = 0;
};

// The longest rollout taken (ten years); a longer one is a mistake of the answer.
constexpr double ROLLOUT_MAX_DAYS = 3650;

// Reads the member; nothing, with why filled, when its kinds or values are
// not those above (days must be a number above 0 and at most
// ROLLOUT_MAX_DAYS).
std::optional<rollout_window> read_rollout(const Json::Value& member, std::string& why);

// The share of machines offered the release at now: 0 up to the start, then
// growing linearly to 1 at start + days, 1 after.
double rollout_share(const rollout_window& window, std::int64_t now_seconds);

// What the decision needs from the world; tests set both.
struct rollout_inputs {
    std::function<std::int64_t()> now_seconds;
    std::function<double()> placement;
};

// The real clock and the number kept in the placement file beside the program.
rollout_inputs default_rollout_inputs();

// Whether this machine is offered the release of the data object: always
// without a "rollout" member and always for a product below the answer's
// minimum version; otherwise when its placement is below the share of now.
// A member that cannot be read holds the release back (one log line): a
// rollout is there to limit who gets a release, and a broken one must not
// widen that to everyone. The placement is asked for only when needed.
bool rollout_offers(const Json::Value& data, bool below_minimum, const rollout_inputs& inputs);

// The machine's placement kept in the file at path: read back when the file
// is a plain file of this account holding a number in [0, 1); made once,
// exclusively, when nothing is there; otherwise (a foreign or unreadable
// file, a link, a folder) a new number for this run only, with a log line.
double placement_from_file(const std::string& path, const std::function<double()>& draw);

// A random number in [0, 1).
double draw_placement();
