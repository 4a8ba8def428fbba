// The installer's file name, made from the version that the version endpoint announces. Input:
// two answers separated by a line "----". The name is one plain file name in the download folder;
// of a version the program would install it is a short one; two releases of different versions
// never share a name (the second would be taken for the one already started).
#include <optional>
#include <string>

#include "core/bounded_json.h"
#include "core/json_fields.h"
#include "core/version.h"
#include "fuzz_support.h"
#include "service/updater.h"

namespace {

struct Named {
    std::string file_name;
    std::optional<version::Version> version;
};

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

std::optional<Named> name_of(const std::string& answer) {
    const bounded_json::Result parsed = bounded_json::parse(answer, bounded_json::kVersionManifest);
    if (!parsed.ok()) return std::nullopt;
    const auto manifest = Updater::normalise_manifest(parsed.value);
    if (!manifest) return std::nullopt;
    Named named{Updater::installer_file_name(*manifest),
                version::parse(values::as_text(values::field(*manifest, "version")))};
    if (!is_plain_file_name(named.file_name)) __builtin_trap();
    if (named.version && named.file_name.size() > 255) __builtin_trap();
    return named;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::parts(fuzz::as_text(data, size), 2);
    const auto a = name_of(parts[0]);
    const auto b = name_of(parts[1]);
    if (a && b && a->version && b->version && a->file_name == b->file_name &&
        version::compare(*a->version, *b->version) != 0)
        __builtin_trap();
    return 0;
}
