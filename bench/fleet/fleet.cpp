// N workstations against the local stand-in on virtual time: a login wave (start-up sync,
// device registration and update check of each), then an outage during which every
// workstation keeps one ticket, then the recovery. Run once with the plain rules and once with
// the new ones (one path on 429/503, Retry-After, full-jitter back-off), same seed, same
// scenario; every request is a real HTTP request to the stand-in, which counts them too.
//
//   bench_fleet [--workstations N] [--retry-after S] [--seed K]
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet_rules.h"
#include "service/http.h"
#include "support/standin.h"

namespace {

using namespace std::chrono_literals;
using fleet::Json;
using fleet::TimePoint;
using Ms = std::chrono::milliseconds;

// All times are virtual, counted from the start of a run. By default the outage lasts from minute
// 15 to minute 45, so the login wave, with its last steps at most 6 s after a login, is over
// before it starts.
struct Scenario {
    int workstations = 10000;
    Ms login_wave = 10min;
    Ms outage_start = 15min;
    Ms outage = 30min;
    std::string retry_after = "900";  // what the service's gateway says during the outage
    unsigned seed = 1;
};

// Results of one run. The peaks are requests within one virtual second; doubled and lost count
// workstations whose ticket was filed more than once or not at all.
struct Figures {
    long wave_requests = 0;
    long wave_peak = 0;
    long outage_requests = 0;
    long recovery_peak = 0;
    // Virtual seconds from the end of the outage to the last delivery.
    double drain_s = 0;
    long doubled = 0;
    long lost = 0;
    long counted = 0;      // by the simulation
    long service_saw = 0;  // by the stand-in
};

enum class Step { Sync, UpdateCheck, Ticket };

struct Event {
    Ms at;
    // Order of queuing, which breaks ties between events at the same time and keeps the run
    // repeatable.
    long seq;
    int who;
    Step step;
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : seq > o.seq; }
};

long service_total(test::StandIn& standin) {
    const Json rates = standin.control("rates", Json{{"path", ""}});
    long total = 0;
    for (const auto& [path, seconds] : rates.items())
        for (const auto& [second, n] : seconds.items()) total += n.get<long>();
    return total;
}

Figures run(test::StandIn& standin, const Scenario& sc, bool new_rules) {
    standin.reset();
    const TimePoint t0 = std::chrono::system_clock::now();
    Ms now{0};
    fleet::Context ctx;
    ctx.base_url = standin.base_url();
    // Captures now by reference: moving it in the loop moves the clock for every workstation, and
    // no real waiting is needed.
    ctx.clock = [&] { return t0 + now; };
    // A generator apart from the scenario's, so that random numbers drawn by the rules do not
    // shift the logins and tickets.
    ctx.random = std::make_shared<std::mt19937_64>(sc.seed * 7919 + 17);

    std::mt19937_64 scenario_random(sc.seed);  // the same logins and tickets for both rules
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::unique_ptr<fleet::Workstation>> ws;
    // std::greater puts the earliest event on top; the default order would give the latest.
    std::priority_queue<Event, std::vector<Event>, std::greater<>> queue;
    long seq = 0;
    const Ms outage_end = sc.outage_start + sc.outage;
    for (int i = 0; i < sc.workstations; ++i) {
        ws.push_back(new_rules ? fleet::new_workstation(ctx) : fleet::plain_workstation(ctx));
        // A draw of 0.5 means a login at 300 s, with the sync at 304 s and the update check at 306
        // s.
        const Ms login(static_cast<long>(unit(scenario_random) * sc.login_wave.count()));
        const Ms ticket(static_cast<long>(unit(scenario_random) * sc.outage.count()));
        queue.push({login + 4s, seq++, i, Step::Sync});
        queue.push({login + 6s, seq++, i, Step::UpdateCheck});
        // The draw is below 1, so every first attempt falls within the outage.
        queue.push({sc.outage_start + ticket, seq++, i, Step::Ticket});
    }

    Figures f;
    std::map<long, long> per_second;
    std::vector<bool> delivered(sc.workstations, false);
    bool down = false;
    Ms last_delivery{0};
    const std::vector<std::string> paths = {"/create-ticket", "/create_ticket.php"};
    while (!queue.empty()) {
        const Event e = queue.top();
        queue.pop();
        now = e.at;
        // The start belongs to the outage, the end does not: an event at exactly 45 min finds the
        // service up again.
        const bool should_be_down = now >= sc.outage_start && now < outage_end;
        if (should_be_down != down) {
            down = should_be_down;
            for (const auto& path : paths) {
                if (down)
                    standin.set_busy(path, 503, sc.retry_after);
                else
                    standin.set_failure(path, "ok");
            }
        }
        int requests = 0;
        if (e.step == Step::Sync) {
            requests = ws[e.who]->startup_sync(e.who);
        } else if (e.step == Step::UpdateCheck) {
            requests = ws[e.who]->update_check();
        } else {
            const Json payload = {{"client_code", "C1001"},
                                  {"distributor_id", 1},
                                  {"firstname", "Poste"},
                                  {"description", "fleet " + std::to_string(e.who)},
                                  {"ticket_type", 101},
                                  {"button_technical_id", "101"},
                                  {"hostname", "P" + std::to_string(e.who)},
                                  {"screenshot", ""}};
            // The payload and request id depend only on the workstation, so each retry repeats the
            // same ones.
            const fleet::Attempt a =
                ws[e.who]->send_ticket(payload, "req-" + std::to_string(e.who), t0 + now);
            requests = a.requests;
            if (a.delivered) {
                delivered[e.who] = true;
                last_delivery = std::max(last_delivery, now);
            } else if (a.next) {
                // Without a next time the ticket is not queued again; if the service never filed
                // it, it ends up counted as lost.
                const Ms at = std::chrono::duration_cast<Ms>(*a.next - t0);
                // At least 1 ms ahead, so that a due time already past cannot keep the loop at the
                // same instant.
                queue.push({std::max(at, now + 1ms), seq++, e.who, Step::Ticket});
            }
        }
        f.counted += requests;
        // Grouped by whole virtual second: an event at 900,500 ms counts in second 900.
        per_second[now.count() / 1000] += requests;
        if (now < sc.outage_start) f.wave_requests += requests;
        if (down) f.outage_requests += requests;
    }
    const long end_second = outage_end.count() / 1000;
    for (const auto& [second, n] : per_second) {
        if (second < sc.outage_start.count() / 1000) f.wave_peak = std::max(f.wave_peak, n);
        // Counts from second 2700 with the default times, so the peak includes the retries that
        // arrive just as the service returns.
        if (second >= end_second) f.recovery_peak = std::max(f.recovery_peak, n);
    }
    f.drain_s = std::chrono::duration<double>(last_delivery - outage_end).count();

    // What the service filed: each ticket's description names its workstation.
    std::vector<int> filed(sc.workstations, 0);
    // The counts of both paths go into one tally, so a ticket filed once on each path counts as
    // doubled.
    for (const auto& path : paths) {
        const Json rows = standin.control("received", Json{{"path", path}, {"failure", ""}}, 300);
        if (!rows.is_array()) std::fprintf(stderr, "the stand-in did not list %s\n", path.c_str());
        // An answer that is not a list is read as empty; its tickets then look lost and the run
        // fails.
        for (const Json& row : rows.is_array() ? rows : Json::array()) {
            const std::string d = row["body"].value("description", "");
            // Only descriptions beginning with the prefix count: "fleet 42" adds one to
            // workstation 42. The index is checked, so a number outside the fleet throws.
            if (d.rfind("fleet ", 0) == 0) ++filed.at(std::stoi(d.substr(6)));
        }
    }
    for (int n : filed) {
        if (n == 0) ++f.lost;
        if (n > 1) ++f.doubled;
    }
    f.service_saw = service_total(standin);
    return f;
}

