// UTC times as the update service writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Seconds since 1970 for a UTC time written exactly as
// YYYY-MM-DDTHH:MM:SSZ (optionally with a fraction of a second before the
// Z); nothing for any other text or an impossible date.
std::optional<std::int64_t> parse_utc_time(const std::string& text);

// The system clock in seconds since 1970 (UTC).
std::int64_t utc_now_seconds();
