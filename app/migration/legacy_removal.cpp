/*
 * Takes the legacy product off the machine and reports whether anything of it is left.
 * remove_velorin_v1_installation runs the steps in order: stop its processes, delete its start-up
 * entries, run its registered uninstaller, delete the folder, then look again at the disk and the
 * uninstall list. The uninstaller must come before the forced deletion, which would otherwise take
 * an uninstaller kept in that folder with it. Most failures are only logged, so that the next step
 * still runs, and the final checks decide the result. Programs, pauses and the Windows-only switch
 * go through RemovalHooks, kept under a mutex and copied out before use.
 */
#include "migration/legacy_removal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/json_fields.h"
#include "migration/legacy_detection.h"
#include "migration/migration_log.h"
#include "platform/file_attributes.h"
#include "platform/operating_system.h"
#include "platform/path_trust.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shortcuts.h"
#include "platform/tree_removal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace migration {

namespace {

std::mutex g_hooks_mutex;
std::optional<RemovalHooks> g_hooks;

// Returns a copy, so a hook that runs for minutes does not hold the mutex meanwhile.
RemovalHooks hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks ? *g_hooks : default_removal_hooks();
}

std::string text_of(const fs::path& p) {
    return platform::path_to_utf8(p);
}

// The common form for the substring tests below: "C:/_Install/Velorin" becomes
// "c:\_install\velorin". Needles must therefore be lower case with backslashes.
std::string backslashed_lower(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return json_fields::to_lower(std::move(s));
}

// Trailing separators have to go because stop_v1_process adds its own: a doubled one would match
// no process path. The result is empty when neither the argument nor the legacy paths give a
// folder.
fs::path root_of(const std::optional<fs::path>& install_dir) {
    const fs::path given = install_dir ? *install_dir : legacy_paths().install_dir;
    return platform::path_from_utf8(strip_trailing_separators(text_of(given)));
}

// Whole seconds, rounded down: 1500 ms gives "1".
std::string seconds_text(std::chrono::milliseconds ms) {
    return std::to_string(ms.count() / 1000);
}

// An empty path or a missing shortcut is passed over without a log line. A failed deletion is
// logged and does not stop the caller.
void delete_known_shortcut(const fs::path& p) {
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec)) return;
    if (fs::remove(p, ec)) {
        migration_log("Raccourci supprimé : " + text_of(p));
    } else {
        migration_log("Suppression raccourci " + text_of(p) + " : " + ec.message(),
                      logging::Level::Warning);
    }
}

// Finds shortcuts by their target, whatever their file name, which complements the deletions by
// fixed name in remove_v1_startup_entries.
void scan_startup_shortcuts(const LegacyPaths& paths) {
    std::vector<fs::path> folders;
    if (!paths.user_startup_dir.empty()) folders.push_back(paths.user_startup_dir);
    if (!paths.common_startup_dir.empty()) folders.push_back(paths.common_startup_dir);
    const platform::ShortcutScan scan = platform::scan_shortcut_targets(folders);
    if (!scan.available) {
        migration_log("Scan raccourcis Startup : " + scan.error, logging::Level::Debug);
        return;
    }
    for (const auto& entry : scan.entries) {
        const std::string full = text_of(entry.file);
        // A shortcut whose target could not be read is kept, since nothing shows that it belongs
        // to the legacy product.
        if (!entry.error.empty()) {
            migration_log("Analyse lien " + full + " : " + entry.error, logging::Level::Debug);
            continue;
        }
        // Both tests are needed: a target such as "C:\_Install\Velorin2\app.exe" also contains
        // "_install\velorin", and the second test is what keeps the new program's shortcut.
        if (!points_into_v1_folder(entry.target) || belongs_to_velorin2(entry.target)) continue;
        std::error_code ec;
        if (fs::remove(entry.file, ec)) {
            migration_log("Raccourci Startup retiré (cible V1) : " + full);
        } else {
            migration_log("Analyse lien " + full + " : " + ec.message(), logging::Level::Debug);
        }
    }
}

