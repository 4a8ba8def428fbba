/*
 * Gives each test a set of controller options whose hooks write to one shared record or count
 * calls in the fixture. SetUp first replaces the migration paths, which TearDown puts back; a test
 * then takes options(), changes what it needs and passes them to make(). Flags in the fixture make
 * a grab or a ticket window fail, or hold encodings back, while the controller runs. Each grabbed
 * image carries its number in its colour, which ties a ticket window and an encoded picture to the
 * grab they came from.
 */
#pragma once
// Shared by the controller tests: a controller on a temporary configuration folder, talking to
// the local stand-in service, with every window and system hook recorded instead of shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QThread>

#include <filesystem>
#include <mutex>

#include "controller/app_controller.h"
#include "core/config_manager.h"
#include "migration/legacy_detection.h"
#include "migration/server_share.h"
#include "service/api_client.h"
#include "service/hotkey_listener.h"
#include "support/settle.h"
#include "support/standin_suite.h"
#include "support/temp_dir.h"
#include "ui/tray_manager.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// What the hooks saw, shared with worker threads.
struct Record {
    // Guards the four lists and the two relaunch fields. add_window() and notes_copy() take it
    // themselves, so a caller must not already hold it.
    std::mutex mutex;
    std::vector<std::string> windows;  // "wizard beta=1 slug= client=", "migration v1", ...
    std::vector<bool> startup_calls;
    int relaunches = 0;
    int loop_ends = 0;
    int settings_opened = 0;
    std::vector<TicketCapture> tickets;  // what each ticket window was opened with
    std::vector<std::pair<std::string, std::string>> notes;
    // What the relaunch hook returns; a test fills it in to play a relaunch that reports an error.
    std::string relaunch_error;

    void add_window(std::string w) {
        std::lock_guard lock(mutex);
        windows.push_back(std::move(w));
    }
    // Returns a copy, so that a test can go through the notes while other threads add more.
    std::vector<std::pair<std::string, std::string>> notes_copy() {
        std::lock_guard lock(mutex);
        return notes;
    }
};

// The dash keeps a missing value apart from an empty one: no slug gives "slug=-", an empty slug
// gives "slug=".
std::string optional_text(const std::optional<std::string>& v) {
    return v.value_or("-");
}

class ControllerTest : public test::StandInSuite {
  protected:
    void SetUp() override {
        StandInSuite::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be asked for
        // here before going on.
        if (HasFatalFailure()) return;
        migration::LegacyPaths none;
        // Answers no whatever the machine running the tests holds, so the result does not depend
        // on it.
        none.registry_hint = [] { return false; };
        migration::set_legacy_paths(none);
        migration::set_site_paths(migration::SitePaths{});
    }
    void TearDown() override {
        migration::reset_legacy_paths();
        migration::reset_site_paths();
    }

    fs::path config_dir() const { return appdata_.config_dir(); }

    // Each call builds a fresh set that a test may change before make(). The hooks keep pointers
    // to this fixture and its record, so the controller must be gone before the fixture is.
    AppControllerOptions options() {
        AppControllerOptions o;
        o.config_dir = config_dir();
        o.api_base_url = standin().base_url();
        o.update_url = standin().base_url() + "/version";
        o.update_check_delay = 1h;  // background checks stay out of the way unless a test asks
        o.config_sync_delay = 1h;
        o.quit_for_update_delay = 300ms;
        o.updater.evaluate_timeout_s = 5;
        o.updater.download_timeout_s = 10;
        o.updater.download_dir = downloads_.path();
        o.updater.use_builtin_public_key = false;
        // A publisher is named (updates are on); no installer of the stand-in is signed by it.
        o.updater.public_key = "not-a-real-key";
        o.updater.launcher = [this](const fs::path&, const std::vector<std::string>&,
                                    const fs::path&) {
            // Counts the launch and reports success without starting any program.
            ++installer_launches_;
            return Status(Done{});
        };
        ControllerHooks& h = o.hooks;
        Record* r = &record_;
        h.open_first_launch = [r](AppController& app, const FirstLaunchRequest& q) {
            r->add_window("wizard beta=" + std::to_string(q.include_beta_distributors) +
                          " slug=" + optional_text(q.preferred_distributor_slug) +
                          " client=" + optional_text(q.prefill_client));
            return new QWidget(app.root_window());
        };
        h.open_migration = [r](AppController& app, MigrationMode mode,
                               const std::optional<migration::V1InstallInfo>& info) {
            // A V1 migration with install information is noted as "migration v1 record", a server
            // one without it as "migration server none".
            r->add_window(std::string("migration ") +
                          (mode == MigrationMode::V1 ? "v1" : "server") +
                          (info ? " record" : " none"));
            return new QWidget(app.root_window());
        };
        h.open_ticket_window = [this, r](AppController& app, const TicketCapture& c) -> QWidget* {
            // Thrown before anything is noted, so a failed opening leaves no trace in windows or
            // tickets.
            if (ticket_window_fails_) throw std::runtime_error("fenêtre impossible");
            auto* w = new QWidget(app.root_window(), Qt::Window);
            // The red of the first pixel is the grab's number: a window opened on the third grab
            // is named "capture3".
            const std::string name = "capture" + std::to_string(qRed(c.image.pixel(0, 0)));
            w->setObjectName(QString::fromStdString(name));
            r->add_window("ticket " + name);
            // Taken only after add_window(), which locks the same mutex; std::mutex is not
            // recursive, so locking it twice on one thread would hang.
            std::lock_guard lock(r->mutex);
            r->tickets.push_back(c);
            return w;
        };
        h.open_settings = [r](AppController& app) {
            ++r->settings_opened;
            auto* w = new QWidget(app.root_window(), Qt::Window);
            // Really shown, unlike the widgets made by the other hooks.
            w->show();
            return w;
        };
        // Grab number N is an image whose red is N; its "PNG" is the text "captureN". While
        // encode_held_ is set, encodings wait (until told to stop).
        h.grab = [this]() -> QImage {
            // Thrown before the counter moves, so a failed grab uses up no number and the next
            // good one follows on.
            if (capture_fails_) throw std::runtime_error("session verrouillée");
            QImage image(8, 8, QImage::Format_RGB32);
            // qRgb keeps 8 bits of red, so numbers are distinct up to 255; grab 256 would read
            // back as 0.
            image.fill(qRgb(++captures_, 0, 0));
            return image;
        };
        h.encode = [this](const QImage& image, const std::function<bool()>& stop) {
            // Counted before the wait, so a test can see that an encoding has begun while it is
            // still held.
            ++encodings_started_;
            while (encode_held_ && !stop()) QThread::msleep(2);
            return QByteArray("capture") + QByteArray::number(qRed(image.pixel(0, 0)));
        };
        h.relaunch = [r] {
            std::lock_guard lock(r->mutex);
            ++r->relaunches;
            return r->relaunch_error;
        };
        h.register_startup = [r](bool enabled) {
            std::lock_guard lock(r->mutex);
            r->startup_calls.push_back(enabled);
            return std::string();
        };
        h.end_event_loop = [r] { ++r->loop_ends; };
        h.start_hotkey_listener = false;
        return o;
    }

