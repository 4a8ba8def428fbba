#pragma once
// Distributor messages for a context ("ticket_start", "button_click"): fetched from the service,
// shown as an inline banner or as the modal cascade that may stop an action. Keeps no state, so
// copies can be handed to workers freely.
#include <functional>
#include <memory>
#include <string>

#include "core/json_fields.h"

class ApiClient;
class ConfigManager;
class MessageBanner;
class QUrl;
class QWidget;

class MessageHandler {
  public:
    MessageHandler(std::shared_ptr<ConfigManager> config, std::shared_ptr<ApiClient> api);

    // Message records of the context (a list, empty on any failure). No request is made while
    // the workstation has no distributor or client number. Blocks; any thread.
    values::Json fetch_messages(const std::string& context,
                                const values::Json& button_id = nullptr) const;
    // Banner for the first message of the context, or nullptr. UI thread (ui/ticket/message_banner.cpp).
    MessageBanner* build_banner(QWidget* parent, const std::string& context,
                                const values::Json& button_id = nullptr) const;
    // Calls exactly one of the callbacks: at once, or after the message dialogs. UI thread.
    void check_before_action(QWidget* parent, const std::string& context,
                             const values::Json& button_id, std::function<void()> proceed,
                             std::function<void()> blocked) const;

  private:
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<ApiClient> api_;
};

// Opens a link of a distributor message in the default browser. Only http and https links are
// opened: a message is outside input and must not start local programs or open files.
bool open_message_link(const std::string& url);
// Tests replace the browser; an empty function restores it.
void set_link_opener_for_tests(std::function<void(const QUrl&)> opener);
