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
#include "service/api_client.h"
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
    bool kept = false;
    bool first_look = false;                    // start(): a round at once when something waits
    std::optional<RetrySchedule> schedule;      // guarded by mutex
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
    // Under the lock: waits until a round is due, forced or asked for; false when stopped.
    bool wait_for_round(std::unique_lock<std::mutex>& lock);
    void schedule_after_round(bool all_through);
};

void OutboxJob::State::expire() {
    for (const KeptRequest& r : outbox->remove_expired()) {
        logging::info(logging::Area::Outbox, "Demande supprimée après 7 jours sans envoi.");
        notify(outbox_delivery::EXPIRED_TITLE,
               outbox_delivery::expired_message(outbox_delivery::label_of(r), phone()));
    }
}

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

bool OutboxJob::State::send_round() {
    for (const Outbox::Entry& entry : outbox->entries()) {
        {
            std::lock_guard lock(mutex);
            if (stopped) return true;
        }
        const std::optional<KeptRequest> request = outbox->load(entry);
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

bool OutboxJob::State::wait_for_round(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (stopped) return false;
        if (send_now || discard) return true;
        if (first_look) {
            first_look = false;
            if (outbox->count() > 0) schedule->due_now();
        }
        if (kept) {
            kept = false;
            // A request that just failed to leave: its next try comes after a random wait (and
            // not before the service's Retry-After); a back-off under way keeps its time.
            if (!schedule->due() || schedule->failures() == 0)
                schedule->after_failure(api->not_before());
        }
        if (!schedule->due()) {
            wake.wait(lock);
            continue;
        }
        // The service may have asked to wait since (a ticket sent from the window meanwhile).
        if (const auto floor = api->not_before(); floor && *schedule->due() < *floor)
            schedule->raise_due_to(*floor);
        const auto left = *schedule->remaining();
        if (left.count() == 0) return true;
        wake.wait_for(lock, std::min(left, options.poll));
    }
}

void OutboxJob::State::schedule_after_round(bool all_through) {
    if (!all_through) {
        schedule->after_failure(api->not_before());
        return;
    }
    // Only unreadable entries can be left: looked at again now and then, until they expire.
    schedule->after_success();
    if (outbox->count() == 0) schedule->clear();
}

void OutboxJob::State::run() {
    if (options.before_first_look) options.before_first_look();
    outbox->entries();  // first look at the folder: count() is known from here on
    report_count();
    for (;;) {
        bool forced = false;
        bool discard_now = false;
        {
            std::unique_lock lock(mutex);
            if (!wait_for_round(lock)) return;
            forced = send_now;
            discard_now = discard;
            send_now = discard = false;
        }
        if (discard_now) {
            logging::info(logging::Area::Outbox,
                          std::to_string(outbox->discard_all()) + " demande(s) supprimée(s).");
            report_count();
            std::lock_guard lock(mutex);
            schedule->clear();
            continue;
        }
        report_count();
        expire();
        if (outbox->count() == 0) {
            std::lock_guard lock(mutex);
            schedule->clear();
            continue;
        }
        if (forced) {
            std::lock_guard lock(mutex);
            schedule->clear();  // the user asked: the back-off starts over
        }
        const bool all_through = send_round();
        std::lock_guard lock(mutex);
        schedule_after_round(all_through);
    }
}

OutboxJob::OutboxJob(std::shared_ptr<Outbox> outbox, std::shared_ptr<ConfigManager> config,
                     std::shared_ptr<ApiClient> api, Options options, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
    state_->outbox = std::move(outbox);
    state_->config = std::move(config);
    state_->api = std::move(api);
    state_->options = std::move(options);
    RetrySchedule::Rule rule;
    rule.base = state_->options.interval;
    rule.cap = std::max(state_->options.interval, state_->options.max_backoff);
    rule.period = rule.cap;  // unreadable entries left over: looked at again this often
    state_->schedule.emplace(rule, state_->options.clock, state_->options.random);
    state_->owner = this;
}

OutboxJob::~OutboxJob() {
    state_->outbox->set_on_kept(nullptr);
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->wake.notify_all();
}

void OutboxJob::start() {
    std::weak_ptr<State> weak = state_;
    state_->outbox->set_on_kept([weak] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->kept = true;
            state->wake.notify_all();
        }
    });
    // The first round comes once the folder has been looked at: what an earlier run kept
    // leaves at once.
    {
        std::lock_guard lock(state_->mutex);
        state_->first_look = true;
    }
    // When the loop ends, the thread hands its share of the state back to the GUI thread: the
    // outbox and the job's guard are then let go where they were made and last used, never on
    // this thread while the GUI thread may still be using them.
    platform::start_detached_thread("OutboxThread", [state = state_]() mutable {
        state->run();
        QPointer<OutboxJob> owner = std::move(state->owner);
        gui_thread::post(std::move(owner), [state = std::move(state)] {});
    });
}

void OutboxJob::send_now() {
    std::lock_guard lock(state_->mutex);
    state_->send_now = true;
    state_->wake.notify_all();
}

void OutboxJob::discard_all() {
    std::lock_guard lock(state_->mutex);
    state_->discard = true;
    state_->wake.notify_all();
}

void OutboxJob::recheck() {
    std::lock_guard lock(state_->mutex);
    state_->wake.notify_all();
}

std::size_t OutboxJob::waiting() const {
    return state_->outbox->count();
}