void clean_run_keys() {
    using platform::registry::Hive;
    // The hives are handled separately, so missing rights on the machine's key do not prevent
    // cleaning the user's own.
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        const auto values = platform::registry::values_if_writable(hive, RUN_KEY);
        if (!values) continue;  // no right to change it: skipped silently
        // Deleting while enumerating would shift the indexes: collect first.
        for (const auto& name : run_values_to_delete(*values)) {
            std::string error;
            if (platform::registry::delete_value(hive, RUN_KEY, name, error)) {
                migration_log("Clé Run supprimée : '" + name + "'");
            } else {
                migration_log("DeleteValue Run " + name + " : " + error, logging::Level::Warning);
            }
        }
    }
}

// Whole-tree deletion that never follows a link or junction out of the tree.
void remove_tree(const fs::path& dir) {
    const platform::TreeRemoval report = platform::remove_tree_no_follow(dir);
    // A refusal is thrown for the caller to log. Single files that could not be deleted are only
    // logged here; what they leave behind shows in the later v1_still_installed check.
    if (report.refused) throw std::runtime_error(report.refusal);
    for (const auto& [path, error] : report.failures) {
        migration_log("Suppression impossible : " + text_of(path) + " — " + error,
                      logging::Level::Debug);
    }
}

// The uninstaller to run: only the one that the machine's uninstall list registers for the
// legacy product. A program the list does not name is never run, whatever its name.
std::optional<fs::path> chosen_uninstaller(const fs::path& dir) {
    std::optional<fs::path> exe = v1_registered_uninstaller();
    std::error_code ec;
    if (exe && fs::is_regular_file(*exe, ec)) {
        migration_log("Désinstalleur inscrit au registre : " + text_of(*exe));
        return exe;
    }
    // Reached only when the list gave no program at all. The file in the folder is mentioned in
    // the log, but nullopt keeps it from being run.
    if (!exe && !dir.empty() && fs::is_regular_file(dir / "Uninstall.exe", ec)) {
        migration_log(
            "Désinstalleur non inscrit au registre, non lancé : " + text_of(dir / "Uninstall.exe"),
            logging::Level::Warning);
        return std::nullopt;
    }
    // Also reached when the list names a program that is no longer on disk. The nullopt sends the
    // caller on to deleting the folder directly.
    migration_log("Uninstall.exe absent — suppression directe du dossier si possible.");
    return std::nullopt;
}

// Values reach the script through `env` and are not pasted into its text, so a path containing
// quotes or "$" needs no escaping and cannot change what the script does.
void run_powershell(const std::string& script, std::chrono::milliseconds limit,
                    std::vector<std::pair<std::string, std::string>> env, bool log_outcome) {
    platform::RunOptions options;
    options.timeout = limit;
    options.extra_env = std::move(env);
    const auto r = hooks().run(platform::system_tool("powershell"),
                               {"-NoProfile", "-NonInteractive", "-Command", script}, options);
    if (!log_outcome) return;
    if (r.exited()) {
        migration_log("stop_v1_process powershell exit=" + std::to_string(r.exit_code));
    } else {
        migration_log("stop_v1_process : " + r.error, logging::Level::Warning);
    }
}

}  // namespace

RemovalHooks default_removal_hooks() {
    RemovalHooks h;
    h.run = [](const std::string& program, const std::vector<std::string>& args,
               const platform::RunOptions& options) {
        return platform::run_process(program, args, options);
    };
    h.pause = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    // False outside Windows, which leaves out stopping processes, scanning shortcut targets and
    // running the uninstaller; the file deletions do not depend on it.
    h.windows_steps = platform::is_windows();
    return h;
}

// Functions left unset are filled in from the defaults, so other code can call `run` and `pause`
// without testing them. `windows_steps` is taken as given.
void set_removal_hooks_for_tests(RemovalHooks h) {
    const RemovalHooks d = default_removal_hooks();
    if (!h.run) h.run = d.run;
    if (!h.pause) h.pause = d.pause;
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(h);
}

void reset_removal_hooks() {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks.reset();
}

