/*
 * Computes the service's replies from the seed and one request, keeping nothing between calls
 * except constant tables. Control enters at answer_api, which turns the path into a short endpoint
 * name, checks the method and the body, then calls the builder for that name. The builders look up
 * distributors, clients and messages in the seed and copy what they need into a new JSON value.
 * Bad parameters are reported inside the body with success=false and status 200, while an unknown
 * path, a wrong method or unparsable JSON changes the status itself.
 */
#include "api_answers.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace standin {
namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Blank or empty input has to stop here, because substr with npos as its start would throw.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Text form of an identifier that may come as number or text.
std::string id_text(const Json& v) {
    // Gives numbers and text one common form, so that 7, 7.0 and " 7 " all become "7" and an id
    // sent as text can match a numeric one in the seed.
    if (v.is_string()) return trim(v.get<std::string>());
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A whole float is printed without its fraction: 12.0 gives "12", where dump() would give
        // "12.0" and miss the integer 12. A value such as 2.5 fails this test and goes through
        // dump().
        if (d == static_cast<double>(static_cast<long long>(d))) {
            return std::to_string(static_cast<long long>(d));
        }
        return v.dump();
    }
    // Null, booleans, arrays and objects end up as "", which client_config_answer takes as a
    // missing parameter and button_matches as no restriction.
    return "";
}

bool non_empty_text(const Json& obj, const char* key) {
    // contains() has to come first, since operator[] on a const JSON object requires the key to
    // exist.
    return obj.contains(key) && obj[key].is_string() && !trim(obj[key].get<std::string>()).empty();
}

// References into `obj`, or to a shared empty value, so callers may keep pointers.
const Json& array_of(const Json& obj, const char* key) {
    static const Json empty = Json::array();
    // Both arms are const lvalues of the same type, so this yields a reference and no copy. A
    // temporary in either arm would leave callers with a dangling reference.
    return obj.is_object() && obj.contains(key) && obj[key].is_array() ? obj[key] : empty;
}

const Json& object_of(const Json& obj, const char* key) {
    static const Json empty = Json::object();
    return obj.is_object() && obj.contains(key) && obj[key].is_object() ? obj[key] : empty;
}

// The distributor record as the service lists it: the seed's entry without its "config".
Json public_distributor(const Json& entry) {
    Json out = entry;
    // Erasing by key throws on anything but an object, hence the test; other entries are passed on
    // as they are.
    if (out.is_object()) out.erase("config");
    return out;
}

// Returns the first matching entry, or null. The pointer leads into `seed`, so it is valid for as
// long as the seed lives unchanged.
const Json* find_distributor(const Json& seed, const std::function<bool(const Json&)>& match) {
    if (!seed.is_object() || !seed.contains("distributors")) return nullptr;
    const Json& list = seed["distributors"];
    if (!list.is_array()) return nullptr;
    for (const auto& d : list) {
        if (d.is_object() && match(d)) return &d;
    }
    return nullptr;
}

// Message records of a distributor, without the stand-in's matching fields.
Json public_message(const Json& entry) {
    // The removal is done on a copy because the seed must keep both fields for matching later
    // requests.
    Json out = entry;
    out.erase("context");
    out.erase("button_id");
    return out;
}

// An entry with no context, null or "" fits every request. Text must be equal, and a list must
// contain the context, so ["home", "print"] fits "print" while an empty list fits nothing. The
// comparison is exact, with no trimming or case folding.
bool context_matches(const Json& entry, const std::string& context) {
    if (!entry.contains("context") || entry["context"].is_null()) return true;
    const Json& c = entry["context"];
    if (c.is_string()) return c.get<std::string>().empty() || c.get<std::string>() == context;
    if (c.is_array()) {
        return std::any_of(c.begin(), c.end(), [&](const Json& x) {
            return x.is_string() && x.get<std::string>() == context;
        });
    }
    return false;
}

// An entry whose button_id is absent or has no text form fits every request. Otherwise the ids are
// compared as text: 3 in the seed fits "3" in the request, and a request without a button does not
// fit.
bool button_matches(const Json& entry, const Json& button_id) {
    const std::string wanted = entry.contains("button_id") ? id_text(entry["button_id"]) : "";
    if (wanted.empty()) return true;
    return id_text(button_id) == wanted;
}

