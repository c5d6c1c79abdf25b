// rollout_days: simulates machines that each draw their placement once and
// ask the update service once a day, and prints per day the share of them
// that the updater's own rollout decision has offered the release so far.
//
//   rollout_days [--machines N] [--days D] [--seed S]
//
// The answer offers 2.0.0 with a rollout of D days starting at the first
// day's midnight; each machine asks at a random hour of each day.
#include <json/reader.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/update_task.h"
#include "update_check/update_decision.h"
#include "update_check/update_rollout.h"

namespace {

// 2026-12-01T00:00:00Z
constexpr std::int64_t START = 1796083200;
constexpr std::int64_t DAY = 86400;

// The options, each a name and a whole number; false for anything else.
struct options {
    long machines = 10000;
    long days = 10;
    long seed = 1;
};

bool read_options(int argc, char** argv, options& out) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0' || errno != 0) return false;
        if (std::strcmp(argv[i], "--machines") == 0) {
            out.machines = value;
        } else if (std::strcmp(argv[i], "--days") == 0) {
            out.days = value;
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            out.seed = value;
        } else {
            return false;
        }
    }
    return true;
}

// Enough for any share to show to a hundredth of a percent, and a bounded
// amount of memory.
constexpr long MAX_MACHINES = 10000000;

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!read_options(argc, argv, o) || o.machines <= 0 || o.machines > MAX_MACHINES || o.days <= 0 || o.days > 3650) {
        std::fprintf(stderr, "usage: rollout_days [--machines 1..%ld] [--days 1..3650] [--seed S]\n", MAX_MACHINES);
        return 2;
    }
    const auto [machines, days, seed] = o;
    const std::string answer = R"({"version": "2.0.0", "blockurl": [{"url": "http://h/p", "ver_range": "2.0.0-2.0.0"}],
        "rollout": {"start": "2026-12-01T00:00:00Z", "days": )" +
                               std::to_string(days) + "}}";
    Json::Value data;
    Json::Reader reader;
    if (!reader.parse(answer, data)) return 1;
    std::mt19937_64 random(static_cast<std::uint64_t>(seed));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> placement(static_cast<std::size_t>(machines));
    for (double& p : placement) p = uniform(random);
    std::vector<bool> offered(placement.size(), false);
    std::printf("day  share_now  offered_today  offered_so_far\n");
    // The log lines of held-back machines are not wanted here.
    (void)std::freopen("/dev/null", "w", stderr);
    for (long day = 0; day <= days + 1; ++day) {
        long today = 0;
        for (std::size_t m = 0; m < placement.size(); ++m) {
            if (offered[m]) continue;
            const std::int64_t now = START + day * DAY + static_cast<std::int64_t>(uniform(random) * DAY);
            update_task task;
            task.version = "1.0.0";
            const rollout_inputs inputs{[now] { return now; }, [&, m] { return placement[m]; }};
            if (decide_update(data, task, answer, inputs)) {
                offered[m] = true;
                ++today;
            }
        }
        long so_far = 0;
        for (const bool o : offered) so_far += o ? 1 : 0;
        const rollout_window window{START, static_cast<double>(days)};
        std::printf("%3ld  %8.3f  %13ld  %8.4f\n", day, rollout_share(window, START + day * DAY + DAY / 2), today,
                    static_cast<double>(so_far) / static_cast<double>(machines));
    }
    return 0;
}
