// labels: threads
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "migration/legacy_detection.h"
#include "migration/migration_log.h"
#include "support/migration_log_tail.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace migration;
using Json = nlohmann::ordered_json;

using test::LogTail;

// Points the shared legacy locations into a private temporary directory, so that detection and
// reading run on files the test creates. A test lays out files under the paths set here, or
// changes `paths` and calls apply() again. The `log` member lives as long as the fixture; tests
// that check the log case by case open a LogTail per case instead, so a line from an earlier case
// cannot satisfy a later one.
class LegacyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        paths.install_dir = tmp / "_Install" / "Velorin";
        // The order is the search order, and the tests rely on it by index: 0 is the install
        // folder, 1 AppData, 2 ProgramData.
        paths.config_candidates = {paths.install_dir / "config.ini",
                                   tmp / "AppData" / "Velorin" / "config.ini",
                                   tmp / "ProgramData" / "Velorin" / "config.ini"};
        paths.exe_candidates = {paths.install_dir / "Velorin.exe",
                                paths.install_dir / "Velorin1.exe"};
        paths.startup_lnk_programdata = tmp / "StartUp" / "Velorin.lnk";
        // Reads the flag when called, so a test can flip registry_says_v1 without another apply().
        paths.registry_hint = [this] { return registry_says_v1; };
        apply();
    }
    // The hint captures `this`, so the shared paths must let go of it before the fixture is
    // destroyed; the reset also keeps these paths out of later tests.
    void TearDown() override { reset_legacy_paths(); }
    void apply() { set_legacy_paths(paths); }
    void touch(const fs::path& p, const std::string& content = "x") {
        fs::create_directories(p.parent_path());
        test::write_file(p, content);
    }
    V1ReadResult read_with(const std::string& content) {
        touch(paths.config_candidates[0], content);
        return read_v1_config(std::nullopt);
    }
    // The code read, nullopt on failure.
    static std::optional<std::string> code_of(const V1ReadResult& r) {
        return r ? std::optional(*r) : std::nullopt;
    }
    // The reason of a failure, nullopt when a code was read.
    static std::optional<std::string> reason_of(const V1ReadResult& r) {
        return r ? std::nullopt : std::optional(r.error().text);
    }

    test::TempDir tmp;
    LegacyPaths paths;
    bool registry_says_v1 = false;
    LogTail log;
};

// The expected scores fix the weights: folder 3, uninstaller 1, exe 2, config.ini 3, shortcut 2,
// uninstall entry 1, together 12. Without a config.ini, 4 is enough and 3 is not, so folder plus
// uninstall entry is detected but shortcut plus uninstall entry is not. A config.ini decides by
// itself, even at 3 points, and has its own log wording.
TEST_F(LegacyTest, DetectionWeighsTheClues) {
    struct Case {
        const char* name;
        bool folder, uninstaller, exe, appdata_config, shortcut, registry;
        bool detected;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"nothing", false, false, false, false, false, false, false,
         "Pas de V1 détectée (score=0)"},
        {"folder alone", true, false, false, false, false, false, false,
         "Pas de V1 détectée (score=3)"},
        {"folder and uninstaller", true, true, false, false, false, false, true,
         "Détection V1 positive (score=4)"},
        {"folder and exe", true, false, true, false, false, false, true,
         "Détection V1 positive (score=5)"},
        {"folder and uninstall entry", true, false, false, false, false, true, true,
         "Détection V1 positive (score=4)"},
        {"appdata config alone", false, false, false, true, false, false, true,
         "Détection V1 (config.ini présent, score=3)"},
        {"shortcut and uninstall entry", false, false, false, false, true, true, false,
         "Pas de V1 détectée (score=3)"},
        {"uninstall entry alone", false, false, false, false, false, true, false,
         "Pas de V1 détectée (score=1)"},
        {"everything", true, true, true, true, true, true, true,
         "Détection V1 (config.ini présent, score=12)"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty tree, or the files of the previous one would add to its
        // score.
        fs::remove_all(tmp.path());
        fs::create_directories(tmp.path());
        if (c.folder) fs::create_directories(paths.install_dir);
        if (c.uninstaller) touch(paths.install_dir / "Uninstall.exe");
        if (c.exe) touch(paths.exe_candidates[0]);
        if (c.appdata_config) touch(paths.config_candidates[1]);
        if (c.shortcut) touch(paths.startup_lnk_programdata);
        registry_says_v1 = c.registry;
        LogTail tail;
        const auto info = detect_v1_installation();
        EXPECT_EQ(info.has_value(), c.detected) << c.name;
        EXPECT_TRUE(tail.has(c.line)) << c.name << "\n" << tail.text();
        if (info) {
            EXPECT_EQ(info->install_dir, paths.install_dir);
        }
    }
}

