/*
 * Converts loosely typed JSON records into typed values: action buttons, distributor messages and
 * entries, SMTP settings, the hotline and the about text. The parse functions read fields through
 * the small helpers at the top, so that an absent or oddly typed field ends as a default or an
 * empty value. The list parsers apply the record parsers to the elements, and the stored_
 * functions run them on what ConfigManager holds at the time of the call.
 */
#include "core/records.h"

#include "core/config_manager.h"

namespace records {
namespace {

std::string text_of(const Json& record, const char* key) {
    return json_fields::as_text(json_fields::field(record, key));
}

std::string trimmed(const Json& record, const char* key) {
    return json_fields::trim(text_of(record, key));
}

// Tells a field that is present, even as null, from an absent one. It has to guard each
// record[...] below, because operator[] on a const Json must not be given a missing key.
bool has_field(const Json& record, const char* key) {
    return record.is_object() && record.contains(key);
}

// Text of the field, `fallback` when it is absent or null.
std::string text_or(const Json& record, const char* key, const char* fallback) {
    const Json& value = json_fields::field(record, key);
    // Only null takes the fallback: a title sent as an empty string does not become "Information".
    return value.is_null() ? std::string(fallback) : json_fields::as_text(value);
}

// A whole number; 587 for absent, null, 0 and other empty values; nullopt for anything that is
// not a number (a word, a decimal text, a list).
std::optional<long> parse_port(const Json& v) {
    if (!json_fields::truthy(v)) return 587;
    // Far out of range counts as no port: a cast would be undefined (floats) or wrap (a 32-bit
    // long on Windows) into a port that looks valid.
    constexpr double LIMIT = 1e9;
    if (v.is_number_integer() || v.is_boolean()) {
        const std::int64_t n = json_fields::as_int(v);
        // For example 4294967883, which is 2^32 + 587, would otherwise wrap to port 587 in a
        // 32-bit long.
        if (n < -LIMIT || n > LIMIT) return std::nullopt;
        return static_cast<long>(n);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Written as a negated range because every comparison with NaN is false. What passes is
        // cut towards zero, so 587.9 gives 587.
        if (!(d > -LIMIT && d < LIMIT)) return std::nullopt;  // NaN too
        return static_cast<long>(d);
    }
    if (!v.is_string()) return std::nullopt;
    const std::string t = json_fields::trim(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    const std::size_t start = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    // A lone sign is refused, and the limit of seven characters keeps std::stol below from
    // overflowing: the largest value is 9999999.
    if (start == t.size() || t.size() > 7) return std::nullopt;
    for (std::size_t i = start; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    return std::stol(t);
}

// Keeps the list's order and drops elements that are no objects: ["a", {}] gives one record.
// Anything but an array gives an empty list.
template <typename Record, typename Parse>
std::vector<Record> parse_list(const Json& list, Parse parse) {
    std::vector<Record> out;
    if (!list.is_array()) return out;
    for (const Json& item : list)
        if (item.is_object()) out.push_back(parse(item));
    return out;
}

}  // namespace

// A filled action_type decides alone and must match exactly: an unknown one gives Unsupported,
// without a look at behavior. Only when it is empty does behavior count, trimmed and lower-cased,
// and there an unknown word means a support ticket.
ActionType parse_action_type(const Json& record) {
    const Json& action = json_fields::field(record, "action_type");
    if (json_fields::truthy(action)) {
        const std::string text = json_fields::as_text(action);
        if (text == "create_support_ticket") return ActionType::SupportTicket;
        if (text == "create_odoo_activity") return ActionType::OdooActivity;
        if (text == "send_generic_request") return ActionType::GenericRequest;
        return ActionType::Unsupported;
    }
    const std::string behavior = json_fields::to_lower(trimmed(record, "behavior"));
    if (behavior == "odoo_activity") return ActionType::OdooActivity;
    if (behavior == "generic") return ActionType::GenericRequest;
    return ActionType::SupportTicket;
}

ActionButton parse_action_button(const Json& record) {
    ActionButton button;
    if (record.is_object()) button.record = record;
    const Json& id = json_fields::field(record, "id");
    // An id that is absent or empty gives way to technical_id.
    button.id = RecordId(json_fields::truthy(id) ? id : json_fields::field(record, "technical_id"));
    button.label = json_fields::first_text(record, {"label", "name"});
    const Json& colour = json_fields::field(record, "color");
    if (!colour.is_null()) button.colour = json_fields::as_text(colour);
    button.icon_type = json_fields::to_lower(text_of(record, "icon_type"));
    button.icon_name = json_fields::to_lower(text_of(record, "icon_value"));
    // Only a web address is fetched: a number or a bare word would reach a made-up host.
    const Json& icon_value = json_fields::field(record, "icon_value");
    if (button.icon_type == "image" && icon_value.is_string())
        button.image_url = json_fields::trim(icon_value.get<std::string>());
    button.action_type = parse_action_type(record);
    const Json& action = json_fields::field(record, "action_type");
    // Kept as text, since Unsupported alone no longer tells which type was asked for.
    if (json_fields::truthy(action)) button.action_type_text = json_fields::as_text(action);
    if (has_field(record, "ticket_type_value"))
        button.ticket_type_value = RecordId(record["ticket_type_value"]);
    for (const char* key : {"fallback_email", "degraded_email", "fallbackEmail"}) {
        // A key holding only blanks does not end the search; the address stays empty when all
        // three are blank.
        button.fallback_email = trimmed(record, key);
        if (!button.fallback_email.empty()) break;
    }
    return button;
}

std::vector<ActionButton> parse_action_buttons(const Json& list) {
    return parse_list<ActionButton>(list, parse_action_button);
}

// The exact reading takes a string as it is, the other trims and lower-cases first: " Critical "
// is Critical in the loose reading and Info in the exact one. Whatever is not recognised is Info.
Severity parse_severity(const Json& value, bool exact) {
    const std::string key =
        exact ? (value.is_string() ? value.get<std::string>() : std::string())
              : json_fields::to_lower(json_fields::trim(json_fields::as_text(value)));
    if (key == "warning") return Severity::Warning;
    if (key == "critical") return Severity::Critical;
    return Severity::Info;
}

bool DistributorMessage::stands_before_action() const {
    return json_fields::to_lower(json_fields::trim(display_mode)) == "confirm" || force_popup;
}

DistributorMessage parse_distributor_message(const Json& record) {
    DistributorMessage message;
    message.title = text_or(record, "title", "Information");
    message.content = text_of(record, "content");
    message.severity = parse_severity(json_fields::field(record, "severity"), false);
    message.exact_severity = parse_severity(json_fields::field(record, "severity"), true);
    message.display_mode = text_or(record, "display_mode", "info");
    message.force_popup = json_fields::truthy(json_fields::field(record, "force_popup"));
    message.target_button = RecordId(json_fields::field(record, "target_button_technical_id"));
    message.link_url = json_fields::trim(json_fields::first_text(record, {"link_url", "url"}));
    const std::string caption = json_fields::first_text(record, {"link_label", "url_label"});
    if (!caption.empty()) message.link_label = caption;
    message.logo_url = trimmed(record, "logo_url");
    return message;
}

std::vector<DistributorMessage> parse_distributor_messages(const Json& list) {
    // An element that is no object still counts as a message, one of defaults.
    std::vector<DistributorMessage> out;
    if (!list.is_array()) return out;
    // parse_list would drop the elements that are no objects, hence the plain loop.
    for (const Json& item : list) out.push_back(parse_distributor_message(item));
    return out;
}

SmtpSettings parse_smtp_settings(const Json& record) {
    SmtpSettings smtp;
    smtp.host = trimmed(record, "host");
    smtp.port = parse_port(json_fields::field(record, "port"));
    // Kept beside the number, so that a port refused by parse_port can still be seen as it was
    // written.
    smtp.port_text = text_of(record, "port");
    smtp.user = trimmed(record, "user");
    // Not trimmed, unlike the host and the user: a space may be part of the password.
    smtp.password = text_of(record, "password");
    smtp.from_email = trimmed(record, "from_email");
    // The flag keeps its initial value in SmtpSettings when the record does not name it.
    if (has_field(record, "use_tls")) smtp.use_tls = json_fields::truthy(record["use_tls"]);
    if (has_field(record, "use_ssl")) smtp.use_ssl = json_fields::truthy(record["use_ssl"]);
    return smtp;
}

Hotline parse_hotline(const Json& record) {
    return Hotline{trimmed(record, "phone")};
}

AboutDistributor parse_about_distributor(const Json& record) {
    // Filled by position: the order here has to follow the order of the members in
    // AboutDistributor.
    return AboutDistributor{trimmed(record, "text"), trimmed(record, "logo_url"),
                            trimmed(record, "logo_local_path")};
}

DistributorEntry parse_distributor_entry(const Json& record) {
    DistributorEntry entry;
    entry.id = RecordId(json_fields::field(record, "id"));
    if (has_field(record, "name")) entry.name = json_fields::as_text(record["name"]);
    entry.slug = text_of(record, "slug");
    entry.is_beta = json_fields::as_int(json_fields::field(record, "is_beta"), 0) != 0;
    entry.logo_url = trimmed(record, "logo_url");
    return entry;
}

std::vector<DistributorEntry> parse_distributor_entries(const Json& list) {
    return parse_list<DistributorEntry>(list, parse_distributor_entry);
}

// Parsed afresh at each call, so the result is a copy that does not follow later changes of the
// store; the three functions below work the same way.
std::vector<ActionButton> stored_buttons(const ConfigManager& config) {
    return parse_action_buttons(config.get_dynamic_buttons());
}

SmtpSettings stored_smtp_settings(const ConfigManager& config) {
    return parse_smtp_settings(config.get("fallback_smtp"));
}

Hotline stored_hotline(const ConfigManager& config) {
    return parse_hotline(config.get("hotline_offline"));
}

AboutDistributor stored_about_distributor(const ConfigManager& config) {
    return parse_about_distributor(config.get("about_distributor"));
}

}  // namespace records
