#pragma once
// The Windows registry, reduced to what the legacy clean-up needs: list subkeys, read a value,
// list and delete values. Text is UTF-8. Elsewhere every key is absent (nothing can be opened).
#include <optional>
#include <string>
#include <vector>

namespace platform::registry {

enum class Hive { CurrentUser, LocalMachine };

struct Value {
    std::string name;
    bool is_text = false;  // REG_SZ or REG_EXPAND_SZ (not expanded)
    std::string text;      // the data when is_text
};

// Subkey names, enumerated by index until the enumeration fails; nullopt when the key cannot be
// opened for reading.
std::optional<std::vector<std::string>> subkey_names(Hive hive, const std::string& key_path);

// One value of a key; nullopt when the key cannot be opened or the value is absent.
std::optional<Value> read_value(Hive hive, const std::string& key_path, const std::string& name);

// The values of a key that can be opened with the rights to read and to set values (so that a
// caller may then delete some); nullopt when it cannot be opened so.
std::optional<std::vector<Value>> values_if_writable(Hive hive, const std::string& key_path);

// Deletes one value; false with `error` set on failure.
bool delete_value(Hive hive, const std::string& key_path, const std::string& name,
                  std::string& error);

}  // namespace platform::registry
