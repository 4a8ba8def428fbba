#pragma once
// The distributor's records as the program uses them: read once from the service's answers or
// the configuration files, with the lenient rules and defaults those records are written with,
// so that windows and services never look into JSON. Each `parse_*` accepts any JSON value: a
// missing or wrongly typed field takes its default, a value that is not an object gives the
// record of defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"

class ConfigManager;

namespace records {

using Json = json_fields::Json;

// An identifier as the service sent it, a number or a text, kept with its type: the service
// tells 7 from "7" where it compares identifiers.
class RecordId {
  public:
    RecordId() = default;
    explicit RecordId(Json value) : value_(std::move(value)) {}

    // Neither absent, null, false, 0 nor empty text.
    bool empty() const { return !json_fields::truthy(value_); }
    // "7" for 7 and "7" alike; "" for none.
    std::string text() const { return json_fields::as_text(value_); }
    // The identifier as a whole number, 0 when it is none.
    std::int64_t number() const { return json_fields::as_int(value_, 0); }
    // The value as received, for the payloads that send it back.
    const Json& json() const { return value_; }
    bool operator==(const RecordId& other) const { return value_ == other.value_; }

  private:
    Json value_;
};

// What a button's click asks of the service.
enum class ActionType { SupportTicket, OdooActivity, GenericRequest, Unsupported };

struct ActionButton {
    RecordId id;  // `id`, else `technical_id`
    // `label`, else `name`, as text; "" when both are empty.
    std::string label;
    std::optional<std::string> colour;  // nullopt when absent or null
    std::string icon_type;              // lower case; "" when absent
    std::string icon_name;              // `icon_value` in lower case (a pictogram's name)
    std::string image_url;  // trimmed `icon_value` of an "image" button, when it is text
    ActionType action_type = ActionType::SupportTicket;
    std::string action_type_text;  // the explicit `action_type`, for the refusal's text
    // `ticket_type_value` when the record has the field (null included).
    std::optional<RecordId> ticket_type_value;
    // `fallback_email`, else `degraded_email`, else `fallbackEmail`, trimmed.
    std::string fallback_email;
    // The record as read (an object), written as is with a request kept for later.
    Json record = Json::object();
};

// How a message looks. Unknown values read as Info.
enum class Severity { Info, Warning, Critical };

struct DistributorMessage {
    std::string title = "Information";
    std::string content;
    // The banner's reading (trimmed, any case) and the dialog's (exactly as received).
    Severity severity = Severity::Info;
    Severity exact_severity = Severity::Info;
    std::string display_mode = "info";  // as received
    bool force_popup = false;
    RecordId target_button;                          // `target_button_technical_id`
    std::string link_url;                            // `link_url`, else `url`, trimmed
    std::string link_label = "Plus d'informations";  // `link_label`, else `url_label`
    std::string logo_url;                            // trimmed
    // A "confirm" message (any case, trimmed) or one forced to pop up.
    bool stands_before_action() const;
};

struct SmtpSettings {
    std::string host;  // trimmed
    // The port as a whole number; 587 when absent or empty-like; nullopt when it is no number.
    std::optional<long> port = 587;
    std::string port_text;  // as written, for the refusal's text
    std::string user;       // trimmed
    std::string password;
    std::string from_email;  // trimmed
    bool use_tls = true;
    bool use_ssl = false;
};

struct Hotline {
    std::string phone;  // trimmed; "" when none
};

struct AboutDistributor {
    std::string text;             // trimmed
    std::string logo_url;         // trimmed
    std::string logo_local_path;  // trimmed
};

// One entry of the distributor list that the first-launch window offers.
struct DistributorEntry {
    RecordId id;
    std::optional<std::string> name;  // nullopt when the record has no `name`
    std::string slug;                 // as written
    bool is_beta = false;
    std::string logo_url;  // trimmed
    // The name as the list shows it ("" when none).
    std::string display_name() const { return name.value_or(std::string()); }
};

ActionButton parse_action_button(const Json& record);
std::vector<ActionButton> parse_action_buttons(const Json& list);  // non-objects skipped
ActionType parse_action_type(const Json& record);
Severity parse_severity(const Json& value, bool exact);
DistributorMessage parse_distributor_message(const Json& record);
std::vector<DistributorMessage> parse_distributor_messages(const Json& list);  // every element
SmtpSettings parse_smtp_settings(const Json& record);
Hotline parse_hotline(const Json& record);
AboutDistributor parse_about_distributor(const Json& record);
DistributorEntry parse_distributor_entry(const Json& record);
std::vector<DistributorEntry> parse_distributor_entries(const Json& list);  // non-objects skipped

// What the workstation's configuration holds.
std::vector<ActionButton> stored_buttons(const ConfigManager& config);
SmtpSettings stored_smtp_settings(const ConfigManager& config);
Hotline stored_hotline(const ConfigManager& config);
AboutDistributor stored_about_distributor(const ConfigManager& config);

}  // namespace records
