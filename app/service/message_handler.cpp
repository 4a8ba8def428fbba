/*
 * Fetches the messages the service holds for a context, lets them hold back an action, and opens
 * the links they contain. check_before_action calls fetch_messages on its own thread, then either
 * proceeds at once or passes both callbacks on to check_messages_for_action. Links go through
 * open_message_link, which uses a process-wide opener kept under a mutex and falls back to the
 * desktop's browser when none is set.
 */
#include "service/message_handler.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>

#include "service/api_client.h"
#include "core/config_manager.h"
#include "ui/ticket/message_dialog.h"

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
    const std::string distributor = config_->distributor();
    const std::string client = config_->client_number();
    if (distributor.empty() || client.empty()) return values::Json::array();
    std::optional<std::string> id;
    // A null id stays nullopt, which keeps "no button" distinct from a button whose id reads as
    // empty text.
    if (!button_id.is_null()) id = values::as_text(button_id);
    values::Json list = api_->fetch_distributor_messages(distributor, client, context, id);
    return list.is_array() ? list : values::Json::array();
}

void MessageHandler::check_before_action(QWidget* parent, const std::string& context,
                                         const values::Json& button_id,
                                         std::function<void()> proceed,
                                         std::function<void()> blocked) const {
    const values::Json messages = fetch_messages(context, button_id);
    // An empty list also stands for a missing distributor or client number and for an answer that
    // is not a list, so none of these holds up the action.
    if (messages.empty()) {
        if (proceed) proceed();
        return;
    }
    check_messages_for_action(parent, messages, button_id.is_null() ? values::Json("") : button_id,
                              std::move(proceed), std::move(blocked));
}

bool open_message_link(const std::string& url) {
    const QUrl target(QString::fromStdString(values::trim(url)));
    const QString scheme = target.scheme().toLower();
    // The host test catches what the scheme test lets through: "http:page" has an accepted scheme
    // but names no server.
    if (!target.isValid() || target.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    std::function<void(const QUrl&)> opener;
    {
        // Copied under the lock and called after its release, so an opener may itself call
        // set_link_opener_for_tests without deadlock.
        std::lock_guard lock(g_opener_mutex);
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
