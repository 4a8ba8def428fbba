// labels: threads
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "migration/migration_log.h"
#include "migration/server_share.h"
#include "platform/thread_name.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace migration;

// The log is set up once per process: every test shares this folder.
const fs::path& log_dir() {
    // The folder object is created with new and never deleted, so its destructor does not run and
    // the log file keeps a valid path until the process ends. The static initialiser runs once, at
    // the first call, whichever test makes it.
    static test::TempDir* dir = [] {
        auto* d = new test::TempDir();
        setup_migration_logging(d->path() / "first");
        setup_migration_logging(d->path() / "second");  // later calls only create the folder
        return d;
    }();
    static const fs::path path = dir->path();
    return path;
}

// Reads the file afresh on each call. The log grows through the whole process, so a search may
// also meet records of earlier tests; a test that needs only its own records notes the size first
// and searches after it.
std::string log_text() {
    return test::read_file(log_dir() / "first" / "migration.log");
}

// The search restarts one character after each match, so overlapping matches count too: "aa" in
// "aaa" gives 2.
int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + 1))
        ++n;
    return n;
}

// Points the process-wide site paths into a temporary folder. GoogleTest builds a new fixture
// object for each test, so files written under tmp by one test are not there for the next.
class ServerShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Logging has to be set up before the code under test writes a record, or log_text would
        // have no file to search when such a test runs first.
        log_dir();
        SitePaths paths;
        paths.trevani_ini = tmp / "TREVANI" / "trevani.ini";
        paths.local_install_dir = tmp / "_install" / "Velorin2";
        // The lambda keeps its own copy of the root path, so it does not depend on the fixture's
        // members. It expects a string that begins with the two backslashes of a UNC path; substr
        // throws on one shorter than two characters.
        paths.share_dir = [root = tmp.path()](const std::string& share_root) {
            // "\\SRV01\_install" -> <tmp>/shares/SRV01/_install
            std::string rest = share_root.substr(2);
            // On Linux a backslash is an ordinary character in a file name. Without this step
            // "SRV01\_install" would be one folder name instead of two levels.
            std::replace(rest.begin(), rest.end(), '\\', '/');
            return root / "shares" / rest;
        };
        set_site_paths(paths);
    }
    // The paths and the replaced folder test belong to the process, not to the fixture, so they
    // would leak into the next test if they stayed set.
    void TearDown() override {
        reset_site_paths();
        set_dir_test_for_tests(nullptr);
    }
    test::TempDir tmp;
};

TEST(MigrationLog, SetUpTwiceWritesEachRecordOnceInTheFirstFolder) {
    log_dir();
    migration_log("unique-record-7f3a");
    // The count would be 2 if the second set-up had added another output to the log. The odd token
    // matters because the file is shared with the other tests.
    EXPECT_EQ(count_of(log_text(), "unique-record-7f3a"), 1);
    EXPECT_TRUE(fs::is_directory(log_dir() / "second"));
    EXPECT_FALSE(fs::exists(log_dir() / "second" / "migration.log"));
    EXPECT_EQ(migration_log_path(), log_dir() / "first" / "migration.log");
}

TEST(MigrationLog, LineFormatAndLevels) {
    log_dir();
    migration_log("niveau debug é", logging::Level::Debug);
    migration_log("niveau info");
    migration_log("niveau warning", logging::Level::Warning);
    const std::string text = log_text();
    // The stamp ends with a comma, three digits of milliseconds and a space. The patterns below
    // then want the level and the message followed at once by the line end, so anything appended
    // to a record would fail the match.
    const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )";
    EXPECT_TRUE(std::regex_search(text, std::regex(stamp + R"(\[DEBUG\] niveau debug é\n)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(stamp + R"(\[INFO\] niveau info\n)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(stamp + R"(\[WARNING\] niveau warning\n)")));
}