    std::unique_ptr<AppController> make(AppControllerOptions o) {
        auto app = std::make_unique<AppController>(std::move(o));
        return app;
    }
    std::unique_ptr<AppController> make() { return make(options()); }

    // Clicks the tray menu line that reads `text`.
    static void trigger_menu(AppController& app, const QString& text) {
        // A failed ASSERT or FAIL leaves only this helper; the calling test goes on unless it
        // checks for a fatal failure itself.
        ASSERT_NE(app.tray()->menu(), nullptr);
        for (QAction* action : app.tray()->menu()->actions()) {
            // The whole text must match, including any "&" that marks a shortcut letter.
            if (action->text() != text) continue;
            action->trigger();
            // Stops at the first match, and touches no other entry of the list once the action has
            // run, since the action may have changed the menu.
            return;
        }
        FAIL() << "no tray menu line " << text.toStdString();
    }

    // The outcome of the i-th update check a spy on BackgroundChecks::update_check_finished saw.
    static UpdateCheckOutcome outcome_at(const QSignalSpy& spy, int i) {
        // The spy keeps each emission as a list of QVariants: at(i) is the emission, at(0) its
        // first argument. The test must know that more than i emissions were seen.
        return spy.at(i).at(0).value<UpdateCheckOutcome>();
    }

    // Records notifications of the controller's tray (normal start only).
    void record_notes(AppController& app) {
        ASSERT_NE(app.tray(), nullptr);
        Record* r = &record_;
        // Only notifications sent after this call are noted, so it belongs before the step under
        // test.
        app.tray()->set_notifier([r](const std::string& t, const std::string& m) {
            std::lock_guard lock(r->mutex);
            r->notes.emplace_back(t, m);
        });
    }

    void configure(AppController& app, const std::string& client = "C1001") {
        // Changes the configuration of a controller that already exists; only the client number
        // varies, and the values are saved once all four are set.
        ConfigManager& cfg = *app.config();
        cfg.set(settings::DISTRIBUTOR, "marivane-informatique");
        cfg.set(settings::DISTRIBUTOR_ID, 1);
        cfg.set(settings::DISTRIBUTOR_NAME, "Marivane Informatique");
        cfg.set(settings::CLIENT_NUMBER, client);
        cfg.save();
    }

    void write_pending(const Json& content) {
        // The folder may not exist before a first controller has run; one that is already there is
        // left as it is.
        fs::create_directories(config_dir());
        test::write_file(config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE, content.dump());
    }
    bool pending_exists() const {
        return fs::exists(config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE);
    }
    std::size_t requests(const std::string& path) { return standin().received(path).size(); }

    test::ScopedAppData appdata_;
    test::TempDir downloads_;
    Record record_;
    // Atomic because the test sets and reads these from its own thread while hooks may be running
    // on worker threads.
    std::atomic<int> installer_launches_{0};
    std::atomic<int> captures_{0};
    std::atomic<bool> capture_fails_{false};
    std::atomic<bool> ticket_window_fails_{false};
    std::atomic<bool> encode_held_{false};
    std::atomic<int> encodings_started_{0};
};

}  // namespace
