/*
 * Empties the outbox from a detached thread and reports to the GUI thread through posted signals.
 * send_now() and discard_all() only set flags in the shared State and wake the thread; run() takes
 * those flags, drops expired requests, checks connectivity and then sends a round. Failed probes
 * and unanswered rounds lengthen the wait before the next try. The mutex guards the flags and is
 * not held during a delivery, so the destructor need not wait for one to end.
 */
#include "controller/outbox_job.h"
#include "core/log.h"

#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/config_manager.h"
#include "core/qt_text.h"
#include "platform/thread_name.h"
#include "service/connectivity_probe.h"
#include "service/outbox.h"
#include "service/outbox_delivery.h"
#include "service/ticket_submission.h"
#include "ui/gui_thread.h"

// Shared by the job and its thread; the thread keeps it alive after the job is gone.
struct OutboxJob::State {
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<ApiClient> api;
    Options options;
    QPointer<OutboxJob> owner;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    bool send_now = false;
    bool discard = false;
    // Set by the outbox callback when a request is kept, and by start() so that the first round
    // needs no timed wait.
    bool kept = false;
    // Rounds in a row that got nowhere; a failed probe counts like an unanswered send. next_wait()
    // turns the number into a delay.
    int failures = 0;
    std::set<std::string> reported_unreadable;  // thread only

    void notify(const std::string& title, const std::string& message) const {
        gui_thread::post(owner, [title = to_qstring(title), message = to_qstring(message)](
                                    OutboxJob& job) { Q_EMIT job.notify(title, message); });
    }
    void report_count() const {
        gui_thread::post(owner, [n = static_cast<int>(outbox->count())](OutboxJob& job) {
            Q_EMIT job.waiting_changed(n);
        });
    }
    std::string phone() const {
        return submission::hotline_phone(records::stored_hotline(*config));
    }

    void run();
    void expire();
    // Oldest first; false when a request still found nobody to answer it.
    bool send_round();
    // Logs and tells the user what became of a request that left the outbox.
    void report_removed(const KeptRequest& request, const outbox_delivery::Result& result) const;
    std::chrono::milliseconds next_wait() const;
};

// Runs before the connectivity probe, so old requests are dropped even while the machine stays
// offline.
void OutboxJob::State::expire() {
    for (const KeptRequest& r : outbox->remove_expired()) {
        logging::info(logging::Area::Outbox, "Demande supprimée après 7 jours sans envoi.");
        notify(outbox_delivery::EXPIRED_TITLE,
               outbox_delivery::expired_message(outbox_delivery::label_of(r), phone()));
    }
}

// Called once the entry has left the outbox. Refused and Unanswered share the message after the
// switch, though send_round() returns before it would report an unanswered request.
void OutboxJob::State::report_removed(const KeptRequest& request,
                                      const outbox_delivery::Result& result) const {
    using Kind = outbox_delivery::Result::Kind;
    const std::string label = outbox_delivery::label_of(request);
    const std::string id = "Demande " + request.request_id;
    std::string reason = result.error;
    std::replace(reason.begin(), reason.end(), '\n', ' ');  // one console line
    switch (result.kind) {
        case Kind::Sent:
            logging::info(logging::Area::Outbox, id + " envoyée.");
            notify(outbox_delivery::SENT_TITLE, outbox_delivery::sent_message(label));
            return;
        case Kind::Foreign:
            logging::warning(logging::Area::Outbox,
                             id + " supprimée : faite pour une autre configuration du poste.");
            notify(outbox_delivery::FOREIGN_TITLE,
                   outbox_delivery::foreign_message(label, phone()));
            return;
        case Kind::Unconfirmed:
            logging::warning(logging::Area::Outbox,
                             id + " partie sans réponse, non renvoyée : " + reason);
            notify(outbox_delivery::UNCONFIRMED_TITLE,
                   outbox_delivery::unconfirmed_message(label, phone()));
            return;
        case Kind::Refused:
        case Kind::Unanswered:
            break;
    }
    logging::warning(logging::Area::Outbox, id + " refusée : " + reason);
    notify(outbox_delivery::REFUSED_TITLE, outbox_delivery::refused_message(label, phone()));
}

