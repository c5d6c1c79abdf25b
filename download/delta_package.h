// The package obtained through a delta: the patch the answer offers from the
// package this program placed last is fetched by the segmented engine,
// checked, and applied into the package file, whose digests are taken as it
// is written. The result is then checked exactly as a full download is.
#pragma once

#include <string>

#include "download/package_download.h"
#include "net/transfer_bounds.h"
#include "platform/files.h"

class update_task;

struct delta_outcome {
    bool used = false;        // the package is held in package and passed its checks
    std::string sha256;       // the package's SHA-256, when used
    std::uint64_t moved = 0;  // the delta's bytes, when used
};

// Tries the delta way. When it is not used, one log line says why (none when
// the answer offers no delta) and nothing of it is left: the caller fetches
// the full package in the same attempt.
delta_outcome fetch_by_delta(update_task& task, signature_check& check, const std::string& download_path,
                             net::transfer_bounds limits, platform::held_file& package);
