/*
 * Fetches a distributor's messages for the workstation and steps through those that must be
 * answered before an action. The filter runs once, when the cascade is built; after that start
 * gives the first decision and each answer the next. While the decision is Show, current is the
 * message to display.
 */
#include "service/distributor_messages.h"

#include <optional>

#include "core/config_manager.h"
#include "service/api_client.h"

DistributorMessages::DistributorMessages(std::shared_ptr<ConfigManager> config,
                                         std::shared_ptr<ApiClient> api)
    : config_(std::move(config)), api_(std::move(api)) {}

bool DistributorMessages::can_fetch() const {
    // The pointers are tested first, so a missing configuration or client gives false instead of a
    // null access.
    return config_ && api_ && !config_->value(settings::DISTRIBUTOR).empty() &&
           !config_->value(settings::CLIENT_NUMBER).empty();
}

std::vector<records::DistributorMessage> DistributorMessages::fetch_messages(
    const std::string& context, const records::RecordId& button_id) const {
    if (!can_fetch()) return {};
    const std::string distributor = config_->value(settings::DISTRIBUTOR);
    const std::string client = config_->value(settings::CLIENT_NUMBER);
    std::optional<std::string> id;
    // An empty id stays nullopt, which the client sends as JSON null.
    if (!button_id.empty()) id = button_id.text();
    return records::parse_distributor_messages(
        api_->fetch_distributor_messages(distributor, client, context, id));
}

std::vector<records::DistributorMessage> filter_messages_for_action(
    const std::vector<records::DistributorMessage>& messages,
    const records::RecordId& button_technical_id) {
    std::vector<records::DistributorMessage> kept;
    for (const records::DistributorMessage& message : messages) {
        // A message aimed at another button is dropped; one without a target goes on to the next
        // test. The order received is kept.
        if (!message.target_button.empty() && !(message.target_button == button_technical_id))
            continue;
        if (message.stands_before_action()) kept.push_back(message);
    }
    return kept;
}

MessageCascade::MessageCascade(const std::vector<records::DistributorMessage>& messages,
                               const records::RecordId& button_technical_id)
    : list_(filter_messages_for_action(messages, button_technical_id)) {}

// Resets the position, so a cascade can be run again from its first message.
MessageCascade::Next MessageCascade::start() {
    index_ = 0;
    return list_.empty() ? Next::Proceed : Next::Show;
}

// With two messages, the first yes moves the index to 1 and gives Show, the second moves it to 2
// and gives Proceed. A no leaves the index alone, so current still returns the refused message.
MessageCascade::Next MessageCascade::answer(bool go_on) {
    if (!go_on) return Next::Blocked;
    ++index_;
    return index_ < list_.size() ? Next::Show : Next::Proceed;
}

const records::DistributorMessage& MessageCascade::current() const {
    // Returned when the list is empty or finished. It is static so that the reference stays valid
    // after the call.
    static const records::DistributorMessage NONE;
    return index_ < list_.size() ? list_[index_] : NONE;
}
