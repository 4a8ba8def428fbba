/*
 * Runs the application as a child process whose home, settings, data and runtime directories all
 * lie under one profile directory. The path helpers rebuild the places where the child reads and
 * writes, so the test side can seed a file before start() and inspect config or output afterwards.
 * The waits either poll the config file or block on the process, and the destructor ends a child
 * that is still running.
 */
#include "app_session.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "desktop.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace

AppSession::AppSession(AppOptions options) : options_(std::move(options)) {}

AppSession::~AppSession() {
    stop();
}

fs::path AppSession::config_dir() const {
    return options_.profile / "appdata" / "Velorin2";
}

fs::path AppSession::diagnostic_log() const {
    return options_.profile / "data" / "Velorin2" / "logs" / "velorin2.log";
}

fs::path AppSession::log_file() const {
    return options_.profile / "velorin2.log";
}

// Creates the directory itself, so it can run before start(). A directory that could not be made
// shows up as a stream that fails to open, hence false.
bool AppSession::write_pending_bootstrap(const std::string& distributor_slug,
                                         const std::string& client_number) const {
    std::error_code ec;
    fs::create_directories(config_dir(), ec);
    std::ofstream out(config_dir() / "pending_install_bootstrap.json");
    out << nlohmann::json{{"distributor_slug", distributor_slug}, {"client_number", client_number}}
               .dump(2);
    return static_cast<bool>(out);
}

bool AppSession::start() {
    const fs::path& home = options_.profile;
    std::error_code ec;
    for (const char* sub : {"appdata", "config", "data", "runtime"})
        fs::create_directories(home / sub, ec);
    // XDG requires the runtime directory to be accessible to its owner alone.
    fs::permissions(home / "runtime", fs::perms::owner_all, ec);

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), q(home));
    env.insert(QStringLiteral("APPDATA"), q(home / "appdata"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), q(home / "config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), q(home / "data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), q(home / "runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("VELORIN2_API_URL"), QString::fromStdString(options_.api_url));
    // Inserted last, so an entry with the same name replaces any value set above, even a profile
    // path.
    for (const auto& [name, value] : options_.env)
        env.insert(QString::fromStdString(name), QString::fromStdString(value));

    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the text of earlier runs on the same profile, so output() returns theirs
    // too, with stderr merged in.
    process_->setStandardOutputFile(q(log_file()), QIODevice::Append);
    process_->start(q(options_.executable), {});
    return process_->waitForStarted(10000);
}

qint64 AppSession::pid() const {
    return process_ ? process_->processId() : 0;
}

bool AppSession::running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

bool AppSession::wait_configured(int timeout_ms) const {
    QDeadlineTimer deadline(timeout_ms);
    do {
        std::ifstream in(config_dir() / "app_config.json");
        // With exceptions off, a missing or half-written file parses to a discarded value, which
        // is not an object, and the loop tries again.
        auto config = nlohmann::json::parse(in, nullptr, false);
        if (config.is_object() && config.value("client_number", "") != "") return true;
        pause_ms(200);
    } while (!deadline.hasExpired());
    return false;
}

bool AppSession::wait_finished(int timeout_ms) {
    // A process that was never started counts as finished.
    if (!running()) return true;
    return process_->waitForFinished(timeout_ms);
}

int AppSession::exit_code() const {
    return process_ ? process_->exitCode() : -1;
}

// On Unix an end by signal counts as a crash, so this is also true after stop() had to kill the
// process.
bool AppSession::crashed() const {
    return process_ && process_->exitStatus() == QProcess::CrashExit;
}

// Can block for timeout_ms plus 5 seconds: 3000 gives at most about 8000 ms. process_ is kept, so
// the exit code stays readable.
void AppSession::stop(int timeout_ms) {
    if (!running()) return;
    process_->terminate();
    if (!process_->waitForFinished(timeout_ms)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

std::string AppSession::output() const {
    std::ifstream in(log_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace e2e
