// Sessions of one machine that all see a new version, each its own process with its own mark and
// updater, against the stand-in service and its signed installer: at most one installer starts,
// and none while another session's program runs. The launches are written down by the processes.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_presence.h"
#include "service/updater.h"
#include "support/signing_key.h"
#include "support/standin.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string env_or(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// One session's program: a process of this test executable in the role below.
class Session {
  public:
    Session(const fs::path& dir, const std::string& name, bool checks, const Json& manifest,
            const std::string& public_key)
        : dir_(dir), name_(name) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELORIN2_SESSION_ROLE"), QString::fromStdString(name));
        env.insert(QStringLiteral("VELORIN2_SESSION_DIR"), QString::fromStdString(dir.string()));
        env.insert(QStringLiteral("VELORIN2_SESSION_CHECKS"), checks ? "1" : "0");
        env.insert(QStringLiteral("VELORIN2_SESSION_MANIFEST"),
                   QString::fromStdString(manifest.dump()));
        env.insert(QStringLiteral("VELORIN2_SESSION_KEY"), QString::fromStdString(public_key));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                       {QStringLiteral("--gtest_filter=UpdateSessionRole.Run")});
    }
    ~Session() { end(); }
    bool ready() { return wait_for_file(dir_ / (name_ + ".ready"), 30s); }
    // "installing", "waiting" or the failure; empty when the session did not say in time.
    std::string result() {
        if (!wait_for_file(dir_ / (name_ + ".result"), 60s)) return {};
        return test::read_file(dir_ / (name_ + ".result"));
    }
    void end() {
        if (process_.state() == QProcess::NotRunning) return;
        test::write_file(dir_ / (name_ + ".end"), "");
        if (!process_.waitForFinished(20000)) process_.kill();
        process_.waitForFinished(5000);
    }
    std::string output() { return process_.readAll().toStdString(); }

  private:
    fs::path dir_;
    std::string name_;
    QProcess process_;
};

class UpdateSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(standin_.ok());
        const std::string installer(70000, 'I');
        Json answer = standin_.control(
            "download", {{"name", "v.exe"}, {"content_base64", test::base64(installer)}});
        standin_.control(
            "download",
            {{"name", "v.exe.sig"},
             {"content_base64", test::base64(signer_.installer_signature("2.2.0", installer))}});
        manifest_ = {{"version", "2.2.0"}, {"download_url", answer.value("url", "")}};
    }

    std::unique_ptr<Session> session(const std::string& name, bool checks) {
        return std::make_unique<Session>(dir_.path(), name, checks, manifest_,
                                         signer_.public_base64());
    }
    void go() { test::write_file(dir_.path() / "go", ""); }
    std::string launches() const {
        return fs::exists(dir_.path() / "launches") ? test::read_file(dir_.path() / "launches")
                                                    : "";
    }

    test::StandIn standin_;
    test::SigningKey signer_;
    test::TempDir dir_;
    Json manifest_;
};

}  // namespace

// The role: marks itself as a running program, waits for "go", checks when asked, writes what
// came of it, and runs on until told to end (a program stays open after its check).
TEST(UpdateSessionRole, Run) {
    const std::string name = env_or("VELORIN2_SESSION_ROLE");
    if (name.empty()) GTEST_SKIP() << "a session's program, started by the tests below";
    const fs::path dir = env_or("VELORIN2_SESSION_DIR");
    std::string error;
    ASSERT_TRUE(platform::announce_running_program(&error)) << error;
    test::write_file(dir / (name + ".ready"), "");
    ASSERT_TRUE(wait_for_file(dir / "go", 30s));
    if (env_or("VELORIN2_SESSION_CHECKS") == "1") {
        Updater::Options options;
        options.public_key = env_or("VELORIN2_SESSION_KEY");
        options.use_builtin_public_key = false;
        options.download_dir = dir / (name + "-downloads");
        options.gate.lock_wait = 10s;  // another session's download is waited for
        options.launcher = [&](const fs::path&, const std::vector<std::string>&, const fs::path&) {
            std::ofstream(dir / "launches", std::ios::app) << name << "\n";
            return Status(Done{});
        };
        Updater updater("2.1.8", "http://127.0.0.1:9/unused", options);
        const Status installed =
            updater.download_and_install(Json::parse(env_or("VELORIN2_SESSION_MANIFEST")));
        test::write_file(dir / (name + ".result"), installed ? "installing"
                                                   : installed.error().kind == ErrorKind::Superseded
                                                       ? "waiting"
                                                       : installed.error().text);
    }
    wait_for_file(dir / (name + ".end"), 120s);
}

TEST_F(UpdateSessions, NoInstallerWhileAnotherSessionRunsTheProgram) {
    auto a = session("a", true);
    auto b = session("b", true);
    ASSERT_TRUE(a->ready()) << a->output();
    ASSERT_TRUE(b->ready()) << b->output();
    go();  // both see the new version at once
    EXPECT_EQ(a->result(), "waiting") << a->output();
    EXPECT_EQ(b->result(), "waiting") << b->output();
    EXPECT_EQ(launches(), "");

    // The other session's program ends; this session's next check (here its next start)
    // installs, once.
    b->end();
    a->end();
    auto a_again = session("a2", true);
    ASSERT_TRUE(a_again->ready());
    EXPECT_EQ(a_again->result(), "installing") << a_again->output();
    EXPECT_EQ(launches(), "a2\n");
}

// One session installs while another, started meanwhile, checks too: that one waits, so at most
// one installer ever starts.
TEST_F(UpdateSessions, AtMostOneInstallerForTheMachine) {
    auto first = session("first", true);
    ASSERT_TRUE(first->ready());
    go();
    EXPECT_EQ(first->result(), "installing") << first->output();
    auto second = session("second", true);  // sees "go" at once
    ASSERT_TRUE(second->ready());
    EXPECT_EQ(second->result(), "waiting") << second->output();
    EXPECT_EQ(launches(), "first\n");
    // A session that only runs the program (no check) is enough to hold the update back.
    first->end();
    second->end();
    auto idle = session("idle", false);
    ASSERT_TRUE(idle->ready());
    auto third = session("third", true);
    ASSERT_TRUE(third->ready());
    EXPECT_EQ(third->result(), "waiting") << third->output();
    EXPECT_EQ(launches(), "first\n");
}