// Shared by the ticket, activity and generic endpoints; `id_field` is the key under which the new
// number is returned.
Json ticket_answer(const ApiCall& call, const char* id_field) {
    const Json& body = call.body;
    if (!body.is_object()) {
        return Json{{"success", false}, {"error", "Requête invalide : objet JSON attendu."}};
    }
    std::string missing;
    for (const char* key : {"description", "firstname"}) {
        // Collects the names before answering, so one reply reports both: "description, firstname"
        // when neither is usable. Blank text counts as missing.
        if (!non_empty_text(body, key)) missing += (missing.empty() ? "" : ", ") + std::string(key);
    }
    if (!missing.empty()) {
        return Json{{"success", false},
                    {"error", "Champs obligatoires manquants : " + missing + "."}};
    }
    // The number follows from the stored row, so a test can predict it: request_id 5 gives 1005.
    Json answer{{"success", true}, {id_field, 1000 + call.request_id}};
    answer["screenshot_attached"] = call.screenshot.attached;
    // A screenshot that could not be attached does not fail the ticket; the reason is reported
    // next to the success.
    if (!call.screenshot.attached) answer["screenshot_error"] = call.screenshot.error;
    return answer;
}

const std::map<std::string, std::string>& endpoint_names() {
    // The lookup is exact, so a trailing slash gives a 404. Apart from "/version", the endpoints
    // have two spellings, and some .php forms use underscores where the short form has hyphens.
    static const std::map<std::string, std::string> names{
        {"/distributors", "distributors"},
        {"/distributors.php", "distributors"},
        {"/client-config", "client-config"},
        {"/client-config.php", "client-config"},
        {"/device", "device"},
        {"/device.php", "device"},
        {"/messages", "messages"},
        {"/messages.php", "messages"},
        {"/create-ticket", "ticket"},
        {"/create_ticket.php", "ticket"},
        {"/create-odoo-activity", "activity"},
        {"/create_odoo_activity.php", "activity"},
        {"/generic-request", "generic"},
        {"/generic_request.php", "generic"},
        {"/version", "version"},
    };
    return names;
}

}  // namespace

Json distributors_answer(const Json& seed) {
    Json list = Json::array();
    for (const auto& d : array_of(seed, "distributors")) list.push_back(public_distributor(d));
    return Json{{"success", true}, {"distributors", list}};
}

// Finds the distributor by id, then the client by distributor and code, and builds the reply from
// both. The client's "answer" keys are applied last and replace whole top-level values, so a
// "dynamic_config" there supplants the entire block instead of merging with it.
Json client_config_answer(const Json& seed, const Json& distributor_id, const Json& client_code) {
    const std::string did = id_text(distributor_id);
    const std::string code =
        upper(trim(client_code.is_string() ? client_code.get<std::string>() : ""));
    if (did.empty() || code.empty()) {
        return Json{{"success", false},
                    {"error", "Paramètres manquants : distributor_id et client_code sont requis."}};
    }
    const Json* dist = find_distributor(
        seed, [&](const Json& d) { return d.contains("id") && id_text(d["id"]) == did; });
    if (!dist) return Json{{"success", false}, {"error", "Organisation inconnue."}};
    const Json* client = nullptr;
    for (const auto& c : array_of(seed, "clients")) {
        // The same code may exist under several distributors, so both fields must agree. Codes are
        // trimmed and upper-cased on both sides, which makes " ab12 " match "AB12"; the first
        // match wins.
        if (c.is_object() && c.contains("distributor_id") && id_text(c["distributor_id"]) == did &&
            c.contains("client_code") && c["client_code"].is_string() &&
            upper(trim(c["client_code"].get<std::string>())) == code) {
            client = &c;
            break;
        }
    }
    if (!client) {
        return Json{{"success", false}, {"error", "Code client inconnu pour cette organisation."}};
    }
    const Json& config = object_of(*dist, "config");
    Json messages = Json::array();
    for (const auto& m : array_of(config, "messages")) messages.push_back(public_message(m));
    // Sections the seed lacks, or holds with the wrong type, come out as an empty array or object,
    // so these keys are present in the block whatever the seed says.
    Json dynamic{{"buttons", array_of(config, "buttons")},
                 {"options", object_of(config, "options")},
                 {"branding", object_of(config, "branding")},
                 {"behaviors", object_of(config, "behaviors")},
                 {"fallback_smtp", object_of(config, "fallback_smtp")},
                 {"hotline_offline", object_of(config, "hotline_offline")},
                 {"about_distributor", object_of(config, "about_distributor")},
                 {"messages", messages}};
    // distributor_id is copied from the seed and so keeps its JSON type there; the key exists
    // because the match above required it. config_version is taken from the client, else from the
    // distributor's config, else it is 1.
    Json answer{
        {"success", true},
        {"distributor", dist->value("slug", std::string())},
        {"distributor_id", (*dist)["id"]},
        {"distributor_name", dist->value("name", std::string())},
        {"client_code", code},
        {"config_version", client->value("config_version", config.value("config_version", 1))},
        {"beta_updates", client->value("beta_updates", false)},
        {"dynamic_config", dynamic}};
    // Per-client overrides of the answer (flat form, app_update, other shapes).
    for (const auto& [k, v] : object_of(*client, "answer").items()) answer[k] = v;
    return answer;
}

