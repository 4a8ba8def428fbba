/*
 * Exercises the removal of a legacy installation on a temporary directory tree: path matching,
 * process stops, uninstaller attempts, deletion of the folder and its shortcuts. The fixture
 * redirects the legacy paths into its own TempDir, and fake_windows() swaps process launches for a
 * hook that records each call and returns a scripted result. The scripted callbacks also change
 * the disk or the uninstall list in mid-run, as a real uninstaller would, and the tests then check
 * three things: recorded calls, remaining files and log lines. Paths and hooks are global state,
 * so SetUp installs the paths and TearDown resets both.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

#include "migration/legacy_detection.h"
#include "migration/legacy_removal.h"
#include "migration/migration_log.h"
#include "support/migration_log_tail.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace migration;
using platform::RunOptions;
using platform::RunResult;

using test::LogTail;

// One recorded launch. Program and working directory are stored as resolved paths, because a
// /proc/self/fd path means nothing once its descriptor is closed.
struct Call {
    std::string program;  // the file that ran: a held descriptor is followed to it
    std::vector<std::string> args;
    RunOptions options;
    std::string working_dir;  // likewise
};

// A descriptor of this process, followed to its file while it is still open.
std::string followed(const std::string& path) {
    // With an error_code, read_symlink reports a closed descriptor instead of throwing. The
    // placeholder then equals no real path, so a check through calls_to() fails plainly.
    std::error_code ec;
    // rfind with position 0 is a prefix test: plain names such as "powershell" come back
    // unchanged.
    if (path.rfind("/proc/self/fd/", 0) != 0) return path;
    const fs::path target = fs::read_symlink(path, ec);
    return ec ? "(descripteur fermé)" : target.string();
}

class RemovalTest : public ::testing::Test {
  protected:
    // Only path values are set here; no folder is created. A test that needs the legacy folder
    // makes it through touch(), so an absent folder is the starting state.
    void SetUp() override {
        paths.install_dir = tmp / "_Install" / "Velorin";
        paths.startup_lnk_programdata = tmp / "common" / "Velorin.lnk";
        paths.user_startup_dir = tmp / "user";
        paths.common_startup_dir = tmp / "common";
        paths.uninstaller_log = tmp / "temp" / "VLR_V1_uninstall.log";
        paths.registry_hint = [] { return false; };
        // The lambda reads `entries` at each call, so a test can change the uninstall list while a
        // removal is running.
        paths.uninstall_entries = [this] { return entries; };
        set_legacy_paths(paths);
    }
    // The uninstall list names the legacy folder's own uninstaller.
    void register_uninstaller() {
        // The folder ends in a backslash and the command is wrapped in quotes, so the code under
        // test has to match both against plain paths.
        entries = {{"Velorin 1.6", paths.install_dir.string() + "\\",
                    "\"" + (paths.install_dir / "Uninstall.exe").string() + "\""}};
    }
    // The installed lambdas capture this fixture, so both resets must happen before it is
    // destroyed.
    void TearDown() override {
        reset_removal_hooks();
        reset_legacy_paths();
    }
    // Drives the Windows steps here: every child process goes to `on_run`, pauses are skipped.
    void fake_windows(std::function<RunResult(const Call&)> on_run) {
        RemovalHooks h;
        h.windows_steps = true;
        h.pause = [](double) {};
        h.run = [this, on_run](const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
            // The descriptors are followed first, while the caller still holds them: once
            // on_started has run or this hook has returned, the caller may close them.
            Call call{followed(program), args, options, followed(options.working_dir.string())};
            if (options.on_started) options.on_started();
            // Recorded before on_run, so the scripted callback already finds its own launch in
            // `calls`.
            calls.push_back(call);
            return on_run(call);
        };
        set_removal_hooks_for_tests(h);
    }
    // Compares the whole resolved path and keeps launch order, so index 0 is the first attempt.
    // The copies stay valid when a test clears `calls`.
    std::vector<Call> calls_to(const std::string& program) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.program == program) out.push_back(c);
        return out;
    }
    // Creates the missing parents too, since SetUp makes none.
    void touch(const fs::path& p, const std::string& content = "x") {
        fs::create_directories(p.parent_path());
        test::write_file(p, content);
    }
    static RunResult exited(int code) {
        RunResult r;
        r.status = RunResult::Status::Exited;
        r.exit_code = code;
        return r;
    }

    test::TempDir tmp;
    LegacyPaths paths;
    std::vector<Call> calls;
    std::vector<UninstallEntry> entries;
    LogTail log;
};

TEST(LegacyRemovalPaths, WhatPointsIntoTheLegacyFolder) {
    // `legacy` is the expected answer of points_into_v1_folder(), `new_program` that of
    // belongs_to_velorin2(). The two are independent and may both be true.
    struct Case {
        const char* path;
        bool legacy, new_program;
    };
    // Case and slash direction do not matter. The third row satisfies both checks: its folder name
    // begins like the legacy one, so the first answer alone cannot tell the two programs apart.
    // The fifth lacks the underscore and matches neither, like the empty path.
    const std::vector<Case> cases = {
        {"C:\\_Install\\Velorin\\Velorin.exe /min", true, false},
        {"c:/_install/velorin/Velorin1.exe", true, false},
        {"C:\\_install\\Velorin2\\Velorin2.exe", true, true},
        {"C:\\Program Files\\Velorin2\\Velorin2.exe", false, true},
        {"C:\\Install\\Velorin\\x.exe", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(points_into_v1_folder(c.path), c.legacy) << c.path;
        EXPECT_EQ(belongs_to_velorin2(c.path), c.new_program) << c.path;
    }
}

TEST(LegacyRemovalPaths, RunValuesToDelete) {
    using platform::registry::Value;
    // "Velorin2" lies under a path that also counts as legacy, yet must be kept. "Old" has quotes,
    // forward slashes and capitals and must still be found. The result gives names, in input
    // order.
    const std::vector<Value> values = {
        {"Velorin", true, "C:\\_Install\\Velorin\\Velorin.exe /min"},
        {"Velorin2", true, "C:\\_install\\Velorin2\\Velorin2.exe"},
        {"Binary", false, ""},
        {"Other", true, "C:\\Windows\\other.exe"},
        {"Old", true, "\"C:/_INSTALL/VELORIN/Velorin1.exe\""},
    };
    EXPECT_EQ(run_values_to_delete(values), (std::vector<std::string>{"Velorin", "Old"}));
}

TEST_F(RemovalTest, OnlyTheLegacyFolderIsExpected) {
    const std::string legacy = paths.install_dir.string();
    std::string upper = legacy;
    // The cast to unsigned char is required: toupper on a negative char is undefined, and a
    // temporary path may hold non-ASCII bytes.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The folder does not exist in this test, so acceptance cannot depend on its being on disk. A
    // trailing slash, other capitals and a ".." that leads back to the same place are all
    // accepted.
    EXPECT_TRUE(v1_install_dir_is_expected(paths.install_dir));
    EXPECT_TRUE(v1_install_dir_is_expected(legacy + "/"));
    EXPECT_TRUE(v1_install_dir_is_expected(upper));
    EXPECT_TRUE(v1_install_dir_is_expected(paths.install_dir / ".." / "Velorin"));
    // Neither a longer sibling name nor the parent folder may pass, since the forced removal would
    // otherwise delete a whole tree that is not the legacy one.
    EXPECT_FALSE(v1_install_dir_is_expected(legacy + "2"));
    EXPECT_FALSE(v1_install_dir_is_expected(paths.install_dir.parent_path()));
    EXPECT_FALSE(v1_install_dir_is_expected(""));
    reset_legacy_paths();  // no legacy folder on this system: nothing is ever expected
    EXPECT_FALSE(v1_install_dir_is_expected(paths.install_dir));
}

TEST_F(RemovalTest, ForcedRemovalRefusesAnyOtherFolder) {
    const fs::path sibling = tmp / "_Install" / "Velorin2";
    touch(sibling / "Velorin2.exe");
    // The sibling exists and holds a file, so its survival shows a refusal and not merely an
    // absent target.
    force_remove_v1_install_folder(sibling);
    EXPECT_TRUE(fs::exists(sibling / "Velorin2.exe"));
    EXPECT_TRUE(
        log.has("[WARNING] Refus suppression : chemin inattendu '" + sibling.string() + "'"));
}

TEST_F(RemovalTest, ForcedRemovalDeletesTheTreeButNotWhatLinksPointTo) {
    touch(paths.install_dir / "Velorin.exe");
    touch(paths.install_dir / "data" / "deep" / "file.txt");
    touch(paths.install_dir / "readonly.txt");
    // A read-only file inside the tree must not stop the deletion halfway.
    fs::permissions(paths.install_dir / "readonly.txt", fs::perms::owner_read);
    const fs::path outside = tmp / "precious";
    touch(outside / "keep.txt");
    // The removal has to unlink this entry without descending into it; otherwise keep.txt would
    // vanish with the tree.
    fs::create_directory_symlink(outside, paths.install_dir / "link");

    // The trailing slash is accepted, and the log line names the folder without it.
    force_remove_v1_install_folder(std::string(paths.install_dir.string() + "/"));
    EXPECT_FALSE(fs::exists(paths.install_dir));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(log.has("Arborescence V1 supprimée : " + paths.install_dir.string()));

    // Without an argument the configured folder is used. A second removal finds nothing, and logs
    // that instead of failing.
    force_remove_v1_install_folder();
    EXPECT_TRUE(log.has("Dossier V1 déjà absent : " + paths.install_dir.string()));
}

TEST_F(RemovalTest, ProcessStopScriptsGetTheFolderOutsideTheirText) {
    fake_windows([](const Call&) { return exited(0); });
    // Pasted into a script, this name would close its quoted string and add a command. The checks
    // below require the path to travel in an environment variable while the script text stays
    // fixed.
    const fs::path odd = tmp / "_Install" / "Velorin'; Remove-Item C:\\ -Recurse; '";
    stop_v1_process(odd);
    const auto ps = calls_to("powershell");
    ASSERT_EQ(ps.size(), 2u);
    // With its separator, so that a sibling folder whose name goes on is never matched.
    std::string base = odd.string() + "\\";
    // The expected value is entirely lower case, including the temporary directory's part.
    for (auto& ch : base) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& c : ps) {
        ASSERT_EQ(c.args.size(), 4u);
        EXPECT_EQ(c.args[0], "-NoProfile");
        EXPECT_EQ(c.args[1], "-NonInteractive");
        EXPECT_EQ(c.args[2], "-Command");
        EXPECT_EQ(c.args[3].find("Remove-Item"), std::string::npos);  // the text is constant
        EXPECT_TRUE(c.options.hide_window);
        ASSERT_FALSE(c.options.extra_env.empty());
        EXPECT_EQ(c.options.extra_env[0], (std::pair<std::string, std::string>{V1_BASE_ENV, base}));
    }
    // Two launches in a fixed order: first the stop by path with 60 seconds, then the stop by name
    // with 45.
    EXPECT_EQ(ps[0].args[3], stop_by_path_script());
    EXPECT_EQ(ps[0].options.timeout, std::chrono::seconds(60));
    EXPECT_EQ(ps[1].args[3], stop_by_name_script());
    EXPECT_EQ(ps[1].options.timeout, std::chrono::seconds(45));
    // The second launch also carries the program name, "Velorin", which differs from the odd
    // folder's own name.
    EXPECT_EQ(ps[1].options.extra_env[1],
              (std::pair<std::string, std::string>{V1_NAME_ENV, "Velorin"}));
    EXPECT_TRUE(log.has("stop_v1_process powershell exit=0"));
}

TEST_F(RemovalTest, UninstallerAttemptsStopOnceItHasRemovedItself) {
    touch(paths.install_dir / "Uninstall.exe");
    // The scripted uninstaller leaves this behind, so the folder can only disappear through the
    // forced removal that follows.
    touch(paths.install_dir / "leftover.dat");
    register_uninstaller();
    fake_windows([this](const Call& c) {
        if (c.program.find("Uninstall.exe") != std::string::npos) {
            fs::remove(paths.install_dir / "Uninstall.exe");
            entries.clear();  // Inno's uninstaller removes its entry
        }
        return exited(0);
    });
    EXPECT_TRUE(remove_velorin_v1_installation());
    const auto runs = calls_to((paths.install_dir / "Uninstall.exe").string());
    // One launch out of a possible four: once the executable is gone, no further variant is tried.
    // This first variant is the one that ends with the /LOG option.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args.back(), "/LOG=" + paths.uninstaller_log.string());
    EXPECT_EQ(runs[0].working_dir, paths.install_dir.string());
    EXPECT_TRUE(log.has("Uninstall.exe retiré — désinstallation Inno terminée."));
    EXPECT_FALSE(fs::exists(paths.install_dir));
    // The tree removal clears read-only entries itself: no command runs for that.
    EXPECT_TRUE(calls_to("cmd").empty());
}

TEST_F(RemovalTest, FourUninstallerAttemptsWhenEachHangs) {
    touch(paths.install_dir / "Uninstall.exe");
    register_uninstaller();
    fake_windows([](const Call& c) {
        RunResult r;
        // The process stops succeed; any other program, here the uninstaller, times out, which
        // leads on to the next variant.
        if (c.program == "powershell" || c.program == "cmd") return exited(0);
        r.status = RunResult::Status::TimedOut;
        return r;
    });
    uninstall_or_cleanup_v1(paths.install_dir);
    const auto runs = calls_to((paths.install_dir / "Uninstall.exe").string());
    // The variants differ in their switches: the second drops the log option, the third uses
    // /SILENT and the fourth starts with /SP-. Only the fourth may show its window.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].args,
              (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}));
    EXPECT_EQ(runs[2].args.front(), "/SILENT");
    EXPECT_EQ(runs[3].args.front(), "/SP-");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(runs[i].options.hide_window);
    EXPECT_FALSE(runs[3].options.hide_window);
    EXPECT_EQ(runs[0].options.timeout, std::chrono::seconds(120));
    EXPECT_TRUE(
        log.has("[WARNING] Uninstall : timeout (120s) — tentative suivante ou retrait forcé."));
}

TEST_F(RemovalTest, KnownShortcutsAndResultWithoutFolder) {
    touch(paths.startup_lnk_programdata);
    touch(paths.user_startup_dir / "Velorin.lnk");
    // The new program's shortcut sits beside the legacy one and must survive, so shortcuts cannot
    // be matched on the start of their name.
    touch(paths.user_startup_dir / "Velorin2.lnk");
    EXPECT_TRUE(remove_velorin_v1_installation());
    EXPECT_FALSE(fs::exists(paths.startup_lnk_programdata));
    EXPECT_FALSE(fs::exists(paths.user_startup_dir / "Velorin.lnk"));
    EXPECT_TRUE(fs::exists(paths.user_startup_dir / "Velorin2.lnk"));
    EXPECT_TRUE(log.has("Raccourci supprimé : " + paths.startup_lnk_programdata.string()));
    EXPECT_TRUE(log.has("Dossier V1 déjà absent : " + paths.install_dir.string()));
}

}  // namespace

TEST_F(RemovalTest, ForcedRemovalNeverGoesThroughALinkedParentFolder) {
    // "_Install" swapped for a link to the user's own files, which hold a "Velorin" folder.
    const fs::path own = tmp / "home" / "documents";
    touch(own / "Velorin" / "lettre.txt", "keep");
    fs::create_directory_symlink(own, tmp / "_Install");
    // Followed through the link, the configured path would lead to the user's own "Velorin"
    // folder; the removal must stop at the link and log it.
    force_remove_v1_install_folder();
    EXPECT_TRUE(fs::exists(own / "Velorin" / "lettre.txt"));
    EXPECT_TRUE(log.has("[WARNING] rmtree V1 incomplet : lien sur le chemin : ")) << log.text();

    // The legacy folder itself as a link: the link goes, its target stays.
    fs::remove(tmp / "_Install");
    fs::create_directories(tmp / "_Install");
    fs::create_directory_symlink(own, paths.install_dir);
    force_remove_v1_install_folder();
    // symlink_status looks at the entry itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths.install_dir)));
    EXPECT_TRUE(fs::exists(own / "Velorin" / "lettre.txt"));
}

TEST_F(RemovalTest, RegisteredUninstallerIsTheOneRunAndOutlivesTheProgram) {
    const fs::path registered = tmp / "Programmes" / "unins000.exe";
    // The registered program lies outside the legacy folder, while another Uninstall.exe sits
    // inside it. Only the one named by the uninstall list may be launched.
    touch(registered);
    touch(paths.install_dir / "Uninstall.exe", "planted");
    entries = {{"Velorin", "", "\"" + registered.string() + "\""}};
    fake_windows([&](const Call&) {
        fs::remove(registered);  // it removes itself: one attempt
        return exited(0);
    });
    EXPECT_TRUE(uninstall_or_cleanup_v1());
    const auto runs = calls_to(registered.string());
    ASSERT_EQ(runs.size(), 1u) << log.text();
    // The uninstaller must be able to finish after this process has ended.
    EXPECT_FALSE(runs[0].options.end_with_caller);
    EXPECT_EQ(runs[0].working_dir, registered.parent_path().string());
    EXPECT_TRUE(calls_to((paths.install_dir / "Uninstall.exe").string()).empty());

    // A program the uninstall list does not name is never run, nor one whose entry only
    // resembles the legacy product's.
    for (const auto& list : {std::vector<UninstallEntry>{},
                             std::vector<UninstallEntry>{
                                 {"Outil Velorin Cloud", "",
                                  "\"" + (paths.install_dir / "Uninstall.exe").string() + "\""}}}) {
        // Replaces what the uninstall lambda returns. In the second list the display name merely
        // contains the product's name, although its command does point at the legacy uninstaller.
        entries = list;
        calls.clear();
        EXPECT_FALSE(uninstall_or_cleanup_v1());
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_TRUE(log.has("Désinstalleur non inscrit au registre, non lancé : ")) << log.text();
}

// The program and every folder on its way are held from the check until the process exists, and
// the check is made again before each attempt.
TEST_F(RemovalTest, UninstallerRunsFromTheHandlesThatWereChecked) {
    touch(paths.install_dir / "Uninstall.exe");
    register_uninstaller();
    int attempt = 0;
    // The permission change comes during the first run, after that attempt's check has passed, so
    // only a new check can notice it. The timeout would otherwise lead to more attempts, up to
    // four.
    fake_windows([&](const Call&) {
        // After the first attempt, others may change the folder: no further attempt.
        if (++attempt == 1) ::chmod(paths.install_dir.c_str(), 0777);
        RunResult r;
        r.status = RunResult::Status::TimedOut;
        return r;
    });
    // True because an uninstaller was launched, even though it timed out; with nothing launched,
    // the result is false.
    EXPECT_TRUE(uninstall_or_cleanup_v1());
    const auto runs = calls_to((paths.install_dir / "Uninstall.exe").string());
    ASSERT_EQ(runs.size(), 1u) << "held descriptors lead to the checked file";
    EXPECT_TRUE(log.has("[WARNING] Désinstalleur non lancé (emplacement non fiable) : "))
        << log.text();
    EXPECT_TRUE(log.has("modifiable par tous les utilisateurs")) << log.text();
}

// A legacy folder that every user may modify (the default at the root of C:): nothing in it is
// run, the product is stopped and no longer starts, and its folder stays whole so that the
// uninstall entry still works; the removal says what is left.
TEST_F(RemovalTest, UninstallerOthersMayChangeIsNotRunAndTheRemovalIsIncomplete) {
    touch(paths.install_dir / "Uninstall.exe");
    touch(paths.install_dir / "Velorin.exe");
    touch(paths.startup_lnk_programdata);
    ::chmod(paths.install_dir.c_str(), 0777);
    // The entry is valid and, below, every launch reports success, so the folder's permissions are
    // the only reason for the uninstaller not to run.
    register_uninstaller();
    fake_windows([](const Call&) { return exited(0); });
    EXPECT_FALSE(remove_velorin_v1_installation());
    EXPECT_TRUE(calls_to((paths.install_dir / "Uninstall.exe").string()).empty());
    EXPECT_EQ(calls_to("powershell").size(), 2u) << "process stops still run";
    EXPECT_TRUE(fs::exists(paths.install_dir / "Uninstall.exe"));
    EXPECT_TRUE(fs::exists(paths.install_dir / "Velorin.exe"));
    EXPECT_FALSE(fs::exists(paths.startup_lnk_programdata));
    EXPECT_TRUE(
        log.has("[WARNING] Velorin 1 : l'entrée de désinstallation 'Velorin 1.6' reste inscrite"))
        << log.text();
}
