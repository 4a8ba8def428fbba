// labels: threads
// The diagnostic log: tagged lines, levels, the rotating file in the user's data folder, Qt's
// own messages, and whole lines from many threads.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/rotating_log_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Returns only lines closed by a newline: "ab\ncd" gives just "ab". An unfinished last line
// therefore shows up as a wrong count in the tests that use this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Writes to the file in `folder` for the object's lifetime.
class ScopedLogFile {
  public:
    explicit ScopedLogFile(const fs::path& folder) { opened_ = logging::open_file(folder); }
    // Closing in the destructor lets a test end the file's life with a block and read the file
    // afterwards.
    ~ScopedLogFile() { logging::close_file(); }
    bool opened() const { return opened_; }

  private:
    bool opened_ = false;
};

}  // namespace

TEST(Log, EachLineCarriesItsAreaTagAndLowerLevelsAreDropped) {
    test::LogCapture log;
    logging::info(logging::Area::Updater, "Installateur lancé : /tmp/setup.exe");
    logging::warning(logging::Area::Restart, "exécutable introuvable");
    // Dropped, because the threshold is Info at this point; the same call gets through once Debug
    // is set.
    logging::debug(logging::Area::Config, "détail");
    logging::set_threshold(logging::Level::Debug);
    logging::debug(logging::Area::Config, "détail demandé");
    // The threshold is shared by the whole process, so it is put back for the tests that follow.
    logging::set_threshold(logging::Level::Info);
    // Captured lines hold the area tag and the text, without the time and level that the file
    // adds.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[Updater] Installateur lancé : /tmp/setup.exe",
                               "[Restart] exécutable introuvable", "[Config] détail demandé"}));
}

TEST(Log, TheFileHoldsTimeLevelTagAndTextOfEachLine) {
    test::TempDir dir;
    {
        // The "logs" folder does not exist yet; opening has to create it.
        ScopedLogFile file(dir.path() / "logs");
        ASSERT_TRUE(file.opened());
        logging::info(logging::Area::Startup, "Velorin2 démarre.");
        logging::error(logging::Area::Events, "« show_main » : erreur inconnue");
    }
    // Logged after the file was closed, so it must not appear there: the count below stays at two.
    logging::info(logging::Area::Startup, "après la fermeture");
    const auto lines = lines_of(test::read_file(dir.path() / "logs" / "velorin2.log"));
    ASSERT_EQ(lines.size(), 2u);
    // The pattern is anchored at the start and wants a comma before three digits of milliseconds,
    // then the level, then the area, each in brackets.
    const QRegularExpression stamp(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|ERROR)\] \[(Startup|Events)\] )"));
    for (const std::string& line : lines)
        EXPECT_TRUE(stamp.match(QString::fromStdString(line)).hasMatch()) << line;
    EXPECT_TRUE(lines[0].ends_with("[INFO] [Startup] Velorin2 démarre.")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("[ERROR] [Events] « show_main » : erreur inconnue")) << lines[1];
}

TEST(Log, TheFileIsInTheUsersDataFolder) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the pointer from getenv may become invalid when the variable is
    // changed.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(logging::default_folder(), fs::path("/srv/data/Velorin2/logs"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(logging::default_folder(),
              fs::path(std::getenv("HOME")) / ".local/share/Velorin2/logs");
    // If the variable was unset at the start, the unsetenv above has already left it that way.
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(Log, AFileThatCannotBeOpenedLeavesTheOtherOutputs) {
    test::TempDir dir;
    // A regular file stands where the folder should be, so the folder cannot be created, whatever
    // rights the test runs with.
    test::write_file(dir.path() / "taken", "a file where the folder should be");
    test::LogCapture log;
    // Failure is reported by the return value, and logging goes on to the other outputs.
    EXPECT_FALSE(logging::open_file(dir.path() / "taken"));
    logging::warning(logging::Area::Config, "toujours lu");
    EXPECT_TRUE(log.has("[Config] toujours lu"));
}

TEST(RotatingLogFile, KeepsItsSizeAndTheNewestOlderFiles) {
    test::TempDir dir;
    // At most 100 bytes per file, with two older files beside the current one.
    RotatingLogFile file(dir.path(), "journal", 100, 2);
    ASSERT_TRUE(file.open());
    // Numbers from 100 to 119 keep every line at 20 bytes, so five lines fill a file to exactly
    // 100 and the sixth starts a new one.
    for (int i = 0; i < 20; ++i) file.append("ligne " + std::to_string(100 + i) + " .........\n");
    // 20 lines of 20 bytes, 5 to a file: the last 15 are kept, in three files.
    EXPECT_EQ(test::read_file(file.path(0)),
              "ligne 115 .........\nligne 116 .........\nligne 117 .........\n"
              "ligne 118 .........\nligne 119 .........\n");
    EXPECT_TRUE(test::read_file(file.path(1)).starts_with("ligne 110"));
    EXPECT_TRUE(test::read_file(file.path(2)).starts_with("ligne 105"));
    EXPECT_FALSE(fs::exists(file.path(3)));
    for (int generation = 0; generation <= 2; ++generation)
        EXPECT_LE(fs::file_size(file.path(generation)), 100u);
    EXPECT_EQ(file.path(1).filename(), "journal.1.log");
}

