#pragma once
// The ticket window's side of the distributor messages: the inline banner and the modal cascade
// that may stop an action. What is fetched and which messages stand before an action is decided
// in service/distributor_messages. Keeps no state of its own, so copies can go to workers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "service/distributor_messages.h"

class ApiClient;
class ConfigManager;
class MessageBanner;
class QWidget;

class MessageHandler {
  public:
    MessageHandler(std::shared_ptr<ConfigManager> config, std::shared_ptr<ApiClient> api);

    // Message records of the context (a list, empty on any failure). Blocks; any thread.
    std::vector<records::DistributorMessage> fetch_messages(
        const std::string& context, const records::RecordId& button_id = {}) const;
    // Banner for the first message of the context, or nullptr. Blocks on the fetch: callers on
    // the GUI thread fetch on a worker and build the MessageBanner themselves.
    MessageBanner* build_banner(QWidget* parent, const std::string& context,
                                const records::RecordId& button_id = {}) const;
    // Calls exactly one of the callbacks on the GUI thread: at once when no request is needed,
    // else once the messages came from a worker and the dialogs they call for were answered.
    // With a parent that is gone by then, neither is called. `fetched`, when given, is called
    // on the GUI thread as the messages arrive, before any dialog. GUI thread.
    void check_before_action(QWidget* parent, const std::string& context,
                             const records::RecordId& button_id, std::function<void()> proceed,
                             std::function<void()> blocked,
                             std::function<void()> fetched = {}) const;

  private:
    DistributorMessages messages_;
};