// An unknown or missing distributor is not an error here: the reply is still a success, with an
// empty list.
Json messages_answer(const Json& seed, const Json& request) {
    Json out = Json::array();
    const std::string slug = lower(trim(request.is_object() && request.contains("distributor") &&
                                                request["distributor"].is_string()
                                            ? request["distributor"].get<std::string>()
                                            : ""));
    // value() throws on a non-object, so the type is tested first. Indexing "context" is then
    // valid, because the null default is not a string and a string result proves the key exists.
    const std::string context = request.is_object() ? request.value("context", Json()).is_string()
                                                          ? request["context"].get<std::string>()
                                                          : ""
                                                    : "";
    const Json button_id = request.is_object() ? request.value("button_id", Json()) : Json();
    const Json* dist = find_distributor(seed, [&](const Json& d) {
        return d.contains("slug") && d["slug"].is_string() &&
               lower(trim(d["slug"].get<std::string>())) == slug;
    });
    // The slug test matters because an empty request slug would equal a blank slug in the seed.
    if (dist && !slug.empty()) {
        for (const auto& m : array_of(object_of(*dist, "config"), "messages")) {
            if (m.is_object() && context_matches(m, context) && button_matches(m, button_id)) {
                out.push_back(public_message(m));
            }
        }
    }
    return Json{{"success", true}, {"messages", out}};
}

ApiAnswer version_answer(const Json& seed, const std::string& channel) {
    const Json versions = object_of(seed, "version");
    const std::string wanted = channel.empty() ? "stable" : channel;
    if (versions.contains(wanted)) return {200, versions[wanted]};
    // A channel without its own release gets the stable one, as the live service does.
    if (versions.contains("stable")) return {200, versions["stable"]};
    return {404, Json{{"error", "Aucune version publiée."}}};
}

// The checks run in a fixed order: path (404), method (405), body (400). An unparsable body sent
// to a wrong method therefore gets 405.
ApiAnswer answer_api(const Json& seed, const ApiCall& call) {
    const auto& names = endpoint_names();
    const auto it = names.find(call.path);
    if (it == names.end()) return {404, Json{{"success", false}, {"error", "Not found"}}};
    const std::string& name = it->second;
    const bool wants_get = name == "distributors" || name == "client-config" || name == "version";
    if ((wants_get && call.method != "GET") || (!wants_get && call.method != "POST")) {
        return {405, Json{{"success", false}, {"error", "Method not allowed"}}};
    }
    if (!wants_get && call.body_unparsable) {
        return {400, Json{{"success", false}, {"error", "JSON invalide."}}};
    }
    // An absent parameter becomes null, which the builders treat as missing. `call.query` must be
    // an object, since value() throws on other types.
    auto q = [&](const char* k) { return call.query.value(k, Json()); };
    if (name == "distributors") return {200, distributors_answer(seed)};
    if (name == "client-config") {
        return {200, client_config_answer(seed, q("distributor_id"), q("client_code"))};
    }
    if (name == "version") {
        const Json ch = q("channel");
        return version_answer(seed, ch.is_string() ? ch.get<std::string>() : "");
    }
    if (name == "device") return {200, Json{{"success", true}}};
    if (name == "messages") return {200, messages_answer(seed, call.body)};
    if (name == "ticket") return {200, ticket_answer(call, "ticket_id")};
    if (name == "activity") return {200, ticket_answer(call, "activity_id")};
    // What remains is "generic", answered like a ticket. A name added to endpoint_names without
    // its own branch above would also end up here.
    return {200, ticket_answer(call, "ticket_id")};
}

}  // namespace standin
