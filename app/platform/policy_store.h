#pragma once
// Where an administrator's policy is kept, read as it is (the program checks the values).
// Windows: the values of HKLM and HKCU "<key>" and "<recommended key>", in the 64-bit view.
// Elsewhere: one file (JSON text, read whole up to a limit). A watcher calls back after a change:
// on Windows a change of the keys or the "Policy" settings broadcast, elsewhere a change of the
// file (created, written, replaced or removed).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::policy_store {

struct RegistryValue {
    std::string name;
    enum class Type { Text, Number, Other } type = Type::Other;
    std::string text;          // REG_SZ, REG_EXPAND_SZ (not expanded)
    std::uint64_t number = 0;  // REG_DWORD, REG_QWORD
};

// The four registry places, strongest first.
enum class Place { MachineMandatory, UserMandatory, MachineRecommended, UserRecommended };

struct Where {
    std::string key;              // below HKLM and HKCU
    std::string recommended_key;  // likewise
    std::string file;             // the file, where there is no registry
};

struct Reading {
    std::array<std::vector<RegistryValue>, 4> registry;  // by Place
    std::optional<std::string> file_text;                // the file's content, when it exists
    std::string file_error;                              // why an existing file could not be read
};

inline constexpr std::size_t MAX_FILE_BYTES = 256 * 1024;

Reading read(const Where& where);

// Calls `changed` on a thread of its own after each change (several changes close together may
// give one call). Stops, and waits for that thread, when destroyed.
class Watcher {
  public:
    Watcher(Where where, std::function<void()> changed);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    // True once the watch is in place.
    bool watching() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::policy_store