// No separator is required after the name, so "C:\_Install\Velorin2" matches as well. Callers that
// delete something pair this test with belongs_to_velorin2.
bool points_into_v1_folder(const std::string& path_text) {
    return backslashed_lower(path_text).find("_install\\velorin") != std::string::npos;
}

bool belongs_to_velorin2(const std::string& path_text) {
    return backslashed_lower(path_text).find("velorin2") != std::string::npos;
}

std::vector<std::string> run_values_to_delete(
    const std::vector<platform::registry::Value>& values) {
    std::vector<std::string> names;
    for (const auto& v : values) {
        // The new program takes precedence: a command that mentions both folders is kept.
        if (!v.is_text || belongs_to_velorin2(v.text)) continue;
        if (points_into_v1_folder(v.text)) names.push_back(v.name);
    }
    return names;
}

// The base must arrive in lower case and end with a backslash, because only the process path is
// lowered and the comparison is ordinal. The early exit on an empty base is essential: every path
// starts with an empty string, so nearly every process would be stopped. Processes without a
// readable path are left alone.
const std::string& stop_by_path_script() {
    static const std::string SCRIPT =
        "$base = [string]$env:VLR2_V1_BASE; "
        "if (-not $base) { exit 0 }; "
        "Get-CimInstance -ClassName Win32_Process -ErrorAction SilentlyContinue | "
        "Where-Object { $_.ExecutablePath -and "
        "$_.ExecutablePath.ToLower().StartsWith($base, [System.StringComparison]::Ordinal) -and "
        "-not $_.ExecutablePath.ToLower().Contains('velorin2') } | "
        "ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }";
    return SCRIPT;
}

// A second pass by process name, given without ".exe" as Get-Process expects. The path is still
// compared with the base, so a program of the same name in another folder keeps running.
const std::string& stop_by_name_script() {
    static const std::string SCRIPT =
        "$base = [string]$env:VLR2_V1_BASE; $name = [string]$env:VLR2_V1_NAME; "
        "if (-not $base -or -not $name) { exit 0 }; "
        "Get-Process -Name $name -ErrorAction SilentlyContinue | "
        "Where-Object { $_.Path -and "
        "($_.Path.ToLower().StartsWith($base, [System.StringComparison]::Ordinal)) } | "
        "Stop-Process -Force -ErrorAction SilentlyContinue";
    return SCRIPT;
}

void stop_v1_process(const std::optional<fs::path>& install_dir) {
    if (!hooks().windows_steps) return;
    const std::string base = text_of(root_of(install_dir));
    // Tested before the separator is added, since an empty base would become "\" and no longer
    // look empty.
    if (base.empty()) return;
    // With its separator: "c:\_install\velorinxyz" does not start with it.
    const std::string base_l = json_fields::to_lower(base) + "\\";
    // The two scripts run one after the other, so their limits add up to 105 seconds. Only the
    // first one's outcome is logged.
    run_powershell(stop_by_path_script(), 60s, {{V1_BASE_ENV, base_l}}, true);
    run_powershell(stop_by_name_script(), 45s, {{V1_BASE_ENV, base_l}, {V1_NAME_ENV, "Velorin"}},
                   false);
}

void remove_v1_startup_entries() {
    const LegacyPaths paths = legacy_paths();
    delete_known_shortcut(paths.startup_lnk_programdata);
    // Without this test an empty folder would give the relative path "Velorin.lnk", and a file of
    // that name in the current folder would be deleted.
    if (!paths.user_startup_dir.empty())
        delete_known_shortcut(paths.user_startup_dir / "Velorin.lnk");
    if (hooks().windows_steps) scan_startup_shortcuts(paths);
    // A registry failure is caught here so that the uninstaller and the folder deletion still get
    // their turn.
    try {
        clean_run_keys();
    } catch (const std::exception& e) {
        migration_log(std::string("Nettoyage registre Run : ") + e.what(), logging::Level::Warning);
    }
}

