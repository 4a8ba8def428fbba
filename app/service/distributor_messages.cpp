#include "service/distributor_messages.h"

#include <optional>

#include "core/config_manager.h"
#include "service/api_client.h"

DistributorMessages::DistributorMessages(std::shared_ptr<ConfigManager> config,
                                         std::shared_ptr<ApiClient> api)
    : config_(std::move(config)), api_(std::move(api)) {}

bool DistributorMessages::can_fetch() const {
    return config_ && api_ && !values::as_text(config_->get("distributor")).empty() &&
           !values::as_text(config_->get("client_number")).empty();
}

values::Json DistributorMessages::fetch_messages(const std::string& context,
                                                 const values::Json& button_id) const {
    if (!can_fetch()) return values::Json::array();
    const std::string distributor = values::as_text(config_->get("distributor"));
    const std::string client = values::as_text(config_->get("client_number"));
    std::optional<std::string> id;
    if (!button_id.is_null()) id = values::as_text(button_id);
    values::Json list = api_->fetch_distributor_messages(distributor, client, context, id);
    return list.is_array() ? list : values::Json::array();
}

values::Json filter_messages_for_action(const values::Json& messages,
                                        const values::Json& button_technical_id) {
    values::Json kept = values::Json::array();
    if (!messages.is_array()) return kept;
    for (const values::Json& message : messages) {
        const values::Json& target = values::field(message, "target_button_technical_id");
        if (values::non_empty(target) && target != button_technical_id) continue;
        const values::Json& mode_field = values::field(message, "display_mode");
        const std::string mode = mode_field.is_null()
                                     ? std::string("info")
                                     : values::to_lower(values::trim(values::as_text(mode_field)));
        if (mode == "confirm" || values::truthy(values::field(message, "force_popup")))
            kept.push_back(message);
    }
    return kept;
}

MessageCascade::MessageCascade(const values::Json& messages,
                               const values::Json& button_technical_id)
    : list_(filter_messages_for_action(messages, button_technical_id)) {}

MessageCascade::Next MessageCascade::start() {
    index_ = 0;
    return list_.empty() ? Next::Proceed : Next::Show;
}

MessageCascade::Next MessageCascade::answer(bool go_on) {
    if (!go_on) return Next::Blocked;
    ++index_;
    return index_ < list_.size() ? Next::Show : Next::Proceed;
}

const values::Json& MessageCascade::current() const {
    static const values::Json NONE;
    return index_ < list_.size() ? list_[index_] : NONE;
}