TEST(RotatingLogFile, AnExistingFileCountsTowardsTheSize) {
    test::TempDir dir;
    test::write_file(dir.path() / "journal.log", std::string(90, 'x') + "\n");
    RotatingLogFile file(dir.path(), "journal", 100, 1);
    ASSERT_TRUE(file.open());
    file.append("nouvelle ligne\n");
    EXPECT_EQ(test::read_file(file.path(0)), "nouvelle ligne\n");
    EXPECT_EQ(test::read_file(file.path(1)).size(), 91u);
}

// The lines name the workstation and its client: another user of the computer reads none of it.
TEST(RotatingLogFile, FolderAndFilesAreTheUsersAlone) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "Velorin2" / "logs";
    fs::create_directories(folder);
    // Starts with a folder and a file that others can read, to show that opening tightens what
    // already exists.
    fs::permissions(folder, fs::perms(0755));
    test::write_file(folder / "journal.log", "ancienne ligne\n");  // left 0644 by an older run
    fs::permissions(folder / "journal.log", fs::perms(0644));
    RotatingLogFile file(folder, "journal", 40, 2);
    ASSERT_TRUE(file.open());
    // Each line is 17 bytes. The 15 bytes already there plus one line make 32; another would make
    // 49, above 40. Later files take two lines each, so all three generations exist for the check
    // below.
    for (int i = 0; i < 6; ++i) file.append("ligne " + std::to_string(i) + " ........\n");
    // The mask keeps the nine ordinary permission bits, so a set-group-ID bit inherited from a
    // parent folder does not matter.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700));
    for (int generation = 0; generation <= 2; ++generation)
        EXPECT_EQ(fs::status(file.path(generation)).permissions() & fs::perms::all, fs::perms(0600))
            << generation;

    // Second case: neither the folder nor the file exists, and both must be created with the same
    // narrow rights.
    RotatingLogFile fresh(dir.path() / "neuf" / "logs", "journal", 100, 1);
    ASSERT_TRUE(fresh.open());
    EXPECT_EQ(fs::status(dir.path() / "neuf" / "logs").permissions() & fs::perms::all,
              fs::perms(0700));
    EXPECT_EQ(fs::status(fresh.path()).permissions() & fs::perms::all, fs::perms(0600));
}

TEST(Log, AClientNumberShowsOnlyItsLastThreeCharacters) {
    // One star stands for each hidden character: eight characters give five stars and "321". With
    // three or fewer everything is starred, since the last three would otherwise be the whole
    // number.
    const std::pair<const char*, const char*> cases[] = {
        {"C7654321", "*****321"}, {"C1001", "**001"}, {"ABCD", "*BCD"},
        {"C12", "***"},           {"C", "*"},         {"", ""},
    };
    for (const auto& [number, shown] : cases)
        EXPECT_EQ(logging::masked_client_number(number), shown) << number;
}

TEST(Log, QtMessagesJoinTheLogWithTheirCategory) {
    // Installed before the messages below, which reach the capture through this route.
    logging::route_qt_messages();
    test::LogCapture log;
    qWarning("police introuvable");
    QLoggingCategory category("qt.qpa.fonts");
    qCWarning(category, "pas de police");
    qCritical("fatal ou presque");
    // Messages of Qt's default category carry no category name; a named category is put before the
    // text.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Qt] police introuvable",
                                                     "[Qt] qt.qpa.fonts : pas de police",
                                                     "[Qt] fatal ou presque"}));
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    test::TempDir dir;
    test::LogCapture log;
    {
        ScopedLogFile file(dir.path());
        ASSERT_TRUE(file.opened());
        std::vector<std::thread> writers;
        // The thread number is captured by value, because the loop variable changes while the
        // threads are already running.
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([t] {
                for (int i = 0; i < 50; ++i)
                    logging::info(logging::Area::Worker,
                                  "fil " + std::to_string(t) + " ligne " + std::to_string(i));
            });
        // Joined inside the block, so the last lines are written before the file closes.
        // Destroying a thread that is still joinable would also end the program.
        for (auto& w : writers) w.join();
    }
    EXPECT_EQ(log.lines().size(), 200u);
    const auto lines = lines_of(test::read_file(dir.path() / "velorin2.log"));
    ASSERT_EQ(lines.size(), 200u);
    // The end anchor rejects a line with another one's text cut in after it. Two complete records
    // run together could still match, but then the count would fall below 200.
    const QRegularExpression whole(QStringLiteral(R"(\[INFO\] \[Worker\] fil \d ligne \d+$)"));
    for (const std::string& line : lines)
        ASSERT_TRUE(whole.match(QString::fromStdString(line)).hasMatch()) << line;
}
