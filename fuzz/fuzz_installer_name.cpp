// The installer's file name, made from the version that the version endpoint announces. Input:
// two answers separated by a line "----". The name is one plain file name in the download folder,
// and a short one for any version the program would install. (Two different versions may share a
// name, "1.0+a1" and "1.0_a1": the name's rule replaces characters, and an installer already
// started from that name is not started again whatever it was.)
#include <string>

#include "core/bounded_json.h"
#include "core/json_fields.h"
#include "core/version.h"
#include "fuzz_support.h"
#include "service/updater.h"

namespace {

bool is_plain_file_name(const std::string& name) {
    static const std::string prefix = "Velorin2_Setup_v", suffix = ".exe";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void check_name(const std::string& answer) {
    const bounded_json::Result parsed = bounded_json::parse(answer, bounded_json::VERSION_MANIFEST);
    if (!parsed.ok()) return;
    const auto manifest = Updater::normalise_manifest(parsed.value);
    if (!manifest) return;
    const std::string name = Updater::installer_file_name(*manifest);
    if (!is_plain_file_name(name)) __builtin_trap();
    const bool installable =
        version::parse(json_fields::as_text(json_fields::field(*manifest, "version"))).has_value();
    if (installable && name.size() > 255) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::parts(fuzz::as_text(data, size), 2);
    check_name(parts[0]);
    check_name(parts[1]);
    return 0;
}
