// The update query: the request URL, the two passes over the HTTP request
// and the reading of the service's JSON answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class update_task;

// A check of the answer before anything in it is acted on (signed answers):
// it gets the answer's exact bytes, the text fetched from the signature's URL
// (empty when none came), and the query's channel, product (as the query
// encodes it) and type; false keeps the answer from being read at all.
using answer_guard = std::function<bool(const std::string& answer, const std::string& signature,
                                        const std::string& channel, const std::string& product, std::int32_t type)>;

// Asks the update service for the task's product (up to two passes of the
// HTTP request) and hands the answer to the update decision; true when a
// package was chosen and the task's package fields are filled. With a
// guard, the answer's signature is fetched from the same host, with the same
// query, and the answer is read only when the guard lets it.
bool GetFileHash(update_task& task, const answer_guard& guard = {});

// The URL of the signature of the answer to query_url: the same query,
// asked of /soft/update/search.sig.
std::string signature_url_of(const std::string& query_url);

// The wait after a failed pass; 3000 ms in the product, shortened by tests.
std::chrono::milliseconds query_pass_wait();
void set_query_pass_wait(std::chrono::milliseconds wait);

// The query URL for the task's launch values, or the empty text (after a
// log line) when it would not fit in 511 bytes.
std::string compose_query_url(const update_task& task, const std::string& host, std::int32_t type);

// Reads a whole answer: its status, then the decision on its data. False,
// after one log line, for an empty or malformed answer.
bool read_update_answer(const std::string& response, update_task& task);
