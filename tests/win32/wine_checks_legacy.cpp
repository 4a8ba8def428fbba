// The legacy clean-up against the real registry, shell and file system: the uninstall-list scan,
// the Run-value clean-up, the start-up shortcut scan and the forced folder removal. Everything
// planted lives in the throw-away Wine prefix; folders are injected through the legacy paths.
#include <objbase.h>
#include <shobjidl.h>

#include <mutex>

#include "migration/legacy_detection.h"
#include "migration/legacy_removal.h"
#include "platform/path_trust.h"
#include "platform/paths.h"
#include "platform/shortcuts.h"
#include "wine_checks.h"

namespace wine_checks {

using namespace std::chrono_literals;

namespace {

// Plants the traces a legacy installation leaves (registry entries, Run values, shortcuts,
// folders, an uninstaller) and lets the real migration code loose on them, then compares what
// remains with the expected outcome. Sections that work on folders build their paths with
// paths_under below scratch(), install them with set_legacy_paths and must undo that with
// reset_legacy_paths, because the setting outlives the section. Removal hooks follow the same set
// and reset pairing. The captured log is shared as well, so it is cleared just before the call
// whose messages are searched. The two uninstaller stages run in processes of their own, not in
// the process that does the checking.
constexpr const wchar_t* UNINSTALL = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Read through the 64-bit view to prove that an entry planted with KEY_WOW64_32KEY under UNINSTALL
// really landed in this branch.
constexpr const wchar_t* UNINSTALL32 =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// One subkey name serves every case of the scan, so each case has to delete its entry before the
// next is planted.
constexpr const wchar_t* ENTRY = L"{0F3C2A51-VLR2-WINE-TEST}";

std::string utf8(const fs::path& p) {
    return platform::path_to_utf8(p);
}

// Legacy paths inside `root`: the install folder and the two start-up folders.
migration::LegacyPaths paths_under(const fs::path& root) {
    migration::LegacyPaths p;
    p.install_dir = root / "_Install" / "Velorin";
    p.user_startup_dir = root / "Startup";
    p.common_startup_dir = root / "Common Startup";
    // Lies inside common_startup_dir, so a scan of that folder meets this shortcut too.
    p.startup_lnk_programdata = p.common_startup_dir / "Velorin.lnk";
    p.uninstaller_log = root / "VLR_V1_uninstall.log";
    // Both registry lookups answer "nothing found", which keeps the outcome dependent on the
    // folders alone. A section that needs a listed uninstaller replaces uninstall_entries on its
    // own copy of the paths.
    p.registry_hint = [] { return false; };
    p.uninstall_entries = [] { return std::vector<migration::UninstallEntry>(); };
    return p;
}

// Needs COM already initialised on the calling thread, which wmain does before any section runs.
// Missing parent folders are created first, since Save does not make them.
bool make_shortcut(const fs::path& lnk, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(lnk.parent_path(), ec);
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return false;
    }
    IPersistFile* file = nullptr;
    // The steps depend on each other and stop at the first failure: the target is set, the
    // persistence interface is fetched, then the link is saved. If SetPath fails, file is still
    // null, hence the test before its Release.
    bool ok = SUCCEEDED(link->SetPath(target.c_str())) &&
              SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
              SUCCEEDED(file->Save(lnk.c_str(), TRUE));
    if (file) file->Release();
    // QueryInterface took a reference of its own, so the link needs this second Release whether or
    // not saving worked.
    link->Release();
    return ok && fs::exists(lnk);
}

// The error_code overload makes a path that cannot be queried read as absent instead of throwing
// out of the section.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

void check_uninstall_scan() {
    CHECK(!migration::v1_registry_uninstall_hint());  // nothing planted yet

    struct Case {
        const char* what;
        // Used both to plant and to delete the entry. With KEY_WOW64_32KEY, a path written as
        // UNINSTALL is redirected to the WOW6432Node branch.
        REGSAM view;
        const wchar_t* display_name;  // nullptr: no such value
        const wchar_t* location;      // nullptr: no such value
        bool found;
    };
    // The table fixes how loosely entries match: a display name matches in capitals, a location
    // matches with a trailing backslash or with forward slashes, but a location in lower case does
    // not. A matching location without any display name is not enough either.
    const Case cases[] = {
        {"display name (64-bit view)", KEY_WOW64_64KEY, L"Velorin 1.4 poste client", nullptr, true},
        {"display name in capitals (32-bit view)", KEY_WOW64_32KEY, L"VELORIN", nullptr, true},
        {"install location (64-bit view)", KEY_WOW64_64KEY, L"Outil de support",
         L"C:\\_Install\\Velorin\\", true},
        {"install location with slashes (32-bit view)", KEY_WOW64_32KEY, L"Outil de support",
         L"C:/_Install/Velorin", true},
        {"install location in another letter case", KEY_WOW64_64KEY, L"Outil",
         L"c:\\_install\\velorin", false},
        {"entry without a display name", KEY_WOW64_32KEY, nullptr, L"C:\\_Install\\Velorin", false},
        {"unrelated entry", KEY_WOW64_64KEY, L"Autre logiciel", L"C:\\Program Files\\Autre", false},
    };
    const std::wstring entry = std::wstring(UNINSTALL) + L"\\" + ENTRY;
    for (const auto& c : cases) {
        // Gathered with &=, which does not short-circuit, so a failed write does not keep the
        // following ones from being tried.
        bool planted = true;
        if (c.display_name) {
            planted &= set_text_value(HKEY_LOCAL_MACHINE, entry, L"DisplayName", c.display_name,
                                      REG_SZ, c.view);
        }
        if (c.location) {
            planted &= set_text_value(HKEY_LOCAL_MACHINE, entry, L"InstallLocation", c.location,
                                      REG_SZ, c.view);
        }
        if (c.view == KEY_WOW64_32KEY) {
            // The 32-bit view is the WOW6432Node branch, which the scan reads by name.
            planted &= key_exists(HKEY_LOCAL_MACHINE, std::wstring(UNINSTALL32) + L"\\" + ENTRY,
                                  KEY_WOW64_64KEY) &&
                       !key_exists(HKEY_LOCAL_MACHINE, entry, KEY_WOW64_64KEY);
        }
        // Reported apart from the scan result, so a registry write that failed is not mistaken for
        // a wrong answer of the scan.
        wcheck::report(planted, __FILE__, __LINE__, std::string("planted: ") + c.what);
        wcheck::report_eq(migration::v1_registry_uninstall_hint(), c.found, __FILE__, __LINE__,
                          (std::string("uninstall scan: ") + c.what).c_str());
        // The hint is a single yes or no, so a matching entry left behind could answer for the
        // next case. The view must be the one used for planting, or the delete would address the
        // other branch.
        delete_key(HKEY_LOCAL_MACHINE, entry, c.view);
    }
}

void check_run_key_cleanup() {
    struct Planted {
        const wchar_t* name;
        // RegSetValueExW stores REG_EXPAND_SZ text as given, so LegacyC holds the literal
        // %SystemDrive% and tests the expansion on the reading side.
        DWORD type;
        const wchar_t* data;
        bool deleted;
    };
    // Values that must go sit next to each other: deleting while enumerating would skip some.
    const Planted values[] = {
        {L"LegacyA", REG_SZ, L"C:\\_Install\\Velorin\\Velorin.exe", true},
        {L"LegacyB", REG_SZ, L"\"c:/_install/velorin/Velorin1.exe\" /min", true},
        {L"LegacyC", REG_EXPAND_SZ, L"%SystemDrive%\\_Install\\Velorin\\Velorin.exe", true},
        {L"Velorin2", REG_SZ, L"\"C:\\Program Files\\Velorin2\\Velorin2.exe\"", false},
        {L"Mixed", REG_SZ, L"C:\\_Install\\Velorin\\..\\Velorin2\\velorin2.exe", false},
        {L"Other", REG_SZ, L"C:\\Tools\\other.exe", false},
    };
    // Each pass plants, cleans and checks one hive, and empties it again before the other is
    // touched.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        const char* hive = root == HKEY_CURRENT_USER ? "HKCU" : "HKLM";
        bool planted = true;
        for (const auto& v : values)
            planted &= set_text_value(root, RUN_KEY, v.name, v.data, v.type);
        // Binary data is not a command line, whatever bytes it holds.
        planted &= set_binary_value(root, RUN_KEY, L"Binary", "C:\\_Install\\Velorin\\x.exe");
        wcheck::report(planted, __FILE__, __LINE__, std::string(hive) + ": Run values planted");

        // remove_v1_startup_entries also handles start-up shortcuts, so the folders are pointed at
        // a scratch root, one for each hive, where none were planted.
        migration::set_legacy_paths(paths_under(scratch() / ("run-" + std::string(hive))));
        clear_log();
        migration::remove_v1_startup_entries();
        for (const auto& v : values) {
            const std::string name = platform::path_to_utf8(v.name);
            // The inequality covers both outcomes. LegacyA has deleted = true and passes when the
            // value is absent (false != true); Other has deleted = false and passes when it is
            // still there (true != false).
            wcheck::report(
                value_exists(root, RUN_KEY, v.name) != v.deleted, __FILE__, __LINE__,
                std::string(hive) + ": '" + name + "' " + (v.deleted ? "deleted" : "kept"));
            if (v.deleted) {
                wcheck::report(log_contains("Clé Run supprimée : '" + name + "'"), __FILE__,
                               __LINE__, std::string(hive) + ": deletion of " + name + " logged");
            }
        }
        CHECK(value_exists(root, RUN_KEY, L"Binary"));
        // Clears the values that were meant to stay, and those a failed clean-up left. For a value
        // already gone the call merely returns an error, which is ignored.
        for (const auto& v : values) RegDeleteKeyValueW(root, RUN_KEY, v.name);
        RegDeleteKeyValueW(root, RUN_KEY, L"Binary");
    }
    migration::reset_legacy_paths();
}

