/*
 * Sends log lines to standard error, an optional rotating file and registered sinks, under one
 * mutex. The level helpers and the Qt handler all go through write, which holds the lock from the
 * threshold test to the last sink, so lines keep the same order at each output. Lines written
 * before open_file succeeds are not replayed into the file.
 */
#include "core/log.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/rotating_log_file.h"
#include "platform/paths.h"

namespace logging {
namespace {

// `mutex` guards the other members; take it before reading or changing them.
struct LogState {
    std::mutex mutex;
    Level threshold = Level::Info;
    std::unique_ptr<RotatingLogFile> file;
    std::vector<std::pair<int, Sink>> sinks;
    // Grows with each added sink and is not wound back, so an old id cannot remove a newer sink.
    int next_sink_id = 1;
};

LogState& state() {
    // Never destroyed: a worker abandoned past its time limit may still log while the process
    // ends, after static objects are gone. Every line is flushed, so nothing is lost.
    static auto* s = new LogState;
    return *s;
}

std::string_view tag(Area area) {
    switch (area) {
        case Area::Startup:
            return "[Startup] ";
        case Area::Restart:
            return "[Restart] ";
        case Area::Events:
            return "[Events] ";
        case Area::Bootstrap:
            return "[Bootstrap] ";
        case Area::Config:
            return "[Config] ";
        case Area::Api:
            return "[Api] ";
        case Area::Updater:
            return "[Updater] ";
        case Area::Capture:
            return "[Capture] ";
        case Area::Hotkey:
            return "[Hotkey] ";
        case Area::Tray:
            return "[Tray] ";
        case Area::Settings:
            return "[Settings] ";
        case Area::Migration:
            return "[Migration] ";
        case Area::Worker:
            return "[Worker] ";
        case Area::Outbox:
            return "[Outbox] ";
        case Area::Buttons:
            return "[Buttons] ";
        case Area::Qt:
            break;
    }
    return "[Qt] ";
}

Level level_of(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return Level::Debug;
        case QtInfoMsg:
            return Level::Info;
        case QtWarningMsg:
            return Level::Warning;
        case QtCriticalMsg:
        // Fatal messages are logged as errors; Qt itself ends the program after the handler
        // returns.
        case QtFatalMsg:
            break;
    }
    return Level::Error;
}

void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::string text = message.toStdString();
    const std::string_view category = context.category ? context.category : "";
    // "default" is the category of plain qDebug and qWarning calls and would add nothing to the
    // line; named categories are kept as a prefix.
    if (!category.empty() && category != "default") text = std::string(category) + " : " + text;
    write(level_of(type), Area::Qt, text);
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            break;
    }
    return "ERROR";
}

std::string masked_client_number(std::string_view number) {
    // "12345" becomes "**345". With three characters or fewer nothing is shown, since the last
    // three would be the whole number.
    const std::size_t shown = number.size() > 3 ? 3 : 0;
    return std::string(number.size() - shown, '*') +
           std::string(number.substr(number.size() - shown));
}

std::string Line::tagged() const {
    return std::string(tag(area)) + text;
}

std::string local_timestamp() {
    // A separate mutex from the one in LogState: write calls this with that one held, and locking
    // it again on the same thread would deadlock.
    static std::mutex clock_mutex;
    std::lock_guard lock(clock_mutex);
    return QDateTime::currentDateTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"))
        .toStdString();
}

void write(Level level, Area area, std::string_view text) {
    LogState& s = state();
    // std::mutex is not recursive, so a sink that logs, adds or removes a sink, or triggers a Qt
    // message routed here would block on this lock.
    std::lock_guard lock(s.mutex);
    if (level < s.threshold) return;
    const Line line{level, area, std::string(text)};
    const std::string console = line.tagged() + "\n";
    std::fwrite(console.data(), 1, console.size(), stderr);
    std::fflush(stderr);
    // The file line is the console line behind a time and level, such as "2026-01-31 14:05:09,123
    // [INFO] [Updater] ...". The time is read under the lock, so lines are stamped in the order
    // they are written.
    if (s.file)
        s.file->append(local_timestamp() + " [" + std::string(level_name(level)) + "] " + console);
    for (const auto& [id, sink] : s.sinks) sink(line);
}

void set_threshold(Level level) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.threshold = level;
}

std::filesystem::path default_folder() {
    return platform::user_data_dir() / "Velorin2" / "logs";
}

bool open_file(const std::filesystem::path& folder) {
    auto file = std::make_unique<RotatingLogFile>(folder, LOG_FILE_STEM, LOG_FILE_MAX_BYTES,
                                                  LOG_FILES_KEPT);
    // The new file is opened before the lock is taken, so other threads can log meanwhile, and a
    // failure leaves a file already in use in place.
    if (!file->open()) return false;
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.file = std::move(file);
    return true;
}

void close_file() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.file.reset();
}

void route_qt_messages() {
    // Qt calls the handler on the thread that emitted the message, so qt_message relies on the
    // lock in write.
    qInstallMessageHandler(qt_message);
}

int add_sink(Sink sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    const int id = s.next_sink_id++;
    s.sinks.emplace_back(id, std::move(sink));
    return id;
}

void remove_sink(int id) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Waits for a write in progress, so once this returns the sink is no longer called and what it
    // captured may be destroyed. An unknown id changes nothing.
    std::erase_if(s.sinks, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace logging
