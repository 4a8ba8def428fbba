// The real executable: it starts with an isolated profile and ends cleanly on a stop request.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

#include "support/temp_dir.h"

namespace {

QProcess* start_app(QProcess& proc, const test::TempDir& home) {
    auto env = QProcessEnvironment::systemEnvironment();
    const QString root = QString::fromStdString(home.path().string());
    env.insert(QStringLiteral("APPDATA"), root);
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    const QString runtime = root + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELORIN2_API_URL"), QStringLiteral("http://127.0.0.1:9/api"));
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QDir(QStringLiteral(VELORIN2_BIN_DIR)).filePath(QStringLiteral("Velorin2")), {});
    return &proc;
}

bool wait_for_output(QProcess& proc, const QByteArray& needle, int ms) {
    QByteArray seen;
    for (int waited = 0; waited < ms; waited += 100) {
        proc.waitForReadyRead(100);
        seen += proc.readAll();
        if (seen.contains(needle)) return true;
        if (proc.state() == QProcess::NotRunning) break;
    }
    ADD_FAILURE() << "output so far: " << seen.toStdString();
    return false;
}

}  // namespace

class AppProcess : public ::testing::TestWithParam<int> {};

TEST_P(AppProcess, StartsWithIsolatedProfileAndQuitsOnSignal) {
    test::TempDir home;
    QProcess proc;
    start_app(proc, home);
    ASSERT_TRUE(proc.waitForStarted(10000));
    ASSERT_TRUE(wait_for_output(proc, "[Startup]", 20000));
    ::kill(static_cast<pid_t>(proc.processId()), GetParam());
    ASSERT_TRUE(proc.waitForFinished(10000)) << "still running after the stop request";
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
    EXPECT_TRUE(QDir(QString::fromStdString((home.path() / "Velorin2").string())).exists());
}

INSTANTIATE_TEST_SUITE_P(Signals, AppProcess, ::testing::Values(SIGTERM, SIGINT));
