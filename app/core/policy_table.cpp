/*
 * Loads the policy table compiled into the program and decides which configured values are usable.
 * The embedded JSON text is parsed once and turned once into a list of Definitions, and both are
 * kept for the whole run. accept() then checks a raw value by the definition's kind, passing text
 * on to accept_text() for its rule, and returns it in normalised form.
 */
#include "core/policy_table.h"

#include <algorithm>
#include <regex>

#include "core/json_fields.h"

namespace policy {

namespace {

constexpr std::string_view TABLE_TEXT =
#include "core/policy_table.inc"
    ;

constexpr std::size_t MAX_TEXT = 2048;

// Parsed at the first call. Malformed text makes Json::parse throw, and so does at() in the
// callers when a key they need is missing.
const Json& table() {
    static const Json TABLE = Json::parse(TABLE_TEXT);
    return TABLE;
}

Kind kind_of(const std::string& text) {
    if (text == "flag") return Kind::Flag;
    if (text == "choice") return Kind::Choice;
    return Kind::Text;
}

TextRule rule_of(const std::string& text) {
    if (text == "slug") return TextRule::Slug;
    if (text == "client_number") return TextRule::ClientNumber;
    if (text == "proxy") return TextRule::Proxy;
    return TextRule::None;
}

std::vector<Definition> parse_definitions() {
    std::vector<Definition> out;
    for (const Json& item : table().at("policies")) {
        Definition d;
        d.name = item.at("name").get<std::string>();
        d.kind = kind_of(item.at("kind").get<std::string>());
        // rule, choices, setting and default may be left out of an item; name and kind may not,
        // since at() throws.
        d.rule = rule_of(item.value("rule", std::string()));
        if (item.contains("choices"))
            d.choices = item.at("choices").get<std::vector<std::string>>();
        d.is_setting = item.value("setting", false);
        d.fallback = item.value("default", Json());
        out.push_back(std::move(d));
    }
    return out;
}

// "http://host:port" or "https://…", "socks5://…": a scheme libcurl knows, a host, nothing
// that could be read as a second option.
bool valid_proxy_url(const std::string& url) {
    // The whole text must match: no space or path fits, though one closing slash does, and an IPv6
    // host needs its brackets. Schemes are matched in lower case only.
    static const std::regex PROXY(
        R"(^(https?|socks4a?|socks5h?)://([A-Za-z0-9._~%!$&'()*+,;=:-]+@)?)"
        R"(([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?/?$)");
    return std::regex_match(url, PROXY);
}

std::optional<Json> accept_text(const Definition& d, const std::string& raw) {
    // Measured before trimming, so the patterns below never run on longer input.
    if (raw.size() > MAX_TEXT) return std::nullopt;
    const std::string text = json_fields::trim(raw);
    switch (d.rule) {
        case TextRule::Slug: {
            static const std::regex SLUG("^[a-z0-9][a-z0-9_.-]{0,63}$");
            // Lower-cased before the match, so "Acme-1" is kept as "acme-1" instead of being
            // refused; the pattern allows 1 to 64 characters.
            const std::string slug = json_fields::to_lower(text);
            if (!std::regex_match(slug, SLUG)) return std::nullopt;
            return Json(slug);
        }
        case TextRule::ClientNumber: {
            static const std::regex CLIENT("^[A-Z0-9]{1,20}$");
            const std::string client = json_fields::to_upper(text);
            if (!std::regex_match(client, CLIENT)) return std::nullopt;
            return Json(client);
        }
        case TextRule::Proxy: {
            // The lower-cased copy serves only the two keywords; a URL is returned as written
            // because a password in it is case-sensitive.
            const std::string lower = json_fields::to_lower(text);
            if (lower == "system" || lower == "none") return Json(lower);
            if (!valid_proxy_url(text)) return std::nullopt;
            return Json(text);
        }
        case TextRule::None:
            break;
    }
    if (text.empty()) return std::nullopt;
    return Json(text);
}

}  // namespace

std::string registry_key() {
    return table().at("key").get<std::string>();
}

std::string recommended_registry_key() {
    return table().at("recommended_key").get<std::string>();
}

std::string linux_file() {
    return table().at("linux_file").get<std::string>();
}

std::string_view table_text() {
    return TABLE_TEXT;
}

const std::vector<Definition>& definitions() {
    // Never changed after this, so the pointers that find() returns stay valid for the whole run.
    static const std::vector<Definition> DEFINITIONS = parse_definitions();
    return DEFINITIONS;
}

const Definition* find(std::string_view name) {
    for (const Definition& d : definitions())
        if (d.name == name) return &d;
    return nullptr;
}

std::optional<Json> accept(const Definition& d, const Json& raw) {
    switch (d.kind) {
        case Kind::Flag:
            // The registry has no boolean: a REG_DWORD of 0 or 1 stands for one.
            if (raw.is_boolean()) return raw;
            if (raw.is_number_integer() || raw.is_number_unsigned()) {
                const auto n = raw.get<std::int64_t>();
                if (n == 0 || n == 1) return Json(n == 1);
            }
            return std::nullopt;
        case Kind::Choice: {
            if (!raw.is_string()) return std::nullopt;
            const std::string text =
                json_fields::to_lower(json_fields::trim(raw.get<std::string>()));
            // Only the configured text is lower-cased, so the table's choices have to be in lower
            // case to match.
            if (std::find(d.choices.begin(), d.choices.end(), text) == d.choices.end())
                return std::nullopt;
            return Json(text);
        }
        case Kind::Text:
            if (!raw.is_string()) return std::nullopt;
            return accept_text(d, raw.get<std::string>());
    }
    return std::nullopt;
}

}  // namespace policy
