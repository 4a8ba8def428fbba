#pragma once
// Sends the kept requests by itself: a thread of its own ("OutboxThread") that wakes when a
// request is kept, every interval while something waits (longer after failures), or when the
// user asks; it tries the oldest first once the connectivity probe sees the network, and removes
// an entry only after the service or the mail server took it. What it finds comes back on the
// GUI thread as the signals below. Quitting while a send is in flight neither waits for it nor
// leaves anything dangling: the thread owns what it uses and reports through a guard.
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class ApiClient;
class ConfigManager;
class Outbox;

class OutboxJob : public QObject {
    Q_OBJECT

  public:
    struct Options {
        std::chrono::milliseconds interval{60000};
        // Wait after failures: interval × 2^failures, at most this.
        std::chrono::milliseconds max_backoff{16 * 60000};
        // Whether to try now; the connectivity probe by default.
        std::function<bool()> probe;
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

    std::size_t waiting() const;

  Q_SIGNALS:
    void notify(const QString& title, const QString& message);
    void waiting_changed(int count);

  private:
    struct State;
    std::shared_ptr<State> state_;
};
