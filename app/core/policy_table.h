#pragma once
// The names an administrator may fix for every workstation, with the values each accepts. The
// table is one data file (policy_table.inc) that the program reads here and that the build turns
// into the administrative templates, so the two can never name different things.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace policy {

using Json = nlohmann::ordered_json;

enum class Kind {
    Flag,    // true / false (a REG_DWORD of 0 or 1 in the registry)
    Choice,  // one of `choices` (text)
    Text,    // text checked by `rule`
};

enum class TextRule { None, Slug, ClientNumber, Proxy };

struct Definition {
    std::string name;
    Kind kind = Kind::Text;
    TextRule rule = TextRule::None;
    std::vector<std::string> choices;
    // A setting of the store carries the same name: a recommended value then yields to the
    // user's own choice.
    bool is_setting = false;
    Json fallback;  // the value when nothing is configured (a setting's own default)
};

// The registry keys below HKLM and HKCU, and the Linux file.
std::string registry_key();
std::string recommended_registry_key();
std::string linux_file();

const std::vector<Definition>& definitions();
const Definition* find(std::string_view name);

// The value as the program uses it (a client number upper-cased, a flag as a boolean), or
// nullopt when it is of the wrong type or outside what the policy accepts.
std::optional<Json> accept(const Definition& definition, const Json& raw);

// The table's data file as it is (for the checks of the administrative templates).
std::string_view table_text();

}  // namespace policy
