#pragma once
// Distributor messages for a context ("ticket_start", "button_click"), fetched from the service,
// and the decisions of the cascade that stands before an action: which messages are shown, in
// which order, and what each answer leads to. No widgets: the ticket window shows the result.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"

class ApiClient;
class ConfigManager;

class DistributorMessages {
  public:
    DistributorMessages(std::shared_ptr<ConfigManager> config, std::shared_ptr<ApiClient> api);

    // Whether a fetch would ask the service (a distributor and a client number are stored).
    bool can_fetch() const;
    // Message records of the context (a list, empty on any failure). No request is made while
    // the workstation has no distributor or client number. Blocks; any thread.
    // `button_id`, when not empty, is sent with the request.
    std::vector<records::DistributorMessage> fetch_messages(
        const std::string& context, const records::RecordId& button_id = {}) const;

  private:
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<ApiClient> api_;
};

// Messages that stand before the action of the button with that id: targeted at no button or
// at exactly this id (type included), and either "confirm" or forced to pop up.
std::vector<records::DistributorMessage> filter_messages_for_action(
    const std::vector<records::DistributorMessage>& messages,
    const records::RecordId& button_technical_id);

// The cascade over the filtered messages: each is shown in turn; a refusal blocks the action,
// and once every message let it go on, the action proceeds.
class MessageCascade {
  public:
    enum class Next { Show, Proceed, Blocked };

    MessageCascade(const std::vector<records::DistributorMessage>& messages,
                   const records::RecordId& button_technical_id);

    // What comes first: Show (the first message) or Proceed when none stands before the action.
    Next start();
    // After the user's answer to the current message: Show (the next one), Proceed or Blocked.
    Next answer(bool go_on);
    const records::DistributorMessage& current() const;

  private:
    std::vector<records::DistributorMessage> list_;
    std::size_t index_ = 0;
};
