#pragma once
// What the stand-in answers with: the seed (distributors, client configurations, messages,
// version manifests, downloads, images) and the failure switches. Shared by every handler thread.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::ordered_json;

struct Failure {
    std::string mode;  // "404", "500", "invalid_json", "success_false", "stall", "throttle"
    int stall_ms = 0;
    std::string error;        // text of `error` for "success_false"
    std::string body;         // the whole answer for "raw" (200, sent as JSON whatever it holds)
    int rate_kbps = 0;        // "throttle": the request body is read at this many kB/s
    std::string retry_after;  // "429", "503": the Retry-After header ("" sends none)
};

// Drops a leading "/api" so "/api/create-ticket" and "/create-ticket" name the same switch.
std::string endpoint_key(const std::string& path);
// Replaces every "{root}" inside the strings of a JSON value.
Json with_root(const Json& value, const std::string& root);

class ServerState {
  public:
    explicit ServerState(Json seed);

    Json seed() const;
    void set_seed(Json seed);
    void restore_initial_seed();

    void set_failure(const std::string& path, Failure failure);  // mode "ok" clears it
    std::optional<Failure> failure_for(const std::string& path) const;
    void clear_failures();

    void set_version_manifest(const std::string& channel, Json manifest);
    // Bytes of a download, from the control API or the seed ("size" filler or "text").
    std::optional<std::string> download(const std::string& name) const;
    void set_download(const std::string& name, std::string bytes);

    // ETags on the version and configuration answers (on by default).
    void set_etags(bool on);
    bool etags() const;
    // Requests per path (without "/api") and per second since the epoch.
    void count_request(const std::string& path);
    Json request_rates(const std::string& path) const;  // {"path": {"second": n}}
    void clear_rates();

    // Waits ms milliseconds, or less when the server stops. False when stopped.
    bool stall(int ms);
    void request_stop();

  private:
    mutable std::mutex mutex_;
    Json initial_seed_;
    Json seed_;
    std::map<std::string, Failure> failures_;
    std::map<std::string, std::string> downloads_;
    bool etags_ = true;
    std::map<std::string, std::map<long long, long long>> rates_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
};

}  // namespace standin