// Four threads write 50 records each. The 200 "x" after each number make the lines long, so that
// two writes mixed together would break the pattern.
TEST(MigrationLog, ConcurrentWritersProduceWholeLines) {
    log_dir();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                migration_log("concurrent-" + std::to_string(t) + "-" + std::to_string(i) +
                              std::string(200, 'x'));
        });
    // The file is read after the joins, when each thread has made its last call.
    for (auto& th : threads) th.join();
    std::istringstream lines(log_text());
    std::string line;
    int seen = 0;
    // The two leading non-space fields are the date and the time. One digit is enough for the
    // thread, 0 to 3, while the record number runs from 0 to 49. The exact count of "x" catches a
    // line that was cut or joined to another.
    const std::regex whole(R"(^\S+ \S+ \[INFO\] concurrent-\d-\d+x{200}$)");
    while (std::getline(lines, line))
        if (line.find("concurrent-") != std::string::npos) {
            ++seen;
            EXPECT_TRUE(std::regex_match(line, whole)) << line;
        }
    // 4 × 50 = 200: a lost record lowers the count even if the remaining lines are whole.
    EXPECT_EQ(seen, 200);
}

// The migration log keeps a client number whole, as its format says; the general log, which a
// technician collects from any workstation, shows only its end. Both files are the user's alone.
TEST(MigrationLog, AClientNumberIsWholeInTheMigrationLogAndMaskedInTheGeneralLog) {
    log_dir();
    // The capture must exist before the call below, since it is what the general log's text is
    // read from.
    test::LogCapture general;
    migration_log_with_client("Code client V1 lu depuis C:\\config.ini : '", "C7654321", "'");
    EXPECT_NE(log_text().find("[INFO] Code client V1 lu depuis C:\\config.ini : 'C7654321'\n"),
              std::string::npos);
    // The number has eight characters: the first five become stars and "321" stays.
    EXPECT_TRUE(general.has("[Migration] Code client V1 lu depuis C:\\config.ini : '*****321'"))
        << general.text();
    EXPECT_FALSE(general.has("C7654321"));
    struct stat st {};
    ASSERT_EQ(::stat((log_dir() / "first" / "migration.log").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky, so one of those would fail the test too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The name is the second non-empty field after the key, not the last one: "POSTE3,SRV01,X" gives
// SRV01, and "A,,B" gives B because the empty field is skipped. A single field names no server.
// Letter case and outer spaces do not matter, but a space before the equals sign stops the key
// from matching.
TEST(TrevaniLine, ServerNameRule) {
    struct Case {
        const char* line;
        std::optional<std::string> name;
    } cases[] = {
        {"OrdinateurServeur=POSTE3,SRV01,X", "SRV01"},
        {"ordinateurserveur=A,B", "B"},
        {"  ORDINATEURSERVEUR=A, B  ", "B"},
        {"OrdinateurServeur=SRV01", std::nullopt},
        {"OrdinateurServeur=A,,B", "B"},
        {"OrdinateurServeur = A,B", std::nullopt},
        {"AutreCle=A,B", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_server_name_from_trevani_line(c.line), c.name) << c.line;
        // The function for a whole text must agree with the one for a line when the text has just
        // one line.
        EXPECT_EQ(extract_server_name(c.line), c.name) << c.line;
    }
}

TEST_F(ServerShareTest, TrevaniIniFirstNamingLineWins) {
    const fs::path ini = site_paths().trevani_ini;
    // The text starts with a UTF-8 byte order mark, ends its lines with CR LF and holds bytes that
    // are not valid UTF-8. None of these may hide the first line or leave a carriage return on the
    // name.
    test::write_file(ini,
                     "\xEF\xBB\xBFOrdinateurServeur=P1,SRV01\r\n[Autre]\r\nCle=\xE9t\xE9\r\n"
                     "OrdinateurServeur=P2,SRV02\r\n");
    auto host = read_trevani_ini();
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->server_name, "SRV01");
    EXPECT_EQ(host->ini_path, ini);
    EXPECT_NE(log_text().find("[INFO] Serveur Trevani détecté : SRV01"), std::string::npos);
}

TEST_F(ServerShareTest, TrevaniIniAbsentOrWithoutNameGivesNothing) {
    EXPECT_FALSE(read_trevani_ini().has_value());
    EXPECT_NE(log_text().find("[DEBUG] trevani.ini absent : " + site_paths().trevani_ini.string()),
              std::string::npos);
    // One field alone names no server, and the undecodable second line must not turn the reading
    // into an exception.
    test::write_file(site_paths().trevani_ini, "OrdinateurServeur=SEUL\n\xff\xfe\n");
    EXPECT_FALSE(read_trevani_ini().has_value());
}

TEST_F(ServerShareTest, TrevaniServerNameWithPathSeparatorIsRefused) {
    // The second field is "SRV01\C$\Windows". Put into a share root as it stands, it would lead to
    // another folder of the server than _install.
    test::write_file(site_paths().trevani_ini, "OrdinateurServeur=P1,SRV01\\C$\\Windows\n");
    EXPECT_FALSE(read_trevani_ini().has_value());
}

TEST(ServerShareRoot, UncRootOfServer) {
    EXPECT_EQ(server_share_root("SRV01"), "\\\\SRV01\\_install");
}

TEST_F(ServerShareTest, ReadServerConfigurationCases) {
    struct Case {
        const char* content;
        // Absent slug and client mean that the row expects a failure, and message is then its
        // text. A row with a slug must also give a client, because the loop reads both.
        std::optional<std::string> slug, client, message;
    } cases[] = {
        {"[Velorin]\ndistributor_slug = Acme\nclient_number = c123\n", "acme", "C123",
         std::nullopt},
        {"[DEFAULT]\ndistributor = acme\nclient_code = 77\n", "acme", "77", std::nullopt},
        {"[velorin]\ndistributor_slug = acme\nclient_number = C1\n", std::nullopt, std::nullopt,
         "Distributeur absent dans la configuration serveur."},
        {"[Velorin]\nslug = MARIVANE\nclient_code = c 12 345\n", "marivane", "C12345",
         std::nullopt},
        {"[Velorin]\nDISTRIBUTOR_SLUG = acme\nCLIENT_NUMBER = c9\n", "acme", "C9", std::nullopt},
        {"[Velorin]\ndistributor_slug =\ndistributor = acme\nclient_number = C1\n", "acme", "C1",
         std::nullopt},
        {"[Velorin]\ndistributor_slug = acme\n", std::nullopt, std::nullopt,
         "Code client absent ou invalide sur le serveur."},
        {"[Velorin]\ndistributor_slug = acme\nclient_number = C-12\n", std::nullopt, std::nullopt,
         "Code client absent ou invalide sur le serveur."},
        {"[Velorin]\ndistributor_slug = acme\nclient_number = ABCDEFGHIJ0123456789K\n",
         std::nullopt, std::nullopt, "Code client absent ou invalide sur le serveur."},
        {"[Velorin]\ndistributor_slug = acme\nclient_number = C1\n[Velorin]\nx = 1\n", std::nullopt,
         std::nullopt, "Fichier de configuration serveur invalide."},
        {"[Velorin]\ndistributor_slug = acm\xe9\nclient_number = C1\n", std::nullopt, std::nullopt,
         "Fichier de configuration serveur invalide."},
        {"\xEF\xBB\xBF[Velorin]\ndistributor_slug = acme\nclient_number = C1\n", "acme", "C1",
         std::nullopt},
    };
    // Three keys can name the distributor and two the client. An empty value falls through to the
    // next key, and [DEFAULT] serves when [Velorin] is absent. Keys ignore case but section names
    // do not, so "[velorin]" counts as missing. Slugs come out in lower case, client numbers in
    // upper case without spaces: "c 12 345" gives C12345. A hyphen or 21 characters make a client
    // number invalid; a repeated section or a byte that is not UTF-8 makes the file invalid.
    const fs::path root = tmp / "share";
    for (const auto& c : cases) {
        test::write_file(root / "Velorin2.ini", c.content);
        const Result<ServerConfiguration> record = read_server_configuration(root);
        // Success is mapped to an empty optional, so one comparison covers both outcomes: no
        // message expected, or exactly this one.
        EXPECT_EQ(record ? std::nullopt : std::optional(record.error().text), c.message)
            << c.content;
        EXPECT_EQ(record.ok(), c.slug.has_value()) << c.content;
        if (record && c.slug) {
            EXPECT_EQ(record->distributor_slug, *c.slug);
            EXPECT_EQ(record->client_number, *c.client);
        }
    }
    // The record shows the distributor as the file spells it, but the client number after its
    // clean-up.
    EXPECT_NE(log_text().find("[INFO] Config serveur : distributeur=MARIVANE, client=C12345"),
              std::string::npos);
}

// Every workstation of a site reads the one file on the share, which the first one's user wrote
// (or a file server owns): whoever owns it, it is read; a link on its path is not followed. The
// host software's local file keeps the owner rule.
TEST_F(ServerShareTest, TheShareFileOfAnotherAccountIsReadTheLocalHostFileIsNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give files away";
    const fs::path share = tmp / "shares" / "SRV01" / "_install";
    test::write_file(share / "Velorin2.ini",
                     "[Velorin]\ndistributor_slug = marivane-nord\nclient_number = C4242\n");
    // Folder and file both change hands, so the owner of neither may stop the reading.
    for (const fs::path& p : {share, share / "Velorin2.ini"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    const Result<ServerConfiguration> record = read_server_configuration(share);
    ASSERT_TRUE(record) << record.error_text();
    EXPECT_EQ(record->distributor_slug, "marivane-nord");
    EXPECT_EQ(record->client_number, "C4242");

    // A link in the way leads elsewhere: refused.
    const fs::path linked = tmp / "shares" / "SRV02";
    fs::create_directories(linked);
    // The link leads to the share that was just read with success, so the link itself is the one
    // reason left for a refusal.
    fs::create_directory_symlink(share, linked / "_install");
    EXPECT_FALSE(read_server_configuration(linked / "_install"));

    // The line does name a server, SRV01, so the empty answer below comes from the file's owner
    // and not from its content.
    test::write_file(site_paths().trevani_ini, "OrdinateurServeur=P1,SRV01\n");
    ASSERT_EQ(::chown(site_paths().trevani_ini.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(read_trevani_ini().has_value());
}

TEST_F(ServerShareTest, MissingShareFile) {
    const Result<ServerConfiguration> record = read_server_configuration(tmp / "nowhere");
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().text, "Fichier de configuration serveur introuvable.");
    EXPECT_NE(log_text().find("[INFO] Velorin2.ini introuvable sur " + (tmp / "nowhere").string()),
              std::string::npos);
}

TEST_F(ServerShareTest, WrittenFileHasExactBytesAndReadsBack) {
    const fs::path dir = tmp / "out" / "deep";
    // Neither "out" nor "deep" exists yet, so the call has to make both. The slug is trimmed and
    // lowered, the client number loses its inner space and tab, and the display name is trimmed at
    // its ends but keeps its capitals and accent.
    ASSERT_TRUE(write_velorin_ini(dir, "  Acme ", "c 12\t34", " Acme Réseaux "));
    EXPECT_EQ(test::read_file(dir / "Velorin2.ini"),
              "[Velorin]\r\ndistributor_slug = acme\r\nclient_number = C1234\r\n"
              "distributor_name = Acme Réseaux\r\n\r\n");
    const Result<ServerConfiguration> record = read_server_configuration(dir);
    ASSERT_TRUE(record) << record.error_text();
    EXPECT_EQ(record->client_number, "C1234");

    // A name made of spaces writes no distributor_name line. The new text is shorter than the old
    // one, so the exact comparison also shows that nothing of the first file is left behind.
    ASSERT_TRUE(write_velorin_ini(dir, "acme", "C1", "   "));
    EXPECT_EQ(test::read_file(dir / "Velorin2.ini"),
              "[Velorin]\r\ndistributor_slug = acme\r\nclient_number = C1\r\n\r\n");
}

TEST_F(ServerShareTest, WriteFailsWhenFolderCannotBeMade) {
    // A regular file as parent makes the folder impossible even for the administrator, which a
    // mere permission would not.
    test::write_file(tmp / "blocker", "a file, not a folder");
    EXPECT_FALSE(write_velorin_ini(tmp / "blocker" / "sub", "acme", "C1"));
    EXPECT_NE(log_text().find("[DEBUG] Création dossier impossible"), std::string::npos);
}

TEST_F(ServerShareTest, PublishingWritesLocalCopyAndShareCopy) {
    test::write_file(site_paths().trevani_ini, "OrdinateurServeur=P1,SRV01\n");
    // The share copy takes the whole route: the second field of trevani.ini gives SRV01, the share
    // root is built from it, and share_dir turns that into a folder under tmp.
    publish_server_bootstrap_ini("Acme", "12 34", "Acme");
    const std::string expected =
        "[Velorin]\r\ndistributor_slug = acme\r\nclient_number = 1234\r\ndistributor_name = "
        "Acme\r\n\r\n";
    EXPECT_EQ(test::read_file(site_paths().local_install_dir / "Velorin2.ini"), expected);
    EXPECT_EQ(test::read_file(tmp / "shares" / "SRV01" / "_install" / "Velorin2.ini"), expected);
}

// The local copy lives in a folder only this user, the system and the administrators may change.
TEST_F(ServerShareTest, LocalCopyFolderIsPrivateAndAnotherAccountsIsRefused) {
    const fs::path local = site_paths().local_install_dir;
    publish_server_bootstrap_ini("acme", "C1");
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give a folder away";
    // The folder made by the first publication belongs to this user, so it is replaced by one that
    // can be given to another account.
    fs::remove_all(local);
    fs::create_directories(local);
    ASSERT_EQ(::chown(local.c_str(), 65534, 65534), 0);
    // Earlier records are cut off by this length, so the warning found below must come from the
    // second publication.
    const std::string before = log_text();
    publish_server_bootstrap_ini("acme", "C1");
    EXPECT_FALSE(fs::exists(local / "Velorin2.ini"));
    EXPECT_NE(
        log_text().substr(before.size()).find("[WARNING] Copie locale Velorin2.ini non écrite"),
        std::string::npos);
}

TEST_F(ServerShareTest, PublishingWithoutHostIniWritesOnlyTheLocalCopy) {
    publish_server_bootstrap_ini("acme", "C1");
    EXPECT_TRUE(fs::exists(site_paths().local_install_dir / "Velorin2.ini"));
    // With no trevani.ini there is no server name, so not even the parent of the share folder may
    // appear.
    EXPECT_FALSE(fs::exists(tmp / "shares"));
}

TEST_F(ServerShareTest, PublishingInvalidDataWritesNothing) {
    // A server is named on purpose: the missing share copy then results from the refused data and
    // not from a missing host.
    test::write_file(site_paths().trevani_ini, "OrdinateurServeur=P1,SRV01\n");
    const std::string before = log_text();
    // A blank slug, a client number with a hyphen and an empty one are each refused before any
    // folder is made, and each leaves one record, hence the 3 below.
    publish_server_bootstrap_ini("  ", "C1");
    publish_server_bootstrap_ini("acme", "C-1");
    publish_server_bootstrap_ini("acme", "");
    EXPECT_FALSE(fs::exists(site_paths().local_install_dir));
    EXPECT_FALSE(fs::exists(tmp / "shares"));
    EXPECT_EQ(count_of(log_text().substr(before.size()),
                       "[DEBUG] Publication Velorin.ini ignorée : données invalides."),
              3);
}

TEST_F(ServerShareTest, PublishingSurvivesAnUnwritableShare) {
    test::write_file(site_paths().trevani_ini, "OrdinateurServeur=P1,SRV01\n");
    test::write_file(tmp / "shares", "a file where the share folder should be");
    // The share folder cannot be made under a regular file. The call has to return normally all
    // the same, with the local copy in place.
    publish_server_bootstrap_ini("acme", "C1");
    EXPECT_TRUE(fs::exists(site_paths().local_install_dir / "Velorin2.ini"));
}

TEST_F(ServerShareTest, FolderTestAnswers) {
    fs::create_directories(tmp / "folder");
    test::write_file(tmp / "file", "x");
    for (const auto& [name, is_folder] :
         {std::pair{"folder", true}, std::pair{"file", false}, std::pair{"missing", false}}) {
        // The result has two layers: whether an answer came in time, and the answer itself. A
        // plain file and a missing path are both a successful "no", not an error.
        const Result<bool> answer = is_dir_with_timeout(tmp / name, 2);
        ASSERT_TRUE(answer) << name << ": " << answer.error_text();
        EXPECT_EQ(*answer, is_folder) << name;
    }
}

TEST_F(ServerShareTest, FolderTestRunsOnNamedThreadAndReportsErrors) {
    std::string thread_name;
    // The exception is thrown on the probe's thread, where leaving it uncaught would end the
    // process. It has to reach the caller as a Failed result instead.
    set_dir_test_for_tests([&thread_name](const fs::path&) -> bool {
        thread_name = platform::current_thread_name();
        throw std::runtime_error("share gone");
    });
    const Result<bool> answer = is_dir_with_timeout(tmp.path(), 2);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Failed);
    EXPECT_EQ(thread_name, "ServerShareProb");  // Linux keeps 15 characters of the name
}

TEST_F(ServerShareTest, HangingFolderTestIsAbandonedAfterTheLimit) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    // The probe outlives the call that gave up on it and perhaps this test body too. The shared
    // pointer copied into the lambda keeps the mutex and the condition variable alive until the
    // probe has left them.
    auto gate = std::make_shared<Gate>();
    set_dir_test_for_tests([gate](const fs::path&) {
        std::unique_lock lock(gate->m);
        gate->cv.wait(lock, [&] { return gate->open; });
        return true;
    });
    const Result<bool> answer = is_dir_with_timeout(tmp.path(), 0.01);  // waits at least 0.5 s
    ASSERT_FALSE(answer);
    // Running out of time is Unreachable, distinct from the Failed of a test that threw.
    EXPECT_EQ(answer.error().kind, ErrorKind::Unreachable);
    {
        // The flag changes under the mutex, so the probe cannot check it, find it closed and then
        // miss the notification before it starts to wait.
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();  // the abandoned probe ends on its own
}

// A share that does not answer: its file is a pipe nobody reads, so opening it for writing
// waits forever. The publication gives up after the share test's limit and goes on.
TEST_F(ServerShareTest, HangingShareWriteIsAbandonedAfterTheLimit) {
    test::write_file(site_paths().trevani_ini, "OrdinateurServeur=P1,SRV01\n");
    const fs::path share = tmp / "shares" / "SRV01" / "_install";
    fs::create_directories(share);
    const fs::path pipe = share / "Velorin2.ini";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    set_share_write_timeout_for_tests(0.5);
    // The publication runs on its own thread so that a hang shows up as a failed wait. The future
    // of std::async blocks in its destructor until the task ends, so the function must not be left
    // while the writer is still stuck.
    auto done = std::async(std::launch::async, [] { publish_server_bootstrap_ini("acme", "C1"); });
    const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // TearDown does not touch this limit, so it is put back here, ahead of the first ASSERT that
    // could leave the test.
    set_share_write_timeout_for_tests(0);
    // Let the abandoned writer finish whatever happened above.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    // The pipe has its reader by now, which lets a writer stuck in open go on. Failing before that
    // point could leave the future's destructor waiting forever.
    ASSERT_TRUE(returned) << "the share write held the publication";
    EXPECT_TRUE(fs::exists(site_paths().local_install_dir / "Velorin2.ini"));
    EXPECT_NE(log_text().find("[WARNING] Écriture Velorin2.ini abandonnée sur le partage"),
              std::string::npos);
    if (reader >= 0) {
        char buf[256];
        // A read gives 0 while no writer has the pipe open and -1 while one has it open without
        // data, so both are tried again, for about one second in all. Closing the reader earlier
        // could make the late write fail with a broken pipe.
        for (int i = 0; i < 100 && ::read(reader, buf, sizeof buf) <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(reader);
    }
}

}  // namespace