// Returns true once an attempt has exited or timed out, whatever its exit code; it does not mean
// that the product is gone. `refused`, when given, is set only if the program could not be held
// before any attempt had run.
bool uninstall_or_cleanup_v1(const std::optional<fs::path>& install_dir, bool* refused) {
    if (refused) *refused = false;
    const RemovalHooks h = hooks();
    const fs::path dir = root_of(install_dir);
    const std::optional<fs::path> found = chosen_uninstaller(dir);
    if (!found) return false;
    const fs::path exe = *found;
    if (!h.windows_steps) return false;
    // At least 30 seconds for each attempt, even if the constant is set lower.
    const auto limit = std::chrono::seconds(std::max(30, V1_UNINSTALL_ATTEMPT_TIMEOUT_SEC));
    const std::string log_file = text_of(legacy_paths().uninstaller_log);
    // Each pair holds the flags and whether the window is hidden. They are tried in order, and the
    // next one is used only while both the folder and the uninstaller are still there.
    const std::vector<std::pair<std::vector<std::string>, bool>> attempts = {
        {{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/LOG=" + log_file}, true},
        {{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}, true},
        {{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}, true},
        {{"/SP-", "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}, false},
    };
    bool ran = false;
    for (const auto& [flags, hidden] : attempts) {
        // Checked anew before each attempt, and held from the check until the process exists:
        // nobody else may change the program, its folder or a folder above them meanwhile.
        std::string refusal;
        std::unique_ptr<platform::HeldProgram> held = platform::HeldProgram::hold(exe, refusal);
        if (!held) {
            migration_log("Désinstalleur non lancé (emplacement non fiable) : " + text_of(exe) +
                              " (" + refusal + ")",
                          logging::Level::Warning);
            // After an earlier attempt has run, a failed hold is not reported as refused, so the
            // caller goes on to the forced deletion. Before any run it is, and the folder is kept.
            if (refused) *refused = !ran;
            return ran;
        }
        std::string joined;
        for (const auto& f : flags) joined += (joined.empty() ? "" : " ") + f;
        migration_log("Lancement désinstallateur : " + text_of(exe) + " " + joined);
        platform::RunOptions options;
        options.timeout = limit;
        options.working_dir = held->working_dir();
        options.hide_window = hidden;
        options.capture_output = false;
        // Killed at its time limit, but never because this program ends meanwhile: an
        // uninstaller cut off halfway leaves both products installed.
        options.end_with_caller = false;
        // The uninstaller deletes its own folder: nothing stays held once it runs.
        platform::HeldProgram* holder = held.get();
        // The lambda borrows a raw pointer, which stays valid because `held` is reset only after
        // h.run has returned. on_started must therefore not be called later than that.
        options.on_started = [holder] { holder->release(); };
        const auto r = h.run(held->program(), flags, options);
        held.reset();
        if (r.exited()) {
            ran = true;
            migration_log("Uninstall terminé code=" + std::to_string(r.exit_code));
        } else if (r.timed_out()) {
            // A timed-out attempt counts as run, since it may already have removed part of the
            // product.
            ran = true;
            migration_log("Uninstall : timeout (" + seconds_text(limit) +
                              "s) — tentative suivante ou retrait forcé.",
                          logging::Level::Warning);
        } else {
            migration_log("Uninstall exception : " + r.error, logging::Level::Warning);
        }
        // Gives the deletions time to settle before the disk is checked; the state of the disk,
        // not the exit code, decides whether another attempt follows.
        h.pause(2.0);
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            migration_log("Dossier d'installation V1 disparu après désinstallateur.");
            return ran;
        }
        // The uninstaller has removed itself but left a folder, perhaps with files it did not
        // install; another attempt would have nothing to run, and the forced deletion deals with
        // the rest.
        if (!fs::exists(exe, ec)) {
            migration_log(text_of(exe.filename()) + " retiré — désinstallation Inno terminée.");
            return ran;
        }
    }
    return ran;
}

// The guard before the forced deletion: only the configured legacy folder passes. The comparison
// is on text, without resolving links: "C:/_Install/X/../Velorin/" becomes "c:\_install\velorin"
// and passes, while its parent "C:\_Install" does not. An empty path on either side is refused.
bool v1_install_dir_is_expected(const fs::path& path) {
    const fs::path expected = legacy_paths().install_dir;
    if (path.empty() || expected.empty()) return false;
    const auto canonical_text = [](const fs::path& p) {
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        if (ec) abs = p;
        return strip_trailing_separators(backslashed_lower(text_of(abs.lexically_normal())));
    };
    return canonical_text(path) == canonical_text(expected);
}

// Makes one more attempt at a failed deletion after lifting write protection. The results of
// make_writable are ignored because the retry itself shows whether they helped. `error` is the
// first failure's text, which the operation can replace with its own.
void chmod_writable_and_retry(const std::function<bool(std::string& error)>& operation,
                              const fs::path& path, const std::string& error) {
    std::string retry_error = error;
    std::string ignored;
    platform::make_writable(path, ignored);
    // A read-only folder also blocks deleting its entries.
    if (path.has_parent_path()) platform::make_writable(path.parent_path(), ignored);
    if (operation(retry_error)) return;
    migration_log("Suppression impossible : " + text_of(path) + " — " + retry_error,
                  logging::Level::Debug);
}

void force_remove_v1_install_folder(const std::optional<fs::path>& install_dir) {
    const fs::path target = install_dir ? *install_dir : legacy_paths().install_dir;
    const std::string target_text = text_of(target);
    if (!v1_install_dir_is_expected(target)) {
        migration_log("Refus suppression : chemin inattendu '" + target_text + "'",
                      logging::Level::Warning);
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(target, ec)) {
        migration_log("Dossier V1 déjà absent : " + target_text);
        return;
    }
    const RemovalHooks h = hooks();
    if (h.windows_steps) {
        // Windows does not delete the file of a running program, so processes are stopped again
        // just before the deletion; the uninstaller attempts may have taken minutes since the last
        // stop.
        stop_v1_process(target);
        h.pause(1.0);
    }
    try {
        remove_tree(target);
        migration_log("Arborescence V1 supprimée : " + target_text);
    } catch (const std::exception& e) {
        // Nothing is returned to the caller, which learns from v1_still_installed whether the
        // folder is really gone.
        migration_log(std::string("rmtree V1 incomplet : ") + e.what(), logging::Level::Warning);
    }
}

bool remove_velorin_v1_installation(const std::optional<fs::path>& install_dir) {
    const fs::path root = root_of(install_dir);
    const RemovalHooks h = hooks();
    if (h.windows_steps) {
        stop_v1_process(root);
        h.pause(1.0);
    }
    remove_v1_startup_entries();
    bool refused = false;
    // The return value is not used: `refused` decides whether the folder may be deleted, and the
    // checks at the end decide success.
    uninstall_or_cleanup_v1(root, &refused);
    if (refused) {
        // Stopped and no longer started, but kept whole: its uninstall entry (which the user is
        // sent to) runs this very uninstaller.
        migration_log(
            "Dossier V1 conservé : son désinstalleur reste disponible pour la "
            "désinstallation manuelle.",
            logging::Level::Warning);
    } else {
        // Called without `root`: the deletion targets the configured folder, the only one that
        // v1_install_dir_is_expected accepts.
        force_remove_v1_install_folder();
    }
    // Gone means nothing left: no folder, no uninstaller, and no uninstall entry (which only the
    // uninstaller removes: when it could not run, the entry is what the user must remove).
    const bool still = v1_still_installed(root);
    if (still) {
        migration_log("Velorin 1 : dossier ou désinstalleur encore présents après nettoyage.",
                      logging::Level::Warning);
    }
    const std::optional<UninstallEntry> entry = v1_uninstall_entry();
    if (entry) {
        // An entry can match by its location alone and have no display name, so the location then
        // stands in for it in the message.
        const std::string name =
            entry->display_name.empty() ? entry->install_location : entry->display_name;
        migration_log("Velorin 1 : l'entrée de désinstallation '" + name +
                          "' reste inscrite (« Applications » / Programmes et fonctionnalités) : "
                          "désinstallation manuelle requise.",
                      logging::Level::Warning);
    }
    // Both conditions must hold: with the folder gone but the entry still listed, the result is
    // false.
    return !still && !entry;
}

}  // namespace migration
