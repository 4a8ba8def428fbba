/*
 * Checks for distributor messages before an action runs, and opens the links they carry.
 * check_before_action fetches the messages and runs the action at once when there are none;
 * otherwise it hands them and both callbacks to check_messages_for_action. Missing settings or a
 * reply that is not an array count as no messages, so they do not hold up the action.
 */
#include "message_handler.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>

#include "api_client.h"
#include "config_manager.h"
#include "core/web_url.h"
#include "ui/message_dialog.h"

namespace {

std::mutex g_opener_mutex;
std::function<void(const QUrl&)> g_opener;

}  // namespace

MessageHandler::MessageHandler(std::shared_ptr<ConfigManager> config,
                               std::shared_ptr<ApiClient> api)
    : config_(std::move(config)), api_(std::move(api)) {}

values::Json MessageHandler::fetch_messages(const std::string& context,
                                            const values::Json& button_id) const {
    if (!config_ || !api_) return values::Json::array();
    const std::string distributor = values::as_text(config_->get("distributor"));
    const std::string client = values::as_text(config_->get("client_number"));
    if (distributor.empty() || client.empty()) return values::Json::array();
    std::optional<std::string> id;
    // A null button id stays an absent id in the request, not an empty text.
    if (!button_id.is_null()) id = values::as_text(button_id);
    values::Json list = api_->fetch_distributor_messages(distributor, client, context, id);
    return list.is_array() ? list : values::Json::array();
}

void MessageHandler::check_before_action(QWidget* parent, const std::string& context,
                                         const values::Json& button_id,
                                         std::function<void()> proceed,
                                         std::function<void()> blocked) const {
    const values::Json messages = fetch_messages(context, button_id);
    if (messages.empty()) {
        if (proceed) proceed();
        return;
    }
    // The dialog step gets an empty text in place of a null id.
    check_messages_for_action(parent, messages, button_id.is_null() ? values::Json("") : button_id,
                              std::move(proceed), std::move(blocked));
}

// True means the text passed web_url::parse and was handed on, not that a browser opened it.
bool open_message_link(const std::string& url) {
    const std::optional<QUrl> parsed = web_url::parse(url);
    if (!parsed) return false;
    const QUrl& target = *parsed;
    std::function<void(const QUrl&)> opener;
    {
        std::lock_guard lock(g_opener_mutex);
        // Copied so that the call runs outside the lock; an opener that replaced itself would
        // otherwise deadlock.
        opener = g_opener;
    }
    if (opener)
        opener(target);
    else
        QDesktopServices::openUrl(target);
    return true;
}

void set_link_opener_for_tests(std::function<void(const QUrl&)> opener) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(opener);
}
