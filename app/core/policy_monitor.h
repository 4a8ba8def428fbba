#pragma once
// Keeps the store's policies in step with the system: reads them once at construction, then again
// after each change the platform's watcher reports (on its own thread, so no registry or disk
// work runs on the GUI thread), and says so on the GUI thread when what is in force changed.
#include <QObject>

#include <memory>

class ConfigManager;

namespace platform::policy_store {
class Watcher;
}

class PolicyMonitor : public QObject {
    Q_OBJECT

  public:
    explicit PolicyMonitor(std::shared_ptr<ConfigManager> config, QObject* parent = nullptr);
    ~PolicyMonitor() override;

    // Starts the watch (once).
    void start_watching();
    // Reads the sources again on the calling thread; true when what is in force changed.
    bool reload();

  Q_SIGNALS:
    // The policies in force are not those of before (GUI thread).
    void changed();

  private:
    std::shared_ptr<ConfigManager> config_;
    std::unique_ptr<platform::policy_store::Watcher> watcher_;
};
