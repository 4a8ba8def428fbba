#pragma once
// Staged releases: a version may be offered to a share of the workstations first. Each
// workstation has a random install id (made once, kept with its configuration; never the host
// or user name) and takes a release when SHA-256(install id ‖ version), read as a big-endian
// number, mod 100 is below the release's `rollout_percent`, or when the release is `critical`.
// A distributor can compute the same number for any workstation from its id.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class ConfigManager;

namespace staged_rollout {

// 0 to 99: the workstation's place in the queue for that version.
int bucket(const std::string& install_id, const std::string& version);

// The release's share in percent (0–100), or nullopt when it names none (everybody).
std::optional<int> rollout_percent(const nlohmann::ordered_json& manifest);
bool is_critical(const nlohmann::ordered_json& manifest);

// Whether this workstation takes the release now.
bool takes_release(const std::string& install_id, const nlohmann::ordered_json& manifest);

// The stored install id; made, stored and saved on first use. Thread-safe.
std::string install_id(ConfigManager& config);

}  // namespace staged_rollout