TEST_F(LegacyTest, DetectionRecordsTheFirstFilesFound) {
    // The second exe candidate is taken because the first is missing. Of the configs, ProgramData
    // is written before AppData, yet AppData wins: candidate order decides, not age.
    touch(paths.exe_candidates[1]);
    touch(paths.config_candidates[2]);
    touch(paths.config_candidates[1]);
    const auto info = detect_v1_installation();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->config_path, paths.config_candidates[1]);
    EXPECT_EQ(info->exe_path, paths.exe_candidates[1]);
    EXPECT_TRUE(log.has("config.ini V1 : " + paths.config_candidates[1].string()));
    EXPECT_TRUE(log.has("Exécutable V1 : " + paths.exe_candidates[1].string()));
    EXPECT_TRUE(log.has("Dossier V1 présent : " + paths.install_dir.string()));
}

TEST(LegacyDetection, NothingIsFoundWithoutLegacyLocations) {
    reset_legacy_paths();
    // Outside Windows the fixed legacy locations do not exist.
    EXPECT_FALSE(detect_v1_installation());
    EXPECT_FALSE(v1_still_installed());
    EXPECT_FALSE(v1_registry_uninstall_hint());
}

TEST(LegacyDetection, UninstallEntriesThatNameTheLegacyProduct) {
    struct Case {
        std::optional<std::string> name;
        std::string location;
        bool expected;
    };
    // Either clue is enough: a display name carrying the product name, whatever its case, or the
    // legacy folder as location, with either kind of slash and with or without a trailing one.
    // This is looser than is_v1_uninstall_entry, which refuses "Velorin2".
    const std::vector<Case> cases = {
        {"Velorin2", "", true},  // the new program's own entry counts too
        {"VELORIN version 1.4", "", true},
        {std::nullopt, "C:/_Install/Velorin", true},
        {"Autre", "C:\\_Install\\Velorin\\", true},
        {std::nullopt, "c:\\_install\\velorin", false},  // the location test respects case
        {"Autre", "D:\\Programmes", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uninstall_entry_names_v1(c.name, c.location), c.expected)
            << c.name.value_or("(none)") << " @ " << c.location;
    }
}

TEST(LegacyDetection, KeyNormalisation) {
    // Keys are lower-cased and lose blanks, underscores and hyphens. An accented letter is
    // dropped, not replaced, so "Numéro Client" becomes "numroclient", and code that matches
    // normalised keys has to expect that spelling.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"Numéro Client", "numroclient"},
        {"Client_Code", "clientcode"},
        {"NUM-CLIENT 2", "numclient2"},
        {std::nullopt, ""},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(ini_key_normal(key), expected);
}

