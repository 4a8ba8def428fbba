/*
 * Runs a Python SMTP server as a child process and reads what it recorded from files in a
 * temporary folder. The constructor prepares the folder, the certificate and the command line,
 * then waits for a READY line that carries the port; a start that fails on the way leaves port_ at
 * 0 and a text in error_. After that, tests read the events file and the numbered files in "out",
 * which are read anew on every call.
 */
#include "support/smtp_server.h"

#include "support/programs.h"

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace test {
namespace {

QString qs(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

const char* mode_name(SmtpServer::Mode mode) {
    switch (mode) {
        case SmtpServer::Mode::StartTls:
            return "starttls";
        case SmtpServer::Mode::ImplicitTls:
            return "ssl";
        default:
            return "plain";
    }
}

}  // namespace

SmtpServer::SmtpServer(Options options) : options_(std::move(options)) {
    std::filesystem::create_directories(dir_ / "out");
    // The certificate comes first because its paths go on the command line. On failure
    // make_certificate has filled error_, and process_ stays null, which the destructor accepts.
    if (options_.mode != Mode::Plain && !make_certificate(options_.cert_names)) return;

    QStringList args{QStringLiteral(VELORIN2_SOURCE_DIR "/tests/support/smtp_server.py"),
                     QStringLiteral("--mode"),
                     QString::fromLatin1(mode_name(options_.mode)),
                     QStringLiteral("--port"),
                     QString::number(options_.port),
                     QStringLiteral("--events"),
                     qs(dir_ / "events.jsonl"),
                     QStringLiteral("--outdir"),
                     qs(dir_ / "out")};
    if (options_.mode != Mode::Plain)
        args << QStringLiteral("--cert") << qs(dir_ / "cert.pem") << QStringLiteral("--key")
             << qs(dir_ / "key.pem");
    // A password without a user is not passed on.
    if (!options_.user.empty())
        args << QStringLiteral("--user") << QString::fromStdString(options_.user)
             << QStringLiteral("--password") << QString::fromStdString(options_.password);
    if (!options_.refuse_rcpt.empty())
        args << QStringLiteral("--refuse-rcpt") << QString::fromStdString(options_.refuse_rcpt);

    // Asked before the launch, so a missing prerequisite is reported in its own words and not as
    // the general text at the end.
    if (auto present = program_available("python3:aiosmtpd"); !present) {
        error_ = present.message();
        return;
    }
    process_ = std::make_unique<QProcess>();
    // stdout is parsed below, so stderr goes to the test's own stderr, where Python tracebacks
    // stay visible.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("/usr/bin/python3"), args);
    if (!process_->waitForStarted(5000)) {
        error_ = "python3 could not start";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Lines already buffered may bring no further ready signal, so canReadLine is asked first.
        // The short wait of 200 ms lets the loop notice a child that has exited long before the 20
        // s are over.
        if (!process_->canReadLine() && !process_->waitForReadyRead(200)) {
            if (process_->state() == QProcess::NotRunning) break;
            continue;
        }
        const QString line = QString::fromUtf8(process_->readLine()).trimmed();
        if (line.startsWith(QStringLiteral("READY "))) {
            // "READY 2525" gives 2525. When port 0 was asked for, this is where the real port
            // becomes known.
            port_ = line.mid(6).toInt();
            return;
        }
        if (line.startsWith(QStringLiteral("FAILED"))) {
            error_ = line.toStdString();
            return;
        }
    }
    // Reached when the time ran out or the child exited without a READY or FAILED line.
    if (error_.empty()) error_ = "the SMTP server did not report ready";
}

SmtpServer::~SmtpServer() {
    if (!process_) return;
    // The child first sees end of file on its stdin and has 3 s to end; kill() follows if it is
    // still running. process_ is declared after dir_ and so is destroyed before it: the folder
    // goes last.
    process_->closeWriteChannel();
    if (!process_->waitForFinished(3000)) {
        process_->kill();
        process_->waitForFinished(2000);
    }
}

// Writes key.pem and cert.pem into dir_. The key has no passphrase (-nodes), so the server can
// load it without a prompt, and the merged channels put openssl's error output into error_.
bool SmtpServer::make_certificate(const std::string& names) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), qs(dir_ / "key.pem"), QStringLiteral("-out"),
         qs(dir_ / "cert.pem"), QStringLiteral("-days"), QStringLiteral("2"),
         QStringLiteral("-subj"), QStringLiteral("/CN=velorin2-test"), QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=") + QString::fromStdString(names)});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
        error_ = "openssl: " + openssl.readAll().toStdString();
        return false;
    }
    return true;
}

std::string SmtpServer::cert_file() const {
    return options_.mode == Mode::Plain ? std::string() : (dir_ / "cert.pem").string();
}

std::vector<nlohmann::json> SmtpServer::events() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "events.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // The server may be writing while this reads. A half-written last line does not parse,
        // yields a discarded value instead of an exception, and is picked up by a later call.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

std::vector<std::string> SmtpServer::event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(e.value("event", ""));
    return names;
}

bool SmtpServer::wait_for_event(const std::string& name, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Looks at least once, even with a timeout of 0. An event logged before the call counts as
    // well, so waiting for a second one of the same name needs a count from event_names().
    do {
        for (const auto& n : event_names())
            if (n == name) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::vector<std::string> SmtpServer::messages() const {
    std::vector<std::string> out;
    // Numbers start at 1 and the first gap ends the list: with 1, 2 and 4 present, two messages
    // come back.
    for (int i = 1;; ++i) {
        const auto path = dir_ / "out" / (std::to_string(i) + ".eml");
        if (!std::filesystem::exists(path)) break;
        out.push_back(read_file(path));
    }
    return out;
}

std::vector<nlohmann::json> SmtpServer::parsed_messages() const {
    std::vector<nlohmann::json> out;
    for (int i = 1;; ++i) {
        const auto path = dir_ / "out" / (std::to_string(i) + ".json");
        if (!std::filesystem::exists(path)) break;
        // Unlike in events(), a file that does not parse stays in the list as a discarded value,
        // so index i still belongs to the same number as in messages().
        out.push_back(nlohmann::json::parse(read_file(path), nullptr, false));
    }
    return out;
}

}  // namespace test