// The column widths match those of the heading printed in main.
void print(const char* name, const Figures& f) {
    std::printf("%-40s %10ld %10ld %12ld %11ld %10.0f %8ld %6ld %12ld %12ld\n", name,
                f.wave_requests, f.wave_peak, f.outage_requests, f.recovery_peak, f.drain_s,
                f.doubled, f.lost, f.counted, f.service_saw);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Scenario sc;
    // Flags are read in pairs with their values. An unknown flag is skipped along with its value,
    // and a last flag without one is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--workstations") sc.workstations = std::atoi(argv[i + 1]);
        if (flag == "--retry-after") sc.retry_after = argv[i + 1];
        if (flag == "--seed") sc.seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    // The stand-in keeps every request in SQLite: on a memory file system that costs nothing.
    if (!std::getenv("VELORIN2_TEST_TMP"))
        setenv("VELORIN2_TEST_TMP", "/dev/shm/velorin2-fleet", 1);
    http::ensure_global_init();
    test::StandIn standin;
    if (!standin.ok()) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        return 1;
    }
    std::printf(
        "%d workstations, logins over %lld min, outage from %lld to %lld min answered "
        "503 with Retry-After: %s, one ticket each during it (seed %u)\n\n",
        sc.workstations, static_cast<long long>(sc.login_wave.count() / 60000),
        static_cast<long long>(sc.outage_start.count() / 60000),
        static_cast<long long>((sc.outage_start + sc.outage).count() / 60000),
        sc.retry_after.c_str(), sc.seed);
    std::printf("%-40s %10s %10s %12s %11s %10s %8s %6s %12s %12s\n", "rules", "wave req",
                "wave /s", "outage req", "after /s", "drain s", "twice", "never", "counted",
                "service saw");
    // The runs follow one another on the same scenario, so the differences come from the rules and
    // their own random draws.
    const Figures plain = run(standin, sc, false);
    print("plain (two paths, 120 s·2^n, no jitter)", plain);
    const Figures fresh = run(standin, sc, true);
    print("new (one path, Retry-After, jitter)", fresh);
    // The divisors are at least 1, so a run with no such requests does not divide by zero.
    std::printf("\noutage requests: %.1f× fewer; peak after recovery: %.2f of the plain rules'\n",
                static_cast<double>(plain.outage_requests) /
                    static_cast<double>(std::max(1L, fresh.outage_requests)),
                static_cast<double>(fresh.recovery_peak) /
                    static_cast<double>(std::max(1L, plain.recovery_peak)));
    const bool ok = fresh.doubled == 0 && fresh.lost == 0 && plain.lost == 0 &&
                    fresh.counted == fresh.service_saw && plain.counted == plain.service_saw;
    return ok ? 0 : 2;
}