TEST_F(LegacyTest, ReadsTheClientCodeFromTheIni) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> code;
        std::optional<std::string> message;
    };
    const std::string twenty(20, '7');
    // Blanks are removed and letters upper-cased, and a code may have 20 characters but not 21.
    // The semicolon in "C123 ; old" is part of the value and makes it invalid. A code that stands
    // just in a comment line still counts, because the raw text is searched as well. The UTF-16
    // text needs its explicit length of 24, as it is full of NUL bytes, and its literal is split
    // before the 5 because \05 would be one octal escape.
    const std::vector<Case> cases = {
        {"spaces removed and upper-cased", "[Settings]\nCodeClient = c 123\n", "C123", {}},
        {"mail key is not the code",
         "[S]\nClientEmail = x\n",
         {},
         "Code client introuvable dans config.ini."},
        {"commented value passed over", "[S]\nCode = #none\nNumClient = 77\n", "77", {}},
        {"code in a comment line", "[S]\n; code client = C555\nother = 1\n", "C555", {}},
        {"no inline comments",
         "[S]\ncode = C123 ; old\n",
         {},
         "Format du code client invalide dans config.ini."},
        {"twenty characters", "[S]\ncode = " + twenty + "\n", twenty, {}},
        {"twenty-one characters",
         "[S]\ncode = " + twenty + "1\n",
         {},
         "Format du code client invalide dans config.ini."},
        {"placeholder", "[S]\nclient = C\n", "C", {}},
        {"defaults come first", "[S]\ncode = S1\n[DEFAULT]\nclient = D1\n", "D1", {}},
        {"key before any section", "code = C1\n", {}, "Fichier config.ini illisible."},
        {"byte-order mark skipped", "\xEF\xBB\xBF[S]\ncode = C9\n", "C9", {}},
        {"ANSI accented key", "[Param\xE8tres]\nNum\xE9ro Client = C77\n", "C77", {}},
        // The raw text pass walks the text once: long blank runs and many near matches are
        // harmless (a backtracking matcher overflowed its stack on these).
        {"code after a megabyte of blanks",
         "[S]\nnote = 1\n; code client" + std::string(1 << 20, ' ') + "=  C42\n",
         "C42",
         {}},
        {"many near matches",
         [] {
             // Puts about 1.3 MB of near matches, 100,000 times 13 characters, in one comment
             // line. Just the last key has a delimiter after it, so the search must get past the
             // others to reach N9. The size stays below the 5 MB that the next case expects to be
             // refused.
             std::string s = "[S]\nnote = 1\n;";
             for (int i = 0; i < 100000; ++i) s += " client code ";
             return s + " numero  client: N9 \n";
         }(),
         "N9",
         {}},
        {"larger than any config.ini",
         "[S]\ncode = C1\n;" + std::string(5 << 20, 'x') + "\n",
         {},
         "Fichier config.ini illisible."},
        {"UTF-16 with its mark",
         std::string("\xFF\xFE[\0S\0]\0\n\0c\0o\0d\0e\0=\0C\0"
                     "5\0",
                     24),
         "C5",
         {}},
    };
    for (const auto& c : cases) {
        const V1ReadResult read = read_with(c.content);
        EXPECT_EQ(code_of(read), c.code) << c.name;
        EXPECT_EQ(reason_of(read), c.message) << c.name;
    }
}

TEST_F(LegacyTest, CandidateOrderAndStopRules) {
    EXPECT_EQ(reason_of(read_v1_config(std::nullopt)), "Code client introuvable dans config.ini.");

    // A file without a code: the next candidate is tried.
    touch(paths.config_candidates[0], "[S]\nautre = 1\n");
    touch(paths.config_candidates[2], "[S]\ncode = P2\n");
    EXPECT_EQ(code_of(read_v1_config(std::nullopt)), "P2");
    EXPECT_TRUE(
        log.has("Code client V1 lu depuis " + paths.config_candidates[2].string() + " : 'P2'"));

    // An unreadable file stops the search.
    touch(paths.config_candidates[0], "broken\n");
    // P2 is still in place in the third candidate, so the error shows that reading stopped at the
    // broken file instead of moving on.
    const V1ReadResult unreadable = read_v1_config(std::nullopt);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ErrorKind::Invalid);
    EXPECT_EQ(unreadable.error().text, "Fichier config.ini illisible.");

    // The record's own file comes first.
    V1InstallInfo info{paths.install_dir, tmp / "elsewhere.ini", std::nullopt};
    touch(tmp / "elsewhere.ini", "[S]\nclient = E1\n");
    // The first candidate is still broken here; E1 can come back because the record's file is read
    // before it.
    EXPECT_EQ(code_of(read_v1_config(info)), "E1");

    EXPECT_EQ(reason_of(parse_ini_client(tmp / "missing.ini")), "Fichier config.ini introuvable.");
}

