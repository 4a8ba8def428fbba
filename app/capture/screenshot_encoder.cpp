/*
 * Runs the encodings and the release of their buffers on one thread, fed through a State it shares
 * with the encoder object. start(), release_when_idle() and the destructor change that state under
 * its mutex and then wake the worker; run() looks at stopping first, then at jobs, then at a
 * wanted release. Each job ends in finish() or fail() on its handle, and the lock is dropped
 * during the slow work.
 */
#include "capture/screenshot_encoder.h"

#include <exception>

#include "platform/memory_release.h"
#include "platform/thread_name.h"

struct ScreenshotEncoder::State {
    // Set before the thread starts, then read by the worker without the lock.
    Encode encode;
    Release release;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::shared_ptr<PendingScreenshot> current;  // the encoding that runs
    bool running = false;
    bool release_wanted = false;
    bool stopping = false;

    // The caller holds the mutex. `current` is needed because a running job has already left the
    // queue.
    void abandon_all() {
        if (current) current->abandon();
        for (Job& job : jobs) job.pending->abandon();
    }
};

ScreenshotEncoder::ScreenshotEncoder(Encode encode, Release release)
    : state_(std::make_shared<State>()) {
    state_->encode = std::move(encode);
    state_->release = std::move(release);
    // The worker gets its own share of the state, not `this`: once detached it may outlive the
    // encoder.
    worker_ = std::thread([state = state_] { run(state); });
}

ScreenshotEncoder::~ScreenshotEncoder() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->abandon_all();
    }
    state_->wake.notify_all();
    // The last owner may be a thread the worker itself woke: it must not wait for itself.
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();
    else if (worker_.joinable())
        worker_.join();
}

std::shared_ptr<PendingScreenshot> ScreenshotEncoder::start(QImage image,
                                                            std::vector<QRect> screens) {
    auto pending = std::make_shared<PendingScreenshot>();
    {
        std::lock_guard lock(state_->mutex);
        // Before the push, so that the new job is spared. Abandoned jobs stay queued until the
        // worker pops them and encode_one() fails them.
        state_->abandon_all();
        state_->jobs.push_back(Job{std::move(image), std::move(screens), pending});
    }
    state_->wake.notify_all();
    return pending;
}

void ScreenshotEncoder::release_when_idle() {
    {
        std::lock_guard lock(state_->mutex);
        state_->release_wanted = true;
    }
    state_->wake.notify_all();
}

bool ScreenshotEncoder::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->running || !state_->jobs.empty();
}

namespace {

void encode_one(const ScreenshotEncoder::Encode& encode, const QImage& image,
                const std::vector<QRect>& screens, PendingScreenshot& pending) {
    if (pending.abandoned()) {
        pending.fail("replaced by a newer capture");
        return;
    }
    try {
        pending.publish_summary(summarize_grab(image, screens, ScreenshotEncoder::PREVIEW_BOX));
        const QByteArray png = encode(image, [&pending] { return pending.abandoned(); });
        // Asked before the empty test: a stopped encoding may return nothing too, and that is no
        // encoding failure.
        if (pending.abandoned())
            pending.fail("replaced by a newer capture");
        else if (png.isEmpty())
            pending.fail("PNG encoding failed");
        else
            pending.finish(png);
    } catch (const std::exception& e) {
        pending.fail(e.what());  // out of memory, mostly
    } catch (...) {
        pending.fail("PNG encoding failed");
    }
}

}  // namespace

void ScreenshotEncoder::run(const std::shared_ptr<State>& state) {
    platform::set_current_thread_name("ScreenshotEncoder");
    platform::lower_current_thread_priority();
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(
            lock, [&] { return state->stopping || !state->jobs.empty() || state->release_wanted; });
        if (state->stopping) break;
        if (!state->jobs.empty()) {
            Job job = std::move(state->jobs.front());
            state->jobs.pop_front();
            // Set under the same lock as the pop, so that busy() sees no gap and start() can still
            // abandon this job.
            state->running = true;
            state->current = job.pending;
            lock.unlock();
            encode_one(state->encode, job.image, job.screens, *job.pending);
            job = Job{};  // the grab goes back as soon as no window holds it
            lock.lock();
            state->running = false;
            state->current.reset();
            // The encoder's buffers are not on the way to the window: never kept warm.
            if (state->jobs.empty()) state->release_wanted = true;
            continue;
        }
        // Cleared before the release runs: a request that comes during it causes another round.
        state->release_wanted = false;
        lock.unlock();
        if (state->release) state->release();
        platform::release_free_memory();
        lock.lock();
    }
    // The lock is held here, and jobs that never ran still get an outcome.
    for (Job& job : state->jobs) job.pending->fail("program ending");
    state->jobs.clear();
}
