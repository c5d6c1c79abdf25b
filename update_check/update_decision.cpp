// The update decision: whether the running product is out of date and which
// package of the service's answer to fetch.
#include "update_check/update_decision.h"

#include <algorithm>
#include <optional>

#include "core/text_utils.h"
#include "core/update_task.h"
#include "core/version_order.h"
#include "update_check/update_rollout.h"

namespace {

// A node that is read as text may be text, a number, a Boolean or null
// (absent); arrays and objects have no text form.
std::optional<std::string> read_text(const Json::Value& node) {
    if (!node.isConvertibleTo(Json::stringValue)) return std::nullopt;
    return node.asString();
}

// The text of member key of object, or nothing (after the log line) when
// its kind is not one that reads as text.
std::optional<std::string> read_text_member(const Json::Value& object, const char* key, const std::string& name) {
    std::optional<std::string> text = read_text(object[key]);
    if (!text) log_bad_node(name + "." + key);
    return text;
}

// The signature member: text when present in a program that checks
// signatures (a number or Boolean is no signature either); a program
// without release keys never looks at it, whatever its kind.
bool read_signature(const Json::Value& element, const std::string& name, bool checked, std::string& signature) {
    signature.clear();
    if (!checked) return true;
    const Json::Value& member = element["signature"];
    if (!member.isNull() && !member.isString()) {
        log_bad_node(name + ".signature");
        return false;
    }
    if (member.isString()) signature = member.asString();
    return true;
}

// Patches offered to an entry's package, one object each. A patch of
// another shape is left out with a log line and never fails the answer: the
// full package is always there to fall back to.
constexpr Json::ArrayIndex MAX_DELTAS = 16;

bool is_sha256_text(const Json::Value& node) {
    if (!node.isString()) return false;
    const std::string text = node.asString();
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string lower_hex(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::vector<package_delta> read_deltas(const Json::Value& element, const std::string& name) {
    std::vector<package_delta> deltas;
    const Json::Value& list = element["deltas"];
    if (list.isNull()) return deltas;
    if (!list.isArray()) {
        debug_log("[TamsaUpdate]: %s.deltas is not a list; no delta is used \n", name.c_str());
        return deltas;
    }
    for (Json::ArrayIndex i = 0; i < list.size() && i < MAX_DELTAS; ++i) {
        const Json::Value& item = list[i];
        const bool shaped = item.isObject() && is_sha256_text(item["from"]) && item["url"].isString() &&
                            !item["url"].asString().empty() && item["size"].isUInt64() && item["size"].asUInt64() > 0 &&
                            is_sha256_text(item["sha256"]) && item["target_size"].isUInt64() &&
                            item["target_size"].asUInt64() > 0;
        if (!shaped) {
            debug_log("[TamsaUpdate]: %s.deltas[%u] is not a delta; it is left out \n", name.c_str(), i);
            continue;
        }
        deltas.push_back({lower_hex(item["from"].asString()), utf8_to_ansi(item["url"].asString()),
                          item["size"].asUInt64(), lower_hex(item["sha256"].asString()),
                          item["target_size"].asUInt64()});
    }
    return deltas;
}

// Fills one entry from an element of blockurl; false (after the log line)
// when the element or one of its members has a kind outside the answer's.
bool read_entry(const Json::Value& element, const std::string& name, bool signed_releases, blockurl_entry& entry) {
    if (!element.isNull() && !element.isObject()) {
        log_bad_node(name);
        return false;
    }
    const std::optional<std::string> url = read_text_member(element, "url", name);
    if (!url) return false;
    const std::optional<std::string> md5 = read_text_member(element, "md5", name);
    if (!md5) return false;
    const Json::Value& type = element["type"];
    if (!type.isConvertibleTo(Json::intValue)) {
        log_bad_node(name + ".type");
        return false;
    }
    const std::optional<std::string> range = read_text_member(element, "ver_range", name);
    if (!range) return false;
    if (!read_signature(element, name, signed_releases, entry.signature)) return false;
    entry.url = utf8_to_ansi(*url);
    entry.md5 = *md5;
    entry.type = type.asInt();
    entry.deltas = read_deltas(element, name);
    const std::size_t dash = range->find('-');
    if (dash != std::string::npos) {
        entry.ver_from = range->substr(0, dash);
        entry.ver_to = range->substr(dash + 1);
    }
    return true;
}

// Builds the table from blockurl, element by element; the first element
// with a given ver_from wins.
bool build_entry_table(const Json::Value& blockurl, bool signed_releases, entry_table& table) {
    for (Json::ArrayIndex i = 0; i < blockurl.size(); ++i) {
        blockurl_entry entry;
        if (!read_entry(blockurl[i], "data.blockurl[" + std::to_string(i) + "]", signed_releases, entry)) return false;
        table.emplace(entry.ver_from, std::move(entry));
    }
    return true;
}

// The entry keyed by the current version, else the one keyed by the newest.
// The empty key belongs to ranges without a beginning and is never chosen.
const blockurl_entry* choose_entry(const entry_table& table, const std::string& current, const std::string& newest) {
    for (const std::string* key : {&current, &newest}) {
        if (key->empty()) continue;
        const auto found = table.find(*key);
        if (found != table.end()) return &found->second;
    }
    return nullptr;
}

}  // namespace

void log_bad_node(const std::string& node) {
    debug_log("[TamsaUpdate]: GetFileHash bad node %s \n", node.c_str());
}

bool decide_update(const Json::Value& data, update_task& task, const std::string& response) {
    return decide_update(data, task, response, default_rollout_inputs());
}

bool decide_update(const Json::Value& data, update_task& task, const std::string& response,
                   const rollout_inputs& rollout) {
    if (!data.isObject()) {
        log_bad_node("data");
        return false;
    }
    const std::optional<std::string> newest = read_text_member(data, "version", "data");
    if (!newest) return false;
    // With release keys, a signed older release replayed by someone on the
    // way must not even be offered: releases go forward only.
    if (!task.versions.is_newer(*newest, task.version)) {
        if (task.signed_releases) {
            debug_log("[TamsaUpdate]: No need update: release %s is not newer than %s \n", newest->c_str(),
                      task.version.c_str());
        } else {
            debug_log("[TamsaUpdate]: No need update %s \n", response.c_str());
        }
        return false;
    }
    if (data.isMember("min_ver")) {
        const Json::Value& min_ver = data["min_ver"];
        if (!min_ver.isString()) {
            log_bad_node("data.min_ver");
            return false;
        }
        task.min_version = min_ver.asString();
    }
    // A product below the minimum must update whatever the rollout says.
    const bool below_minimum = data.isMember("min_ver") && task.versions.is_lower(task.version, task.min_version);
    if (!rollout_offers(data, below_minimum, rollout)) return false;
    const Json::Value blockurl = data["blockurl"];
    if (blockurl.empty() || blockurl.type() != Json::arrayValue) return false;
    entry_table table;
    if (!build_entry_table(blockurl, task.signed_releases, table)) return false;
    const blockurl_entry* chosen = choose_entry(table, task.version, *newest);
    if (chosen == nullptr) return false;
    task.package_url = chosen->url;
    task.package_md5 = chosen->md5;
    task.package_signature = chosen->signature;
    task.package_deltas = chosen->deltas;
    task.package_version = *newest;
    return true;
}
