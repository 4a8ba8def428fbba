/*
 * Puts distributor messages between the user and a ticket action. A check asks the service on a
 * worker, comes back to the owner object, and either runs proceed at once or hands both callbacks
 * to the dialog cascade, which settles which one runs. The banner path is simpler: it fetches in
 * the calling thread and shows just the first message.
 */
#include "ui/ticket/message_handler.h"

#include <QCoreApplication>
#include <QString>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "ui/run_then.h"
#include "ui/ticket/message_banner.h"
#include "ui/ticket/message_dialog.h"

MessageHandler::MessageHandler(std::shared_ptr<ConfigManager> config,
                               std::shared_ptr<ApiClient> api)
    : messages_(std::move(config), std::move(api)) {}

std::vector<records::DistributorMessage> MessageHandler::fetch_messages(
    const std::string& context, const records::RecordId& button_id) const {
    return messages_.fetch_messages(context, button_id);
}

void MessageHandler::check_before_action(QWidget* parent, const std::string& context,
                                         const records::RecordId& button_id,
                                         std::function<void()> proceed,
                                         std::function<void()> blocked,
                                         std::function<void()> fetched) const {
    if (!messages_.can_fetch()) {  // nothing to ask: the action goes on at once
        if (proceed) proceed();
        return;
    }
    // The request may take its whole time limit: the window keeps painting meanwhile. Without a
    // window the answer is for the program as a whole.
    QObject* owner = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
    // Noted before the fetch, because the answer only gets a QObject: without a parent that object
    // is the application, and casting it to QWidget would be undefined behaviour.
    const bool has_parent = parent != nullptr;
    gui_thread::run_then(
        "MessageFetch", owner,
        [service = messages_, context, button_id] {
            // Works on its own copies of the service object and the arguments, so the worker does
            // not reach back into this handler.
            return service.fetch_messages(context, button_id);
        },
        [has_parent, button_id, proceed = std::move(proceed), blocked = std::move(blocked),
         fetched = std::move(fetched)](QObject& answered_for,
                                       const std::vector<records::DistributorMessage>& messages) {
            // Runs ahead of the empty test, so the caller hears of the answer even when no dialog
            // follows.
            if (fetched) fetched();
            if (messages.empty()) {
                if (proceed) proceed();
                return;
            }
            check_messages_for_action(has_parent ? static_cast<QWidget*>(&answered_for) : nullptr,
                                      messages, button_id, proceed, blocked);
        });
}

MessageBanner* MessageHandler::build_banner(QWidget* parent, const std::string& context,
                                            const records::RecordId& button_id) const {
    const std::vector<records::DistributorMessage> messages = fetch_messages(context, button_id);
    if (messages.empty()) return nullptr;
    return new MessageBanner(messages.front(), parent);
}
