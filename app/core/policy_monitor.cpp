/*
 * Feeds the policies read from the system into the shared ConfigManager. The constructor loads
 * them without a signal; once start_watching() runs, each reported change goes through reload(),
 * and changed() follows only when that stored something new.
 */
#include "core/policy_monitor.h"

#include "core/config_manager.h"
#include "core/log.h"
#include "core/policy_sources.h"
#include "platform/policy_store.h"

PolicyMonitor::PolicyMonitor(std::shared_ptr<ConfigManager> config, QObject* parent)
    : QObject(parent), config_(std::move(config)) {
    reload();
}

PolicyMonitor::~PolicyMonitor() {
    watcher_.reset();  // joins its thread: no call reaches this object afterwards
}

bool PolicyMonitor::reload() {
    policy::PolicySet next = policy::PolicySet::from_layers(policy::read_layers());
    // Compares every stored value, so a change in one hidden by a stronger source also counts.
    if (next == config_->policies()) return false;
    for (const policy::Entry& e : next.in_force())
        logging::info(logging::Area::Config, "stratégie en vigueur : " + e.name + " (" +
                                                 policy::source_origin(e.source) + ")");
    config_->set_policies(std::move(next));
    return true;
}

void PolicyMonitor::start_watching() {
    if (watcher_) return;
    watcher_ = std::make_unique<platform::policy_store::Watcher>(policy::where(), [this] {
        if (reload())
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
    });
}