TEST_F(LegacyTest, ReadingWithATimeLimit) {
    touch(paths.config_candidates[0], "[S]\ncode = T1\n");
    EXPECT_EQ(code_of(read_v1_config_with_timeout(std::nullopt)), "T1");

    // Sleeps well past the 1 second limit. It captures nothing, so a call still running when the
    // test ends touches no part of the fixture.
    const auto slow = [](const std::optional<V1InstallInfo>&) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return V1ReadResult(std::string("LATE"));
    };
    const V1ReadResult r = read_v1_config_with_timeout(std::nullopt, 1.0, slow);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.unreachable());
    EXPECT_EQ(r.error().text, "Délai dépassé lors de la lecture de l'ancienne configuration.");
    EXPECT_TRUE(log.has("[WARNING] Lecture config V1 : délai dépassé (1s)"));

    // The return type is spelled out because a body that just throws would be deduced as void.
    const auto throws = [](const std::optional<V1InstallInfo>&) -> V1ReadResult {
        throw std::runtime_error("boom");
    };
    // Ended without a result: no code, and no reason of its own.
    EXPECT_EQ(reason_of(read_v1_config_with_timeout(std::nullopt, 5, throws)), "");
}

TEST_F(LegacyTest, StillInstalled) {
    EXPECT_FALSE(v1_still_installed());
    fs::create_directories(paths.install_dir);
    // The folder alone is enough here, even empty, whereas detect_v1_installation wants more than
    // its 3 points.
    EXPECT_TRUE(v1_still_installed());
    EXPECT_TRUE(v1_still_installed(fs::path(paths.install_dir.string() + "//")));
    EXPECT_FALSE(v1_still_installed(tmp / "other"));
}

TEST(LegacyDetection, ResolvesTheMarivaneDistributor) {
    // Entries that are no records are skipped and the first match in list order wins:
    // "marivane-nord" is taken before "mari_vane", and in the next list a matching name beats the
    // later exact slug.
    const Json list = Json::parse(R"([
        "not a record", {"slug": "alpha", "name": "Alpha"},
        {"slug": "marivane-nord", "name": "Nord"}, {"slug": "mari_vane"}])");
    EXPECT_EQ((*resolve_marivane_distributor(list))["slug"], "marivane-nord");

    const Json by_name = Json::parse(R"([{"slug": "mv", "name": " Mari Vane "},
                                          {"slug": "marivane"}])");
    EXPECT_EQ((*resolve_marivane_distributor(by_name))["slug"], "mv");

    // Matching ignores case, outer blanks and the underscore, but the record comes back as it was
    // given.
    EXPECT_EQ((*resolve_marivane_distributor(Json::parse(R"([{"slug": " MARI_VANE "}])")))["slug"],
              " MARI_VANE ");
    EXPECT_FALSE(resolve_marivane_distributor(Json::parse(R"([{"slug": "alpha"}])")));
    EXPECT_FALSE(resolve_marivane_distributor(Json::object()));
}

}  // namespace

// On a default workstation every user may modify the legacy folder: its files are still looked
// at and read. Files that another account owns, or a second name of, are looked at only; a link
// on the way hides them altogether.
TEST_F(LegacyTest, LegacyFilesAreReadUnlessAnotherAccountMayHavePlantedThem) {
    // `spoil` changes a healthy installation in one respect. `config_found` is what detection must
    // still see, `code` what the reader may return, and a null `log` means that no message is
    // checked.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        bool needs_root;
        bool config_found;
        std::optional<std::string> code;
        const char* log;
    };
    const fs::path config = paths.config_candidates[0];
    const std::vector<Case> cases = {
        {"config writable by everyone", [&] { ::chmod(config.c_str(), 0666); }, false, true, "C777",
         nullptr},
        {"folder writable by everyone", [&] { ::chmod(paths.install_dir.c_str(), 0777); }, false,
         true, "C777", nullptr},
        {"config owned by another user",
         [&] { ASSERT_EQ(::chown(config.c_str(), 65534, 65534), 0); }, true, true, std::nullopt,
         "propriétaire non approuvé (uid 65534)"},
        {"folder owned by another user",
         [&] { ASSERT_EQ(::chown(paths.install_dir.c_str(), 65534, 65534), 0); }, true, true,
         std::nullopt, "propriétaire non approuvé (uid 65534)"},
        {"config with a second name", [&] { fs::create_hard_link(config, tmp / "alias.ini"); },
         false, true, std::nullopt, "plusieurs liens physiques (2)"},
        {"folder reached through a link",
         [&] {
             // The files stay reachable under their old path, so just the link on the way can
             // explain why they are no longer found.
             fs::rename(tmp / "_Install", tmp / "real");
             fs::create_directory_symlink(tmp / "real", tmp / "_Install");
         },
         false, false, std::nullopt, "lien ou jonction sur le chemin"},
    };
    for (const auto& c : cases) {
        // Rebuilding the tree undoes the modes, owners and links left by the previous case.
        fs::remove_all(tmp.path());
        fs::create_directories(tmp.path());
        touch(config, "[client]\ncode = C777\n");
        touch(paths.install_dir / "Uninstall.exe");
        // Changing an owner needs root. The case is passed over with a note instead of GTEST_SKIP,
        // which would end the whole test and drop the later cases.
        if (c.needs_root && ::geteuid() != 0) {
            std::cout << "[ SKIPPED ] " << c.name << ": only the administrator can give a file away"
                      << std::endl;
            continue;
        }
        c.spoil();
        LogTail tail;
        const auto info = detect_v1_installation();
        EXPECT_EQ(info && info->config_path, c.config_found) << c.name;
        EXPECT_EQ(code_of(read_v1_config(std::nullopt)), c.code) << c.name;
        // Found but not readable: the values of this installation are not trusted.
        EXPECT_EQ(info && info->untrusted_values, c.config_found && !c.code) << c.name;
        if (c.log) {
            EXPECT_TRUE(tail.has(c.log)) << c.name << "\n" << tail.text();
        }
    }
}

