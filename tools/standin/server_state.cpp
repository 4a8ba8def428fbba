/*
 * Keeps the seed, the failure switches, the downloads and the request counts that the handler
 * threads share. After construction each ServerState method takes the one mutex, and getters
 * return copies, so callers hold no lock while they use a result. Paths used as map keys go
 * through endpoint_key on both writing and reading. A stalled handler waits on a condition
 * variable that request_stop wakes.
 */
#include "server_state.h"

namespace standin {

// Adds a missing leading slash first, so "api/version", "/api/version" and "/version" all give
// "/version". "/api" alone gives "/", and "/apix" is left alone.
std::string endpoint_key(const std::string& path) {
    std::string p = path;
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    if (p == "/api") return "/";
    if (p.rfind("/api/", 0) == 0) p = p.substr(4);
    return p;
}

Json with_root(const Json& value, const std::string& root) {
    if (value.is_string()) {
        std::string s = value.get<std::string>();
        static const std::string token = "{root}";
        // The search resumes after the inserted root, so a root that itself held the token could
        // not cause an endless loop.
        for (std::size_t pos = s.find(token); pos != std::string::npos;
             pos = s.find(token, pos + root.size())) {
            s.replace(pos, token.size(), root);
        }
        return s;
    }
    if (value.is_object()) {
        Json out = Json::object();
        // Only the values are rewritten; the keys stay as they are.
        for (const auto& [k, v] : value.items()) out[k] = with_root(v, root);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(with_root(v, root));
        return out;
    }
    return value;
}

// initial_seed_ is declared before seed_, so the copy is made before the argument is moved from.
// Swapping the two fields would break this.
ServerState::ServerState(Json seed) : initial_seed_(seed), seed_(std::move(seed)) {}

Json ServerState::seed() const {
    std::lock_guard lock(mutex_);
    return seed_;
}

void ServerState::set_seed(Json seed) {
    std::lock_guard lock(mutex_);
    seed_ = std::move(seed);
    // Downloads set by command take precedence over the seed, so old ones would hide the entries
    // of the new seed.
    downloads_.clear();
}

void ServerState::restore_initial_seed() {
    std::lock_guard lock(mutex_);
    seed_ = initial_seed_;
    downloads_.clear();
}

void ServerState::set_failure(const std::string& path, Failure failure) {
    std::lock_guard lock(mutex_);
    if (failure.mode.empty() || failure.mode == "ok") {
        failures_.erase(endpoint_key(path));
    } else {
        failures_[endpoint_key(path)] = std::move(failure);
    }
}

std::optional<Failure> ServerState::failure_for(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(endpoint_key(path));
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

void ServerState::set_etags(bool on) {
    std::lock_guard lock(mutex_);
    etags_ = on;
}

bool ServerState::etags() const {
    std::lock_guard lock(mutex_);
    return etags_;
}

void ServerState::count_request(const std::string& path) {
    // The clock is read before the lock is taken, so waiting for the mutex does not push a request
    // into a later second.
    const long long second = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::lock_guard lock(mutex_);
    ++rates_[endpoint_key(path)][second];
}

Json ServerState::request_rates(const std::string& path) const {
    std::lock_guard lock(mutex_);
    Json out = Json::object();
    for (const auto& [key, seconds] : rates_) {
        if (!path.empty() && key != endpoint_key(path)) continue;
        Json per_second = Json::object();
        // JSON object keys must be strings. The map is sorted, so the seconds come out in
        // ascending order.
        for (const auto& [second, n] : seconds) per_second[std::to_string(second)] = n;
        out[key] = per_second;
    }
    return out;
}

void ServerState::clear_rates() {
    std::lock_guard lock(mutex_);
    rates_.clear();
}

void ServerState::clear_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

void ServerState::set_version_manifest(const std::string& channel, Json manifest) {
    std::lock_guard lock(mutex_);
    // Makes room for the manifest when the seed has no "version" object; any other value there is
    // replaced. Other channels are kept.
    if (!seed_["version"].is_object()) seed_["version"] = Json::object();
    seed_["version"][channel.empty() ? "stable" : channel] = std::move(manifest);
}

std::optional<std::string> ServerState::download(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // A download set by command wins over a seed entry with the same name.
    if (auto it = downloads_.find(name); it != downloads_.end()) return it->second;
    const Json downloads = seed_.value("downloads", Json::object());
    if (!downloads.is_object() || !downloads.contains(name)) return std::nullopt;
    const Json& entry = downloads[name];
    if (entry.is_object() && entry.contains("text") && entry["text"].is_string()) {
        return entry["text"].get<std::string>();
    }
    // An entry is {"size": n} or a bare n. Without a usable unsigned number the size stays 0, and
    // the caller gets an empty file rather than a missing one.
    std::size_t size = 0;
    if (entry.is_object() && entry.value("size", Json()).is_number_unsigned()) {
        size = entry["size"].get<std::size_t>();
    } else if (entry.is_number_unsigned()) {
        size = entry.get<std::size_t>();
    }
    // A recognisable, deterministic filler: "MZ" then a repeating byte pattern.
    std::string bytes(size, '\0');
    // The content depends on the size alone: byte 300 is 300 % 251 = 49, and a size of 4 gives
    // "M", "Z", 2, 3.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    if (size >= 2) bytes[0] = 'M', bytes[1] = 'Z';
    return bytes;
}

void ServerState::set_download(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    downloads_[name] = std::move(bytes);
}

bool ServerState::stall(int ms) {
    std::unique_lock lock(mutex_);
    // wait_for returns the value of stopping_, hence the negation. The mutex is released during
    // the wait, so other handlers keep working, and once a stop was requested the call returns at
    // once.
    return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void ServerState::request_stop() {
    {
        // Set under the mutex, so a thread between testing the flag and going to sleep cannot miss
        // the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
}

}  // namespace standin
