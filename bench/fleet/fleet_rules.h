#pragma once
// One simulated workstation's retry rules. The plain ones: two paths per attempt (the ".php"
// script after any non-200), a kept request tried again 120 s · 2^n later up to 16 min, no
// jitter, Retry-After ignored. The new ones: the program's own ApiClient and RetrySchedule.
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/retry_schedule.h"
#include "service/api_client.h"

namespace fleet {

using Json = nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;

// What one attempt cost and gave.
struct Attempt {
    int requests = 0;  // HTTP requests the service received
    bool delivered = false;
    std::optional<TimePoint> next;  // when to try again (not delivered)
};

class Workstation {
  public:
    virtual ~Workstation() = default;
    // A ticket sent or sent again at `now`.
    virtual Attempt send_ticket(const Json& payload, const std::string& request_id,
                                TimePoint now) = 0;
    // The start-up checks: configuration, device registration, version. Requests sent.
    virtual int startup_sync(int index) = 0;
    virtual int update_check() = 0;
};

struct Context {
    std::string base_url;
    std::function<TimePoint()> clock;
    std::shared_ptr<std::mt19937_64> random;
};

std::unique_ptr<Workstation> plain_workstation(const Context& ctx);
std::unique_ptr<Workstation> new_workstation(const Context& ctx);

}  // namespace fleet
