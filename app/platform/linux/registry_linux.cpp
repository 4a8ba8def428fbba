// No registry here: every key is absent.
#include "platform/registry.h"

namespace platform::registry {

// nullopt differs from an empty list, which would mean a key without subkeys.
std::optional<std::vector<std::string>> subkey_names(Hive, const std::string&) {
    return std::nullopt;
}

std::optional<Value> read_value(Hive, const std::string&, const std::string&) {
    return std::nullopt;
}

std::optional<std::vector<Value>> values_if_writable(Hive, const std::string&) {
    return std::nullopt;
}

// The one call here that gives a reason: `error` is overwritten on each call.
bool delete_value(Hive, const std::string&, const std::string&, std::string& error) {
    error = "no registry on this system";
    return false;
}

}  // namespace platform::registry