TEST_F(LegacyTest, RegisteredUninstallerCommandGivesItsProgram) {
    // A quoted path ends at its closing quote, so blanks inside it survive; for an unquoted one
    // the arguments after the program are dropped. A blank command, empty quotes and a missing
    // closing quote give no program.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"\"C:\\_Install\\Velorin\\unins000.exe\"", "C:\\_Install\\Velorin\\unins000.exe"},
        {"\"C:\\Program Files\\Velorin\\unins000.exe\" /SILENT",
         "C:\\Program Files\\Velorin\\unins000.exe"},
        {"C:\\_Install\\Velorin\\Uninstall.exe /x", "C:\\_Install\\Velorin\\Uninstall.exe"},
        {"  ", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"C:\\sans fin", std::nullopt},
    };
    for (const auto& [command, program] : cases)
        EXPECT_EQ(program_of_command(command), program) << command;
    // The first entry belongs to Velorin2 and must be passed over, so the result is /x/u.exe, with
    // its /S removed.
    paths.uninstall_entries = [] {
        return std::vector<UninstallEntry>{{"Velorin2 2.1.8", "", "\"/y/unins000.exe\""},
                                           {"Velorin 1.6", "", "\"/x/u.exe\" /S"}};
    };
    apply();
    EXPECT_EQ(v1_registered_uninstaller(), fs::path("/x/u.exe"));
    EXPECT_TRUE(v1_uninstall_entry().has_value());
}

// Only the legacy product's own entry names its uninstaller: its exact folder or its exact name.
TEST_F(LegacyTest, UninstallEntriesOfTheLegacyProductAreMatchedExactly) {
    const std::string dir = paths.install_dir.string();
    struct Case {
        UninstallEntry entry;
        bool legacy;
    };
    // A location decides when there is one: the legacy folder matches even under a foreign name,
    // with a trailing slash allowed, while the neighbour "Velorin2" does not, even when written as
    // "/../Velorin2" under the right name. Without a location the name must be the product name
    // alone or followed by a version, in whatever case; other words before or after it rule the
    // entry out.
    const std::vector<Case> cases = {
        {{"Outil de support", dir + "/", ""}, true},
        {{"Outil de support", "C:\\autre", ""}, false},
        {{"Velorin", "", ""}, true},
        {{"VELORIN version 1.6.2", "", ""}, true},
        {{"Velorin 1.4", "", ""}, true},
        {{"Velorin2", "", ""}, false},
        {{"Velorin Cloud Agent", "", ""}, false},
        {{"Mon Velorin", "", ""}, false},
        {{"Outil", dir + "2", ""}, false},
        {{"Velorin", dir + "/../Velorin2", ""}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_v1_uninstall_entry(c.entry, paths.install_dir), c.legacy)
            << c.entry.display_name << " @ " << c.entry.install_location;
    }
}
