#pragma once
// The service's answers, computed from the seed: pure functions of (seed, request).
#include <string>

#include <nlohmann/json.hpp>

#include "request_store.h"

namespace standin {

using Json = nlohmann::ordered_json;

struct ApiCall {
    std::string path;    // endpoint path without "/api"
    std::string method;  // "GET" or "POST"
    Json query;          // object of query parameters
    Json body;           // parsed JSON body, null when none or unparsable
    bool body_unparsable = false;
    long long request_id = 0;  // row of the stored request
    StoredScreenshot screenshot;
};

struct ApiAnswer {
    int status = 200;
    Json body;
};

ApiAnswer answer_api(const Json& seed, const ApiCall& call);

// Pieces, for tests and the control API.
Json distributors_answer(const Json& seed);
Json client_config_answer(const Json& seed, const Json& distributor_id, const Json& client_code);
Json messages_answer(const Json& seed, const Json& request);
ApiAnswer version_answer(const Json& seed, const std::string& channel);

}  // namespace standin
