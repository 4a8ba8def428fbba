#pragma once
// Sends the kept requests by itself: a thread of its own ("OutboxThread") that tries them by the
// common back-off (a random wait under min(cap, interval · 2^failures), never before the time the
// service asked for with Retry-After), or at once when the user asks. It asks the service itself
// at each step: no connectivity probe gates it (its public targets are out of reach on networks
// that only go out through a proxy). Oldest first; an entry is removed only after the service or
// the mail server took it. What it finds comes back on the
// GUI thread as the signals below. Quitting while a send is in flight neither waits for it nor
// leaves anything dangling: the thread owns what it uses and reports through a guard.
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "core/retry_schedule.h"

class ApiClient;
class ConfigManager;
class Outbox;

class OutboxJob : public QObject {
    Q_OBJECT

  public:
    struct Options {
        // Full jitter waits half its bound on average: 4 min, then 8, 16, 32 bound the first
        // waits (2, 4, 8, 16 min on average, as gentle as a doubling from 2 min).
        std::chrono::milliseconds interval{4 * 60000};
        // Bound of the random wait after failures: interval × 2^failures, at most this.
        std::chrono::milliseconds max_backoff{32 * 60000};
        RetrySchedule::Clock clock;    // empty: the system clock
        RetrySchedule::Random random;  // empty: a random generator
        // Longest real wait before the clock is read again (a machine that slept).
        std::chrono::milliseconds poll{60000};
        // Runs once on the job's thread before it first looks at the folder (moving old entries).
        std::function<void()> before_first_look;
    };

    OutboxJob(std::shared_ptr<Outbox> outbox, std::shared_ptr<ConfigManager> config,
              std::shared_ptr<ApiClient> api, Options options, QObject* parent = nullptr);
    ~OutboxJob() override;  // stops the thread's loop without waiting for it

    // GUI thread. Starts "OutboxThread".
    void start();
    // Any thread. A round now, whatever the probe says, back-off forgotten.
    void send_now();
    // Any thread. Every waiting request removed, on the job's thread.
    void discard_all();
    // Any thread. The clock is read again now (tests on virtual time move it, then call this).
    void recheck();

    std::size_t waiting() const;

  Q_SIGNALS:
    void notify(const QString& title, const QString& message);
    void waiting_changed(int count);

  private:
    struct State;
    std::shared_ptr<State> state_;
};
