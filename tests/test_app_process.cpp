// The real executable: it starts with an isolated profile and ends cleanly on a stop request.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

#include "support/temp_dir.h"

namespace {

// The profile variables all lead below `home`, so the program keeps away from the user's own
// files. The caller owns `proc`; the returned pointer is that same object.
QProcess* start_app(QProcess& proc, const test::TempDir& home) {
    auto env = QProcessEnvironment::systemEnvironment();
    const QString root = QString::fromStdString(home.path().string());
    env.insert(QStringLiteral("APPDATA"), root);
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    const QString runtime = root + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // The runtime folder is meant to be open to its owner alone, and Qt checks its permissions.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELORIN2_API_URL"), QStringLiteral("http://127.0.0.1:9/api"));
    proc.setProcessEnvironment(env);
    // Error output joins standard output, so the failure messages that call readAll() show both.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QDir(QStringLiteral(VELORIN2_BIN_DIR)).filePath(QStringLiteral("Velorin2")), {});
    return &proc;
}

// The program has loaded its configuration once its folder exists; then its event loop runs.
bool wait_until_started(QProcess& proc, const std::filesystem::path& config_dir, int ms) {
    // waitForFinished(100) below doubles as the pause between checks and returns early if the
    // program ends.
    for (int waited = 0; waited < ms; waited += 100) {
        if (proc.state() == QProcess::NotRunning) break;
        if (std::filesystem::is_directory(config_dir)) {
            proc.waitForFinished(1000);  // let it reach its event loop
            // A program that made its folder and then died within the extra second does not count
            // as started.
            return proc.state() == QProcess::Running;
        }
        proc.waitForFinished(100);
    }
    ADD_FAILURE() << "not started; output: " << proc.readAll().toStdString();
    return false;
}

}  // namespace

class AppProcess : public ::testing::TestWithParam<int> {};

TEST_P(AppProcess, StartsWithIsolatedProfileAndQuitsOnSignal) {
    test::TempDir home;
    QProcess proc;
    start_app(proc, home);
    ASSERT_TRUE(proc.waitForStarted(10000));
    ASSERT_TRUE(wait_until_started(proc, home.path() / "Velorin2", 20000));
    ::kill(static_cast<pid_t>(proc.processId()), GetParam());
    ASSERT_TRUE(proc.waitForFinished(10000))
        << "still running after the stop request: " << proc.readAll().toStdString();
    // A process killed by the signal itself would be reported as CrashExit, so this requires the
    // program to handle the signal and leave in the ordinary way.
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
    EXPECT_TRUE(QDir(QString::fromStdString((home.path() / "Velorin2").string())).exists());
}

INSTANTIATE_TEST_SUITE_P(Signals, AppProcess, ::testing::Values(SIGTERM, SIGINT));
