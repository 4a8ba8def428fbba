#pragma once
// What an administrator fixed, and how it weighs against the user's own settings. Strongest
// first: the machine's mandatory policy, the user's mandatory policy, the user's own setting, the
// machine's recommended value, the user's recommended value, the program's default. A value that
// a source holds but that is of the wrong type or out of range counts as absent from that source
// (it is logged once): it never stops a weaker source, and that one keeps its own rank.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace policy {

using Json = nlohmann::ordered_json;

enum class Source {
    MachineMandatory,
    UserMandatory,
    UserSetting,
    MachineRecommended,
    UserRecommended,
    Default,
};

bool is_mandatory(Source source);
// How the About tab names a source ("Machine (obligatoire)").
std::string source_label(Source source);
// How the log names a source ("HKLM\…", "policy.json : mandatory").
std::string source_origin(Source source);

// What each source holds as read: objects of policy name to raw value (a JSON boolean, a number
// or text). Names the table does not know are ignored.
struct Layers {
    Json machine_mandatory = Json::object();
    Json user_mandatory = Json::object();
    Json machine_recommended = Json::object();
    Json user_recommended = Json::object();
};

struct Entry {
    std::string name;
    Json value;
    Source source = Source::Default;
    bool operator==(const Entry&) const = default;
};

struct Resolved {
    Json value;
    Source source = Source::Default;
    bool locked() const { return is_mandatory(source); }
};

class PolicySet {
  public:
    PolicySet() = default;
    // Keeps the values that pass their policy's check; the others are logged once per source,
    // name and value.
    static PolicySet from_layers(const Layers& layers);

    // The strongest mandatory value of a name, then the strongest recommended one.
    std::optional<Entry> mandatory(std::string_view name) const;
    std::optional<Entry> recommended(std::string_view name) const;
    // One line per configured name, its strongest value, in table order.
    std::vector<Entry> in_force() const;
    bool empty() const { return entries_.empty(); }
    bool operator==(const PolicySet&) const = default;

  private:
    std::optional<Entry> strongest(std::string_view name, bool mandatory) const;
    std::vector<Entry> entries_;  // every valid value of every source
};

// The value of a policy name: a mandatory value, else the user's own setting (when there is
// one), else a recommended value, else `fallback`.
Resolved resolve(const PolicySet& set, std::string_view name, const std::optional<Json>& own,
                 const Json& fallback);

}  // namespace policy