// Ends at the first unanswered request and keeps it with those behind it, so a silent service is
// not tried once per entry. A stop also returns true, which does no harm because run() returns at
// its next check.
bool OutboxJob::State::send_round() {
    for (const Outbox::Entry& entry : outbox->entries()) {
        {
            std::lock_guard lock(mutex);
            if (stopped) return true;
        }
        const std::optional<KeptRequest> request = outbox->load(entry);
        // The set remembers file names, so a damaged entry is logged once and not at every round.
        if (!request) {
            // A damaged entry never blocks the others; the 7-day rule removes it in the end.
            if (reported_unreadable.insert(entry.file.filename().string()).second)
                logging::warning(logging::Area::Outbox, "Demande en attente illisible, ignorée : " +
                                                            entry.file.filename().string());
            continue;
        }
        const auto result = outbox_delivery::deliver(*request, config, api);
        using Kind = outbox_delivery::Result::Kind;
        if (result.kind == Kind::Unanswered) return false;
        outbox->remove(entry);
        report_removed(*request, result);
        report_count();
    }
    return true;
}

// Doubles the interval once per failure up to the cap: with an interval of 4 minutes and a cap of
// 32, two failures give 16 and three or more give 32. Ending the loop at the cap also keeps a long
// outage from overflowing the value. An interval longer than the cap is used as it is. Call it
// with the mutex held, since it reads failures.
std::chrono::milliseconds OutboxJob::State::next_wait() const {
    auto wait = options.interval;
    for (int i = 0; i < failures && wait < options.max_backoff; ++i) wait *= 2;
    return std::min(wait, std::max(options.interval, options.max_backoff));
}

void OutboxJob::State::run() {
    outbox->entries();  // first look at the folder: count() is known from here on
    report_count();
    for (;;) {
        bool forced = false;
        bool discard_now = false;
        {
            std::unique_lock lock(mutex);
            const bool waiting = outbox->count() > 0;
            // The flags are tested before sleeping, so a call made while a round was running is
            // served at once and not lost.
            auto ready = [&] { return stopped || send_now || discard || kept; };
            if (waiting)
                wake.wait_for(lock, next_wait(), ready);
            else
                wake.wait(lock, ready);
            if (stopped) return;
            // The flags are copied and cleared under one lock; a call that comes later sets them
            // again for the next turn.
            forced = send_now;
            discard_now = discard;
            if (forced) failures = 0;
            send_now = discard = kept = false;
        }
        if (discard_now) {
            logging::info(logging::Area::Outbox,
                          std::to_string(outbox->discard_all()) + " demande(s) supprimée(s).");
            report_count();
            continue;
        }
        report_count();
        expire();
        if (outbox->count() == 0) continue;
        if (!forced && !(options.probe ? options.probe() : has_internet_connectivity())) {
            std::lock_guard lock(mutex);
            ++failures;
            continue;
        }
        const bool all_through = send_round();
        std::lock_guard lock(mutex);
        failures = all_through ? 0 : failures + 1;
    }
}

OutboxJob::OutboxJob(std::shared_ptr<Outbox> outbox, std::shared_ptr<ConfigManager> config,
                     std::shared_ptr<ApiClient> api, Options options, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
    state_->outbox = std::move(outbox);
    state_->config = std::move(config);
    state_->api = std::move(api);
    state_->options = std::move(options);
    state_->owner = this;
}

OutboxJob::~OutboxJob() {
    // Detached first, because the outbox is shared and may outlive the job. The thread is only
    // told to stop, and a send in flight ends on its own.
    state_->outbox->set_on_kept(nullptr);
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->wake.notify_all();
}

void OutboxJob::start() {
    // A weak pointer, because State owns the outbox and the outbox holds this callback: a strong
    // one would form a cycle and neither would be freed.
    std::weak_ptr<State> weak = state_;
    state_->outbox->set_on_kept([weak] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->kept = true;
            state->wake.notify_all();
        }
    });
    // The first round comes once the folder has been looked at.
    {
        std::lock_guard lock(state_->mutex);
        state_->kept = true;
    }
    platform::start_detached_thread("OutboxThread", [state = state_] { state->run(); });
}

void OutboxJob::send_now() {
    std::lock_guard lock(state_->mutex);
    state_->send_now = true;
    state_->wake.notify_all();
}

// Only raises the flag; the requests are deleted when the thread next reaches its wait, after any
// round already under way.
void OutboxJob::discard_all() {
    std::lock_guard lock(state_->mutex);
    state_->discard = true;
    state_->wake.notify_all();
}

std::size_t OutboxJob::waiting() const {
    return state_->outbox->count();
}