// Works in two steps on the same links: first the scan must read back each target, then the
// clean-up must delete the expected ones. A wrong deletion can thus be traced to reading or to
// deciding.
void check_startup_shortcuts() {
    const fs::path root = scratch() / "shortcuts";
    const auto paths = paths_under(root);
    const fs::path legacy_exe = paths.install_dir / "Velorin.exe";
    const fs::path new_exe = root / "_Install" / "Velorin2" / "Velorin2.exe";
    const fs::path other_exe = root / "Tools" / "outil.exe";
    for (const auto& exe : {legacy_exe, new_exe, other_exe}) write_text(exe, "MZ");

    struct Link {
        fs::path file;
        fs::path target;
        bool deleted;
    };
    const Link links[] = {
        {paths.user_startup_dir / "Ancien Velorin.lnk", legacy_exe, true},
        {paths.user_startup_dir / "MAJUSCULES.LNK", legacy_exe, true},
        {paths.user_startup_dir / "Velorin2.lnk", new_exe, false},
        {paths.user_startup_dir / "Outil.lnk", other_exe, false},
        {paths.common_startup_dir / "Commun.lnk", legacy_exe, true},
        // Known by name: removed whatever it points at.
        {paths.user_startup_dir / "Velorin.lnk", other_exe, true},
        {paths.startup_lnk_programdata, other_exe, true},
    };
    bool made = true;
    // The &= lets every link be attempted even after one failed.
    for (const auto& l : links) made &= make_shortcut(l.file, l.target);
    CHECK(made);
    const fs::path note_file = paths.user_startup_dir / "lisez-moi.txt";
    write_text(note_file, "C:\\_Install\\Velorin\\Velorin.exe");

    // The targets as the scan reads them.
    const auto scan =
        platform::scan_shortcut_targets({paths.user_startup_dir, paths.common_startup_dir});
    // Without readable targets the expectations below mean nothing, so the section ends here. The
    // legacy paths have not been set yet, so there is nothing to reset.
    if (!scan.available) {
        wcheck::report(false, __FILE__, __LINE__, "WScript.Shell automation available", scan.error);
        return;
    }
    // Five links stand in the user's folder and two in the common one; lisez-moi.txt must not be
    // counted.
    CHECK_EQ(scan.entries.size(), static_cast<std::size_t>(7));  // every ".lnk", no other file
    for (const auto& e : scan.entries) {
        // Stays null for an entry that matches no planted link; the check below tests it first, so
        // such an entry fails instead of being dereferenced.
        const Link* link = nullptr;
        for (const auto& l : links) {
            if (l.file == e.file) link = &l;
        }
        wcheck::report(link && e.error.empty() && fs::path(wide(e.target)) == link->target,
                       __FILE__, __LINE__, "target read: " + utf8(e.file.filename()),
                       e.error.empty() ? e.target : e.error);
    }

    migration::set_legacy_paths(paths);
    clear_log();
    migration::remove_v1_startup_entries();
    for (const auto& l : links) {
        wcheck::report(present(l.file) != l.deleted, __FILE__, __LINE__,
                       utf8(l.file.filename()) + (l.deleted ? " deleted" : " kept"));
    }
    // Its text is a legacy path, but it is no shortcut, so the content must not get it deleted.
    CHECK(present(note_file));
    CHECK(log_contains("Raccourci Startup retiré (cible V1)"));
    migration::reset_legacy_paths();
}

