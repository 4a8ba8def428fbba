#include "ui/ticket/message_handler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <thread>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "ui/gui_thread.h"
#include "ui/ticket/message_banner.h"
#include "ui/ticket/message_dialog.h"

MessageHandler::MessageHandler(std::shared_ptr<ConfigManager> config,
                               std::shared_ptr<ApiClient> api)
    : messages_(std::move(config), std::move(api)) {}

values::Json MessageHandler::fetch_messages(const std::string& context,
                                            const values::Json& button_id) const {
    return messages_.fetch_messages(context, button_id);
}

void MessageHandler::check_before_action(QWidget* parent, const std::string& context,
                                         const values::Json& button_id,
                                         std::function<void()> proceed,
                                         std::function<void()> blocked,
                                         std::function<void()> fetched) const {
    if (!messages_.can_fetch()) {  // nothing to ask: the action goes on at once
        if (proceed) proceed();
        return;
    }
    // The request may take its whole time limit: the window keeps painting meanwhile.
    const QPointer<QWidget> target(parent);
    const bool has_parent = parent != nullptr;
    // Without a window the answer is for the program as a whole.
    const QPointer<QObject> guard =
        parent ? QPointer<QObject>(parent) : QPointer<QObject>(QCoreApplication::instance());
    std::thread([service = messages_, target, guard, has_parent, context, button_id,
                 proceed = std::move(proceed), blocked = std::move(blocked),
                 fetched = std::move(fetched)] {
        const values::Json messages = service.fetch_messages(context, button_id);
        gui_thread::post(
            guard, [messages, target, has_parent, button_id, proceed, blocked, fetched] {
                if (has_parent && !target) return;  // the window went away meanwhile
                if (fetched) fetched();
                if (messages.empty()) {
                    if (proceed) proceed();
                    return;
                }
                check_messages_for_action(target.data(), messages,
                                          button_id.is_null() ? values::Json("") : button_id,
                                          proceed, blocked);
            });
    }).detach();
}

MessageBanner* MessageHandler::build_banner(QWidget* parent, const std::string& context,
                                            const values::Json& button_id) const {
    const values::Json messages = fetch_messages(context, button_id);
    if (messages.empty()) return nullptr;
    return new MessageBanner(parent, messages.front());
}
