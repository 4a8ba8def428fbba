// The policy watch's thread, the same on both systems.
#include "platform/policy_store.h"
#include "platform/policy_store_os.h"
#include "platform/thread_name.h"

namespace platform::policy_store {

Watcher::Watcher(Where where, std::function<void()> changed) : impl_(std::make_unique<Impl>()) {
    impl_->where = std::move(where);
    impl_->changed = std::move(changed);
    impl_->os = policy_store_os::prepare();
    // Without a wake-up the destructor could not stop the thread, so none is started and
    // watching() stays false.
    if (!impl_->os) return;
    Impl* impl = impl_.get();
    // If the thread cannot start, the watcher still constructs, but `changed` is not called.
    try {
        impl_->thread = std::thread([impl] {
            set_current_thread_name("PolicyWatch");
            policy_store_os::run(*impl);
        });
    } catch (const std::system_error&) {
    }
}

Watcher::~Watcher() {
    // Wake comes before join: run() watches until woken, so joining first would block.
    if (impl_->os) policy_store_os::wake(*impl_->os);
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool Watcher::watching() const {
    return impl_->watching.load();
}

}  // namespace platform::policy_store