// Runs the removal twice on equal trees, without and with the Windows steps, then tries folders
// that must be refused. Each run has its own root, so leftovers of one cannot affect another.
void check_forced_removal() {
    // A legacy folder with read-only files and folders, and a link out of it when links can be
    // made here.
    const auto fill = [](const fs::path& root, bool with_link) {
        const auto paths = paths_under(root);
        const fs::path dir = paths.install_dir;
        write_text(dir / "Velorin.exe", "MZ");
        write_text(dir / "config.ini", "[client]\ncode=C\n");
        write_text(dir / "data" / "journal.txt", "x");
        write_text(dir / "data" / "sub" / "profond.txt", "x");
        write_text(dir / "lecture seule" / "x.txt", "x");
        // Attributes are set only after all files are written, because a read-only file cannot be
        // opened for writing.
        set_read_only(dir / "Velorin.exe");
        set_read_only(dir / "data" / "journal.txt");
        set_read_only(dir / "data" / "sub" / "profond.txt");
        set_read_only(dir / "lecture seule" / "x.txt");
        set_read_only(dir / "lecture seule");
        // Stands beside the legacy tree under the same root, so a removal that follows the link
        // would take garder.txt, the file checked afterwards.
        const fs::path outside = root / "Ailleurs";
        write_text(outside / "garder.txt", "keep");
        bool linked = false;
        if (with_link) linked = make_link(dir / "lien", outside);
        return std::pair{paths, linked};
    };

    // The fixture shows the fault: a read-only file cannot simply be deleted.
    const fs::path stubborn = scratch() / "lecture-seule.txt";
    write_text(stubborn, "x");
    set_read_only(stubborn);
    // The && order matters: GetLastError is read straight after the failed delete, before another
    // call can change it.
    CHECK(!DeleteFileW(stubborn.c_str()) && GetLastError() == ERROR_ACCESS_DENIED);

    struct Mode {
        const char* what;
        bool windows_steps;
    };
    for (const Mode mode : {Mode{"attribute reset only", false}, Mode{"with process stop", true}}) {
        const fs::path root = scratch() / (mode.windows_steps ? "removal-full" : "removal-plain");
        const auto [paths, linked] = fill(root, true);
        migration::set_legacy_paths(paths);
        std::mutex mutex;
        std::vector<std::string> programs;
        migration::RemovalHooks hooks;
        hooks.windows_steps = mode.windows_steps;
        // Pauses are replaced by nothing, so the removal does not wait between its steps.
        hooks.pause = [](double) {};
        // Really runs the program and records one line for it: its name with " exit=" and the
        // code, or its name and the error text when it did not exit normally.
        hooks.run = [&](const std::string& program, const std::vector<std::string>& args,
                        const platform::RunOptions& options) {
            const auto r = platform::run_process(program, args, options);
            // Taken after the process has ended, so the lock covers only the append and one run
            // never waits for another.
            std::lock_guard lock(mutex);
            programs.push_back(
                program + (r.exited() ? " exit=" + std::to_string(r.exit_code) : " " + r.error));
            return r;
        };
        migration::set_removal_hooks_for_tests(hooks);
        clear_log();
        migration::force_remove_v1_install_folder();
        const std::string what = std::string(mode.what) + ": ";
        // The only case in which a remaining folder is accepted: the link was made, Wine is
        // running, and the link is still there. Otherwise the folder must be gone.
        if (linked && running_under_wine() && present(paths.install_dir / "lien")) {
            wcheck::note(what +
                         "the link is left in place under Wine (its target is opened even "
                         "when the link itself is asked for), so the folder stays");
        } else {
            wcheck::report(!present(paths.install_dir), __FILE__, __LINE__,
                           what + "legacy folder removed");
        }
        wcheck::report(present(root / "Ailleurs" / "garder.txt"), __FILE__, __LINE__,
                       what + "nothing removed through a link");
        if (!linked) wcheck::skip(what + "link inside the folder", "CreateSymbolicLinkW failed");
        wcheck::report(log_contains("Arborescence V1 supprimée"), __FILE__, __LINE__,
                       what + "removal logged");
        if (mode.windows_steps) {
            // Joins the records with ", " for the note and for the search for "cmd" below.
            std::string ran;
            for (const auto& p : programs) ran += (ran.empty() ? "" : ", ") + p;
            wcheck::note("programs run: " + ran);
            // Read-only entries are cleared by the removal itself: no attribute command.
            wcheck::report(programs.size() == 2 && ran.find("cmd") == std::string::npos, __FILE__,
                           __LINE__, what + "two process stops, nothing else", ran);
        }
        // The hook holds references to mutex and programs, which die with this loop pass, so it
        // must be taken out before then.
        migration::reset_removal_hooks();
    }

    // Any other folder is refused and left whole.
    const fs::path root = scratch() / "refusals";
    const auto [paths, linked] = fill(root, false);
    migration::set_legacy_paths(paths);
    migration::RemovalHooks plain;
    plain.windows_steps = false;
    migration::set_removal_hooks_for_tests(plain);
    const fs::path sibling = root / "_Install" / "Velorin2";
    write_text(sibling / "Velorin2.exe", "MZ");
    struct Refusal {
        const char* what;
        fs::path dir;
        // A file that must survive the refused call. For the parent folder and the empty path it
        // is the legacy folder's own config.ini, which shows that a refusal does not fall back to
        // removing the configured folder.
        fs::path witness;
    };
    const Refusal refusals[] = {
        {"the new program's folder", sibling, sibling / "Velorin2.exe"},
        {"the folder above the legacy one", root / "_Install", paths.install_dir / "config.ini"},
        {"an unrelated folder", root / "Ailleurs", root / "Ailleurs" / "garder.txt"},
        {"an empty path", fs::path(), paths.install_dir / "config.ini"},
    };
    for (const auto& r : refusals) {
        // Cleared for each case, so the refusal found in the log belongs to this folder and not to
        // an earlier one.
        clear_log();
        migration::force_remove_v1_install_folder(r.dir);
        wcheck::report(present(r.witness) && log_contains("Refus suppression"), __FILE__, __LINE__,
                       std::string("refused: ") + r.what);
    }
    CHECK(present(paths.install_dir / "Velorin.exe"));
    migration::reset_removal_hooks();
    migration::reset_legacy_paths();
}

