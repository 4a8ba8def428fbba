/*
 * Plays one workstation of a simulated fleet under two retry rules and reports how many HTTP
 * requests each call cost. Both kinds sit behind the Workstation interface and come from the two
 * factories at the end, so a caller can put the same load on either. A failed ticket returns the
 * time of the next try; waiting and resending are left to the caller. Each object keeps its own
 * back-off state, while the random generator is shared through the Context.
 */
#include "fleet_rules.h"

#include "controller/outbox_job.h"
#include "service/http.h"

namespace fleet {
namespace {

using namespace std::chrono_literals;

http::Response post(const std::string& url, const Json& payload, const std::string& request_id) {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.body = payload.dump();
    request.headers = {"Content-Type: application/json; charset=utf-8",
                       "X-Request-Id: " + request_id};
    request.timeout_s = 10;
    return http::perform(request);
}

// Only the hostname depends on `index`: 7 gives "hostname=P7", under the same client code as the
// others.
std::string client_config_query(int index) {
    return "?distributor_id=1&client_code=C1001&current_version=0&app_version=2.1.8&hostname=P" +
           std::to_string(index);
}

// Any non-200 goes on to the ".php" script; a kept request waits 120 s · 2^n, at most 16 min.
class PlainWorkstation : public Workstation {
  public:
    explicit PlainWorkstation(Context ctx) : ctx_(std::move(ctx)) {}

    Attempt send_ticket(const Json& payload, const std::string& id, TimePoint now) override {
        Attempt a;
        for (const char* path : {"/create-ticket", "/create_ticket.php"}) {
            // Counted before the answer is known, so an attempt that fails on both paths costs 2
            // requests.
            ++a.requests;
            if (post(ctx_.base_url + path, payload, id).status == 200) {
                a.delivered = true;
                return a;
            }
        }
        // failures_ is read before it is raised, so the waits run 120, 240, 480, 960 s. At 4 the
        // product is 1920 s and the cap brings it back to 960; holding the exponent at 4 keeps the
        // shift from overflowing in a long outage.
        const auto wait = std::min(std::chrono::seconds(120) * (1 << std::min(failures_, 4)),
                                   std::chrono::seconds(960));
        ++failures_;
        a.next = now + wait;
        return a;
    }
    int startup_sync(int index) override {
        int sent = 0;
        for (const char* path : {"/client-config", "/client-config.php"}) {
            ++sent;
            if (http::get(ctx_.base_url + path + client_config_query(index), 10).status == 200)
                break;
        }
        ++sent;
        post(ctx_.base_url + "/device", Json{{"distributor_id", 1}}, "");
        return sent;
    }
    int update_check() override {
        http::get(ctx_.base_url + "/version", 20);
        return 1;
    }

  private:
    Context ctx_;
    int failures_ = 0;
};

// The program's own client and schedule, on the simulation's clock and random source.
class NewWorkstation : public Workstation {
  public:
    // ctx_ must stay declared before api_ and schedule_: both are built from it, and the parameter
    // has been moved from by then.
    explicit NewWorkstation(Context ctx)
        : ctx_(std::move(ctx)),
          api_(ctx_.base_url, 10),
          schedule_(rule(), ctx_.clock, [r = ctx_.random] {
              return std::uniform_real_distribution<double>(0.0, 1.0)(*r);
          }) {
        api_.set_clock(ctx_.clock);
    }

    static RetrySchedule::Rule rule() {
        RetrySchedule::Rule r;  // the outbox's own
        r.base = OutboxJob::Options{}.interval;
        r.cap = OutboxJob::Options{}.max_backoff;
        return r;
    }

    // The time argument goes unused because api_ and schedule_ are given ctx_.clock instead.
    Attempt send_ticket(const Json& payload, const std::string& id, TimePoint) override {
        Attempt a;
        const ApiClient::Answer answer = api_.create_support_ticket(payload, id);
        // Busy ends after one path; an answer comes from the first one here.
        a.requests = 1;
        if (answer.ok()) {
            a.delivered = true;
            return a;
        }
        a.next = schedule_.after_failure(api_.not_before());
        return a;
    }
    // The start-up checks are the same under both rules (the service is up during the login
    // wave): one path each.
    int startup_sync(int) override {
        // 2 is one configuration request plus the registration; a failed answer is counted as two
        // configuration paths, which makes 3.
        const bool answered = api_.startup_sync(1, "C1001", 0, "2.1.8").ok();
        (void)api_.register_device(1, "C1001", "2.1.8", 0);
        return answered ? 2 : 3;
    }
    int update_check() override {
        http::get(ctx_.base_url + "/version", 20);
        return 1;
    }

  private:
    Context ctx_;
    ApiClient api_;
    RetrySchedule schedule_;
};

}  // namespace

std::unique_ptr<Workstation> plain_workstation(const Context& ctx) {
    return std::make_unique<PlainWorkstation>(ctx);
}

std::unique_ptr<Workstation> new_workstation(const Context& ctx) {
    return std::make_unique<NewWorkstation>(ctx);
}

}  // namespace fleet
