// Where the legacy product lives and whether the system still lists it: the injectable paths,
// the uninstall-list scan and the "still installed" test. Kept free of Qt so that it is built and
// run as a plain Windows program too.
#include <algorithm>
#include <mutex>
#include <regex>
#include <system_error>
#include <vector>

#include "core/json_fields.h"
#include "migration/legacy_detection.h"
#include "migration/migration_log.h"
#include "platform/path_trust.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/site_paths.h"

namespace fs = std::filesystem;

namespace migration {

namespace {

// Guards g_paths_override. Readers get a copy made under this lock, so a later set or reset does
// not change the paths a caller is already working with.
std::mutex g_paths_mutex;
std::optional<LegacyPaths> g_paths_override;

// The order of the pushes is the order of the candidates: the legacy folder first, then APPDATA,
// then PROGRAMDATA. On a system without these folders every path stays empty, and v1_path_exists
// and v1_still_installed answer false for an empty path.
LegacyPaths build_default_paths() {
    LegacyPaths p;
    if (!platform::has_site_install_folders()) return p;  // no legacy product on this system
    const auto u = platform::path_from_utf8;
    p.install_dir = u(V1_INSTALL_DIR);
    const auto appdata = platform::env("APPDATA");
    std::string programdata = platform::env("PROGRAMDATA").value_or("");
    // Unset and empty are treated alike: an empty base would turn the paths below into relative
    // ones such as "Velorin\config.ini", looked up in the current folder.
    if (programdata.empty()) programdata = "C:\\ProgramData";
    p.config_candidates.push_back(p.install_dir / "config.ini");
    if (appdata && !appdata->empty()) {
        p.config_candidates.push_back(u(*appdata) / "Velorin" / "config.ini");
    }
    p.config_candidates.push_back(u(programdata) / "Velorin" / "config.ini");
    p.exe_candidates = {p.install_dir / "Velorin.exe", p.install_dir / "Velorin1.exe"};
    p.startup_lnk_programdata = u(V1_STARTUP_LNK_PROGRAMDATA);
    // Without APPDATA the start-up folder stays empty; code that joins a file name to it has to
    // test for that first.
    if (appdata && !appdata->empty()) {
        p.user_startup_dir =
            u(*appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
    }
    p.common_startup_dir =
        u(programdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp";
    p.uninstaller_log = platform::temp_dir() / "VLR_V1_uninstall.log";
    return p;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The needle is ASCII, so ASCII lower case finds exactly what a Unicode one would.
bool names_velorin(const std::string& display_name) {
    return contains(json_fields::to_lower(display_name), "velorin");
}

}  // namespace

LegacyPaths default_legacy_paths() {
    // Built once: the environment is read as the program starts.
    static const LegacyPaths DEFAULTS = build_default_paths();
    return DEFAULTS;
}

// The lock is still held while default_legacy_paths runs, so that function must not take
// g_paths_mutex itself.
LegacyPaths legacy_paths() {
    std::lock_guard lock(g_paths_mutex);
    return g_paths_override ? *g_paths_override : default_legacy_paths();
}

// Replaces the whole set and merges nothing: a field left empty in `paths` stays empty instead of
// falling back to its default.
void set_legacy_paths(LegacyPaths paths) {
    std::lock_guard lock(g_paths_mutex);
    g_paths_override = std::move(paths);
}

void reset_legacy_paths() {
    std::lock_guard lock(g_paths_mutex);
    g_paths_override.reset();
}

// Drops as many separators as there are: "C:\_Install\Velorin\/" gives "C:\_Install\Velorin". Text
// made of separators alone becomes empty, so callers test for empty after this call.
std::string strip_trailing_separators(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

// Either clue is enough. A missing name leaves the decision to the location:
// "D:/_Install/Velorin/app" is read as "D:\_Install\Velorin\app" and matches, whereas
// "d:\_install\velorin" does not.
bool uninstall_entry_names_v1(const std::optional<std::string>& display_name,
                              const std::string& install_location) {
    if (display_name && names_velorin(*display_name)) return true;
    std::string location = install_location;
    std::replace(location.begin(), location.end(), '/', '\\');
    return contains(location, "_Install\\Velorin");
}

// A loose clue found by substring, ending at the first match; is_v1_uninstall_entry makes the
// stricter choice before an entry is acted on.
bool v1_registry_uninstall_hint() {
    using platform::registry::Hive;
    static const char* const KEYS[] = {
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
        "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
    try {
        for (const char* key : KEYS) {
            const auto subkeys = platform::registry::subkey_names(Hive::LocalMachine, key);
            // A key that cannot be listed is passed over, so the other registry view is still
            // scanned.
            if (!subkeys) continue;
            for (const auto& sub : *subkeys) {
                const std::string path = std::string(key) + "\\" + sub;
                const auto disp =
                    platform::registry::read_value(Hive::LocalMachine, path, "DisplayName");
                // An entry without a DisplayName value is skipped even when its location would
                // match; one whose DisplayName is not text goes on and is judged by location.
                if (!disp) continue;
                const auto inst =
                    platform::registry::read_value(Hive::LocalMachine, path, "InstallLocation");
                const std::string location = inst && inst->is_text ? inst->text : "";
                const auto name = disp->is_text ? std::optional(disp->text) : std::nullopt;
                if (name && names_velorin(*name)) {
                    migration_log("Registre Uninstall : '" + *name + "' @ '" + location + "'");
                    return true;
                }
                // The name has already failed the test above, so nullopt is passed and only the
                // location is tested.
                if (uninstall_entry_names_v1(std::nullopt, location)) return true;
            }
        }
    } catch (const std::exception& e) {
        migration_log(std::string("Scan registre Uninstall : ") + e.what(), logging::Level::Debug);
    }
    return false;
}

// Blank text, an unclosed quote and an empty pair of quotes all give nullopt. The result is only
// text: whether such a program exists is left to the caller.
std::optional<std::string> program_of_command(const std::string& command) {
    const std::string text = json_fields::trim(command);
    if (text.empty()) return std::nullopt;
    if (text.front() == '"') {
        const auto end = text.find('"', 1);
        if (end == std::string::npos || end == 1) return std::nullopt;
        return text.substr(1, end - 1);
    }
    // The search runs on a lower-case copy, but the cut is made in the original text, which keeps
    // its letter case. In "C:\A B\Uninstall.EXE /S" the extension is found at 16, so the first 20
    // characters are kept, spaces included.
    const auto exe = json_fields::to_lower(text).find(".exe");
    // With no ".exe" there is nothing to cut at, so the whole trimmed text is returned, arguments
    // included.
    if (exe == std::string::npos) return text;
    return text.substr(0, exe + 4);
}

namespace {

// Collects the entries of both registry views without filtering them. Exceptions pass through to
// uninstall_entries, which logs them.
std::vector<UninstallEntry> scan_uninstall_list() {
    using platform::registry::Hive;
    static const char* const KEYS[] = {
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
        "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
    std::vector<UninstallEntry> entries;
    for (const char* key : KEYS) {
        const auto subkeys = platform::registry::subkey_names(Hive::LocalMachine, key);
        if (!subkeys) continue;
        for (const auto& sub : *subkeys) {
            const std::string path = std::string(key) + "\\" + sub;
            // A value that is absent or not text reads as an empty string, so later tests must not
            // take two empty strings for a match.
            const auto read = [&](const char* name) {
                const auto v = platform::registry::read_value(Hive::LocalMachine, path, name);
                return v && v->is_text ? v->text : std::string();
            };
            // Filled by position: the order of the reads must follow the order of the fields in
            // UninstallEntry.
            UninstallEntry e{read("DisplayName"), read("InstallLocation"), read("UninstallString")};
            if (e.install_location.empty()) e.install_location = read("Inno Setup: App Path");
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

// Path text compared as Windows compares it: "/" read as "\", letter case and trailing
// separators aside.
std::string comparable_path(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '/', '\\');
    // Trimming has to come before the separators are dropped, or a trailing space would shield
    // them: " C:/_Install/Velorin/ " becomes "c:\_install\velorin".
    return strip_trailing_separators(json_fields::to_lower(json_fields::trim(out)));
}

// "Velorin", "Velorin 1.6", "Velorin version 1.6.2" (any letter case), nothing else.
bool is_v1_display_name(const std::string& name) {
    // regex_match needs the whole text to fit, so "velorin 1.6.2" passes while "velorin2" and
    // "velorin 1.6 beta" fail. The pattern is lower case because the name is lowered first.
    static const std::regex NAME_PATTERN(R"(velorin( (version )?[0-9]+(\.[0-9]+)*)?)");
    return std::regex_match(json_fields::to_lower(json_fields::trim(name)), NAME_PATTERN);
}

}  // namespace

std::vector<UninstallEntry> uninstall_entries() {
    // Works on a copy, so a test's callback runs without the paths mutex held and may call
    // legacy_paths itself.
    const LegacyPaths paths = legacy_paths();
    try {
        return paths.uninstall_entries ? paths.uninstall_entries() : scan_uninstall_list();
    } catch (const std::exception& e) {
        // Entries gathered before the failure are dropped, and callers see an empty list.
        migration_log(std::string("Scan registre Uninstall : ") + e.what(), logging::Level::Debug);
    }
    return {};
}

bool is_v1_uninstall_entry(const UninstallEntry& entry, const fs::path& install_dir) {
    const std::string both =
        json_fields::to_lower(entry.display_name + "|" + entry.install_location);
    // Tested before anything else, so that neither a matching location nor a matching name can
    // bring back an entry of the new program. The "|" keeps the end of the name and the start of
    // the location from forming a match together.
    if (both.find("velorin2") != std::string::npos) return false;
    const std::string legacy = comparable_path(platform::path_to_utf8(install_dir));
    // Without the empty test, an unset legacy folder would equal every entry that has no install
    // location.
    if (!legacy.empty() && comparable_path(entry.install_location) == legacy) return true;
    return is_v1_display_name(entry.display_name);
}

std::optional<fs::path> v1_registered_uninstaller() {
    const fs::path dir = legacy_paths().install_dir;
    for (const UninstallEntry& e : uninstall_entries()) {
        if (!is_v1_uninstall_entry(e, dir)) continue;
        // A matching entry whose command yields no program does not end the search; the next
        // matching entry is tried.
        if (const auto program = program_of_command(e.uninstall_string))
            return platform::path_from_utf8(*program);
    }
    return std::nullopt;
}

std::optional<UninstallEntry> v1_uninstall_entry() {
    const fs::path dir = legacy_paths().install_dir;
    for (const UninstallEntry& e : uninstall_entries())
        if (is_v1_uninstall_entry(e, dir)) return e;
    return std::nullopt;
}

bool v1_path_exists(const fs::path& path, bool folder) {
    if (path.empty()) return false;
    const platform::PathFacts facts = platform::path_facts(path);
    const platform::TrustDecision d = platform::decide_path_trust(facts.chain, facts.complete);
    // The reason's wording matters here: rfind at position 0 tests whether it starts with
    // "absent". Any other start is logged as a warning.
    if (!d.exists) {
        // Only a link is worth a line: a missing clue is the usual case.
        if (d.reason.rfind("absent", 0) != 0)
            migration_log(
                "Emplacement V1 ignoré : " + platform::path_to_utf8(path) + " (" + d.reason + ")",
                logging::Level::Warning);
        return false;
    }
    // A clue of the wrong kind does not count: a folder named like the file that was asked for
    // gives false.
    return facts.chain.back().is_directory == folder;
}

bool v1_still_installed(const std::optional<fs::path>& install_dir) {
    const fs::path given = install_dir ? *install_dir : legacy_paths().install_dir;
    const std::string text = strip_trailing_separators(platform::path_to_utf8(given));
    // Joining "Uninstall.exe" to an empty folder would test a file in the current folder.
    if (text.empty()) return false;
    const fs::path dir = platform::path_from_utf8(text);
    std::error_code ec;
    // The error_code forms do not throw: a path that cannot be examined counts as absent. Unlike
    // v1_path_exists, these calls follow links.
    return fs::is_directory(dir, ec) || fs::exists(dir / "Uninstall.exe", ec);
}

}  // namespace migration