// Copies itself out of the install folder because Windows will not delete the file of a running
// program. Returns 2 when the copy fails and 3 when the copy cannot be started; 0 only says that
// the second stage was started, not that it finished.
int uninstaller_first_stage() {
    // The process id keeps runs apart: process 1234 makes "_iu-vlr2-1234.exe".
    const fs::path stage =
        platform::temp_dir() / ("_iu-vlr2-" + std::to_string(GetCurrentProcessId()) + ".exe");
    if (!CopyFileW(self().c_str(), stage.c_str(), FALSE)) return 2;
    // Both paths are quoted because they may hold spaces. The string is not const because
    // CreateProcessW may write into its command-line buffer.
    std::wstring cmd =
        L"\"" + stage.wstring() + L"\" --second-stage \"" + self().parent_path().wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Started outside the folder it removes (a current folder cannot be deleted).
    const std::wstring cwd = platform::temp_dir().wstring();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        cwd.c_str(), &si, &pi)) {
        return 3;
    }
    // Closing the handles does not end the child; this stage returns without waiting for it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

int uninstaller_second_stage(const fs::path& install_dir) {
    Sleep(1500);  // outlives the first stage, as the real one does
    std::error_code ec;
    fs::remove_all(install_dir, ec);
    // A folder that is already gone counts as success, as remove_all reports no error for it.
    return ec ? 1 : 0;
}

// The legacy uninstaller ends at once and leaves its work to a second stage: that stage must
// survive the end of the process the removal started.
void check_legacy_uninstaller() {
    // The first pass calls the uninstaller step alone, the second the complete removal, each on
    // its own folder.
    for (const bool whole_road : {false, true}) {
        const char* what = whole_road ? "whole removal: " : "uninstaller alone: ";
        const auto paths = paths_under(scratch() / (whole_road ? "road" : "uninstaller"));
        write_text(paths.install_dir / "Velorin.exe", "MZ");
        write_text(paths.install_dir / "config.ini", "[client]\ncode=C\n");
        std::error_code ec;
        fs::copy_file(self(), paths.uninstall_exe(), ec);
        // The uninstall list names it until it has removed itself, as Inno's does.
        const std::string location = utf8(paths.install_dir);
        const fs::path exe = paths.uninstall_exe();
        auto listed = paths;
        // Evaluated anew at each query: one entry while the executable exists, an empty list
        // afterwards. The captures are copies, so the lambda does not depend on the locals of this
        // pass.
        listed.uninstall_entries = [location, exe] {
            std::vector<migration::UninstallEntry> out;
            if (present(exe)) out.push_back({"Velorin 1.6", location, "\"" + utf8(exe) + "\""});
            return out;
        };
        migration::set_legacy_paths(listed);
        std::string trust;
        // The result is only tested, not kept, so this hold does not last into the uninstaller's
        // run. The early continue has to reset the legacy paths itself.
        if (!platform::HeldProgram::hold(exe, trust)) {
            wcheck::skip(std::string(what) + "uninstaller run",
                         "the scratch folder is not trusted here: " + trust);
            migration::reset_legacy_paths();
            continue;
        }
        migration::RemovalHooks hooks;
        hooks.windows_steps = true;
        migration::set_removal_hooks_for_tests(hooks);  // real processes and pauses
        clear_log();
        if (whole_road) {
            // The folder is checked right after the call with no waiting here, so the removal
            // itself must have waited for the second stage.
            wcheck::report(migration::remove_velorin_v1_installation(), __FILE__, __LINE__,
                           std::string(what) + "reports the legacy product gone");
            wcheck::report(!present(paths.install_dir), __FILE__, __LINE__,
                           std::string(what) + "folder gone");
        } else {
            migration::uninstall_or_cleanup_v1();
            // The call may return while the second stage is still in its 1.5 s sleep, so the
            // folder is polled for up to 10 s.
            wcheck::report(wcheck::wait_until(10s, [&] { return !present(paths.install_dir); }),
                           __FILE__, __LINE__,
                           std::string(what) + "second stage removed the folder");
        }
        // Code 0 is the first stage's exit code; it would be 2 or 3 if the copy could not be made
        // or started.
        wcheck::report(log_contains("Uninstall terminé code=0"), __FILE__, __LINE__,
                       std::string(what) + "uninstaller ended normally");
        migration::reset_removal_hooks();
        migration::reset_legacy_paths();
    }
}

}  // namespace wine_checks
