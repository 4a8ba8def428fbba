// labels: threads
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QElapsedTimer>
#include <QThread>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <mutex>

#include "api_client.h"
#include "config_manager.h"
#include "hotkey_listener.h"
#include "migration/legacy_detection.h"
#include "migration/server_share.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "tray_manager.h"
#include "velorin2.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` or the limit (a guard against hangs, not a speed check).
bool wait_until(const std::function<bool()>& done, int limit_ms = 8000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void flush_events() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// What the hooks saw, shared with worker threads.
struct Record {
    std::mutex mutex;
    std::vector<std::string> windows;  // "wizard beta=1 slug= client=", "migration v1", ...
    std::vector<bool> startup_calls;
    int relaunches = 0;
    int loop_ends = 0;
    int settings_opened = 0;
    std::vector<std::pair<std::string, std::string>> status_lines;
    std::vector<std::pair<std::string, std::string>> notes;
    std::string relaunch_error;

    void add_window(std::string w) {
        std::lock_guard lock(mutex);
        windows.push_back(std::move(w));
    }
    std::vector<std::pair<std::string, std::string>> notes_copy() {
        std::lock_guard lock(mutex);
        return notes;
    }
};

std::string optional_text(const std::optional<std::string>& v) { return v.value_or("-"); }

class ControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::StandIn(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        server_->reset();
        migration::LegacyPaths none;
        none.registry_hint = [] { return false; };
        migration::set_legacy_paths(none);
        migration::set_site_paths(migration::SitePaths{});
    }
    void TearDown() override {
        migration::reset_legacy_paths();
        migration::reset_site_paths();
    }

    fs::path config_dir() const { return appdata_.config_dir(); }

    Velorin2Options options() {
        Velorin2Options o;
        o.config_dir = config_dir();
        o.api_base_url = server_->base_url();
        o.update_url = server_->base_url() + "/version";
        o.update_check_delay = 1h;  // background checks stay out of the way unless a test asks
        o.config_sync_delay = 1h;
        o.quit_for_update_delay = 300ms;
        o.updater.evaluate_timeout_s = 5;
        o.updater.download_timeout_s = 10;
        o.updater.download_dir = downloads_.path();
        o.updater.use_builtin_public_key = false;
        o.updater.launcher = [this](const fs::path&, const std::vector<std::string>&, const fs::path&) {
            ++installer_launches_;
            return std::string();
        };
        Velorin2Hooks& h = o.hooks;
        Record* r = &record_;
        h.open_first_launch = [r](Velorin2& app, const FirstLaunchRequest& q) {
            r->add_window("wizard beta=" + std::to_string(q.include_beta_distributors) + " slug=" +
                          optional_text(q.preferred_distributor_slug) +
                          " client=" + optional_text(q.prefill_client));
            return new QWidget(app.root_window());
        };
        h.open_migration = [r](Velorin2& app, const std::string& mode,
                               const std::optional<migration::V1InstallInfo>& info) {
            r->add_window("migration " + mode + (info ? " record" : " none"));
            return new QWidget(app.root_window());
        };
        h.open_main_window = [r](Velorin2& app, const Capture& c) {
            auto* w = new QWidget(app.root_window(), Qt::Window);
            w->setObjectName(QString::fromLatin1(c.png_base64));
            r->add_window("ticket " + c.png_base64.toStdString());
            return w;
        };
        h.open_settings = [r](Velorin2& app) {
            ++r->settings_opened;
            auto* w = new QWidget(app.root_window(), Qt::Window);
            w->show();
            return w;
        };
        h.set_update_status = [r](QWidget*, const std::string& text, const std::string& colour) {
            std::lock_guard lock(r->mutex);
            r->status_lines.emplace_back(text, colour);
        };
        h.capture = [this]() -> std::optional<Capture> {
            if (capture_fails_) throw std::runtime_error("session verrouillée");
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::blue);
            return Capture{image, QByteArray("capture") + QByteArray::number(++captures_)};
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

    std::unique_ptr<Velorin2> make(Velorin2Options o) {
        auto app = std::make_unique<Velorin2>(std::move(o));
        return app;
    }
    std::unique_ptr<Velorin2> make() { return make(options()); }

    // Records notifications of the controller's tray (normal start only).
    void record_notes(Velorin2& app) {
        ASSERT_NE(app.tray(), nullptr);
        Record* r = &record_;
        app.tray()->set_notifier([r](const std::string& t, const std::string& m) {
            std::lock_guard lock(r->mutex);
            r->notes.emplace_back(t, m);
        });
    }

    void configure(Velorin2& app, const std::string& client = "C1001") {
        ConfigManager& cfg = *app.config();
        cfg.set("distributor", "marivane-informatique");
        cfg.set("distributor_id", 1);
        cfg.set("distributor_name", "Marivane Informatique");
        cfg.set("client_number", client);
        cfg.save();
    }

    void write_pending(const Json& content) {
        fs::create_directories(config_dir());
        test::write_file(config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE, content.dump());
    }
    bool pending_exists() const { return fs::exists(config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE); }
    std::size_t requests(const std::string& path) { return server_->received(path).size(); }

    static test::StandIn* server_;
    test::ScopedAppData appdata_;
    test::TempDir downloads_;
    Record record_;
    std::atomic<int> installer_launches_{0};
    std::atomic<int> captures_{0};
    std::atomic<bool> capture_fails_{false};
};

test::StandIn* ControllerTest::server_ = nullptr;

}  // namespace

TEST_F(ControllerTest, StartUpDecisionTable) {
    struct Row {
        std::string name;
        std::function<void(ConfigManager&)> arrange;
        bool legacy = false, host_ini = false;
        std::string expected;  // "normal" or the window opened
    };
    const std::vector<Row> rows = {
        {"configured", [](ConfigManager& c) {
             c.set("distributor", "marivane-informatique");
             c.set("client_number", "C1001");
             c.set("developer_manual_first_launch", true);
         }, true, true, "normal"},
        {"skipped before", [](ConfigManager& c) { c.set("allow_unconfigured", true); }, true, true,
         "normal"},
        {"developer", [](ConfigManager& c) { c.set("developer_manual_first_launch", true); }, true,
         true, "wizard beta=1 slug=- client=-"},
        {"legacy code unreadable", [](ConfigManager& c) { c.set("v1_migration_manual_fallback", true); },
         true, true, "wizard beta=0 slug=marivane client=-"},
        {"legacy installation", [](ConfigManager&) {}, true, true, "migration v1 record"},
        {"host software names a server", [](ConfigManager&) {}, false, true, "migration server none"},
        {"nothing found", [](ConfigManager&) {}, false, false, "wizard beta=0 slug=- client=-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir site;
        migration::LegacyPaths legacy;
        legacy.registry_hint = [] { return false; };
        if (row.legacy) {
            test::write_file(site / "config.ini", "[General]\nClient=C1001\n");
            legacy.install_dir = site.path();
            legacy.config_candidates = {site / "config.ini"};
        }
        migration::set_legacy_paths(legacy);
        migration::SitePaths paths;
        if (row.host_ini) {
            test::write_file(site / "trevani.ini", "[Reseau]\nOrdinateurServeur=POSTE3,SRV01\n");
            paths.trevani_ini = site / "trevani.ini";
        }
        migration::set_site_paths(paths);

        fs::remove_all(config_dir());
        record_.windows.clear();
        auto app = make();
        row.arrange(*app->config());
        app->config()->save();
        app->start();
        if (row.expected == "normal") {
            EXPECT_TRUE(record_.windows.empty());
            EXPECT_NE(app->tray(), nullptr);
            EXPECT_NE(app->hotkey_listener(), nullptr);
        } else {
            ASSERT_EQ(record_.windows.size(), 1u);
            EXPECT_EQ(record_.windows[0], row.expected);
            EXPECT_EQ(app->tray(), nullptr);
            EXPECT_EQ(app->hotkey_listener(), nullptr);
        }
    }
}

TEST_F(ControllerTest, PendingBootstrapRulesAgainstTheService) {
    struct Case {
        std::string name;
        Json file;
        bool file_stays;
        bool configured_after;
        bool asks_service;
    };
    const std::vector<Case> cases = {
        {"lower-case client accepted",
         {{"distributor_slug", " Marivane-Informatique "}, {"client_number", " c1001 "}}, false, true, true},
        {"slug used when distributor_slug empty",
         {{"distributor_slug", ""}, {"slug", "marivane-informatique"}, {"client_number", "C1001"}},
         false, true, true},
        {"hyphen in client", {{"distributor_slug", "marivane-informatique"}, {"client_number", "C-1001"}},
         false, false, false},
        {"space inside client", {{"distributor_slug", "marivane-informatique"}, {"client_number", "C1 001"}},
         false, false, false},
        {"empty client", {{"distributor_slug", "marivane-informatique"}, {"client_number", ""}}, false,
         false, false},
        {"21 characters", {{"distributor_slug", "marivane-informatique"}, {"client_number", std::string(21, 'A')}},
         false, false, false},
        {"not text", {{"distributor_slug", 5}, {"client_number", "C1001"}}, false, false, false},
        {"not an object", Json::array({1, 2}), false, false, false},
        {"unknown distributor", {{"distributor_slug", "inconnu"}, {"client_number", "C1001"}}, false,
         false, true},
        {"refused bootstrap stays",
         {{"distributor_slug", "marivane-informatique"}, {"client_number", "C7777"}}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(config_dir());
        server_->reset();
        write_pending(c.file);
        auto app = make();
        app->config()->set("run_at_startup", false);
        app->config()->set("allow_unconfigured", true);
        app->config()->save();
        app->_try_consume_pending_install_bootstrap();
        EXPECT_EQ(pending_exists(), c.file_stays);
        EXPECT_EQ(app->config()->is_configured(), c.configured_after);
        EXPECT_EQ(requests("") > 0, c.asks_service);
        if (c.configured_after) {
            EXPECT_EQ(app->config()->get("client_number"), "C1001");
            EXPECT_EQ(app->config()->get("allow_unconfigured"), false);
            EXPECT_EQ(app->config()->get("run_at_startup"), true);
        }
    }
    // A file that is not JSON is deleted.
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    test::write_file(config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE, "{ pas du json");
    make()->_try_consume_pending_install_bootstrap();
    EXPECT_FALSE(pending_exists());
}

TEST_F(ControllerTest, PendingBootstrapDeletedWhenServiceUnreachable) {
    write_pending({{"distributor_slug", "marivane-informatique"}, {"client_number", "C1001"}});
    Velorin2Options o = options();
    o.api_base_url = "http://127.0.0.1:9/api";
    auto app = make(std::move(o));
    app->_try_consume_pending_install_bootstrap();
    EXPECT_FALSE(pending_exists());
    EXPECT_FALSE(app->config()->is_configured());
}

TEST_F(ControllerTest, DeveloperModeLeavesThePendingFileAlone) {
    const Json pending = {{"distributor_slug", "marivane-informatique"}, {"client_number", "C1001"}};
    write_pending(pending);
    auto app = make();
    app->config()->set("developer_manual_first_launch", true);
    app->config()->save();
    app->start();
    EXPECT_TRUE(pending_exists());
    EXPECT_EQ(test::read_file(config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE), pending.dump());
    EXPECT_EQ(requests(""), 0u);
    ASSERT_EQ(record_.windows.size(), 1u);
    EXPECT_EQ(record_.windows[0], "wizard beta=1 slug=- client=-");
}

TEST_F(ControllerTest, ConfiguredWorkstationIsBootstrappedAgainFromTheFile) {
    {
        auto first = make();
        configure(*first, "C2002");
    }
    write_pending({{"slug", "marivane-informatique"}, {"client_number", "C1001"}});
    auto app = make();
    app->start();
    EXPECT_FALSE(pending_exists());
    EXPECT_EQ(app->config()->get("client_number"), "C1001");
    EXPECT_NE(app->tray(), nullptr);
    EXPECT_TRUE(record_.windows.empty());
}

TEST_F(ControllerTest, CompletionAndSkippedPath) {
    write_pending({{"slug", "x"}});
    {
        auto app = make();
        app->config()->set("developer_manual_first_launch", true);
        app->config()->save();
        app->start();
        app->_on_first_launch_done("skipped");
        EXPECT_EQ(app->config()->get("allow_unconfigured"), true);
        EXPECT_EQ(app->config()->get("developer_manual_first_launch"), false);
        EXPECT_TRUE(pending_exists()) << "kept by a skip";
        EXPECT_NE(app->tray(), nullptr);
    }
    record_.windows.clear();
    {
        auto app = make();  // next start: straight to the normal start
        app->start();
        EXPECT_TRUE(record_.windows.empty());
        EXPECT_NE(app->tray(), nullptr);
        app->config()->set("v1_migration_manual_fallback", true);
        app->_on_first_launch_done("configured");
        EXPECT_EQ(app->config()->get("allow_unconfigured"), false);
        EXPECT_EQ(app->config()->get("v1_migration_manual_fallback"), false);
        EXPECT_FALSE(pending_exists());
    }
}

TEST_F(ControllerTest, LoginStartFollowsTheStoredFlag) {
    {
        auto app = make();
        configure(*app);
        app->start();
    }
    EXPECT_EQ(record_.startup_calls, std::vector<bool>{true});
    record_.startup_calls.clear();
    {
        auto app = make();
        app->config()->set("run_at_startup", false);
        app->config()->save();
        app->start();
        app->_set_startup(false);  // the settings toggle
    }
    EXPECT_EQ(record_.startup_calls, std::vector<bool>{false});
}

TEST_F(ControllerTest, EventsAreHandledInPostingOrderAndErrorsDoNotStopThePoll) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    EventQueue& q = app->queue();
    q.post("notify", std::make_pair(std::string("A"), std::string("1")));
    q.post("show_main", std::string("not a capture"));  // fails while dispatched
    q.post("unknown_action");
    q.post("notify", std::make_pair(std::string("B"), std::string("2")));
    q.post("settings");
    q.post("notify", std::make_pair(std::string("C"), std::string("3")));
    testing::internal::CaptureStderr();
    app->_poll_queue();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Events]"), std::string::npos) << err;
    EXPECT_EQ(q.size(), 0u);
    flush_events();
    auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].first, "A");
    EXPECT_EQ(notes[1].first, "B");
    EXPECT_EQ(notes[2].first, "C");
    EXPECT_EQ(record_.settings_opened, 1);
}

TEST_F(ControllerTest, TwoKeyPressesLeaveOneTicketWindow) {
    auto app = make();
    configure(*app);
    app->start();
    app->_on_hotkey();
    app->_on_hotkey();
    capture_fails_ = true;
    testing::internal::CaptureStdout();
    app->_on_hotkey();  // dropped, no event
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Capture]"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return app->queue().size() == 0 && app->main_window(); }));
    flush_events();
    int windows = 0;
    for (QWidget* w : app->root_window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isWindow()) ++windows;
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(app->main_window()->objectName(), QStringLiteral("capture2"));
}

TEST_F(ControllerTest, SettingsOpenOnceAndAreRaised) {
    auto app = make();
    configure(*app);
    app->start();
    app->queue().post("settings");
    app->queue().post("settings");
    app->_poll_queue();
    app->_open_settings();
    EXPECT_EQ(record_.settings_opened, 1);
    ASSERT_NE(app->settings_window(), nullptr);
    delete app->settings_window();  // closed by the user
    app->_open_settings();
    EXPECT_EQ(record_.settings_opened, 2);
}

TEST_F(ControllerTest, ShutdownForUpdateQuitsAfterTheDelay) {
    auto app = make();
    configure(*app);
    app->start();
    app->queue().post("shutdown_for_update");
    app->_poll_queue();
    EXPECT_FALSE(app->loop_ended()) << "not at once: the installer needs the delay";
    EXPECT_NE(app->tray(), nullptr);
    ASSERT_TRUE(wait_until([&] { return app->loop_ended(); }));
    EXPECT_EQ(record_.loop_ends, 1);
    EXPECT_EQ(app->tray(), nullptr);
    EXPECT_EQ(app->hotkey_listener(), nullptr);
    EXPECT_EQ(app->root_window(), nullptr);
}

TEST_F(ControllerTest, QuitFromTheTrayMenu) {
    auto app = make();
    configure(*app);
    app->start();
    ASSERT_NE(app->tray()->menu(), nullptr);
    app->tray()->menu()->actions().last()->trigger();  // "Quitter"
    EXPECT_TRUE(app->loop_ended());
    EXPECT_EQ(app->tray(), nullptr);
    flush_events();
}

TEST_F(ControllerTest, TrayMenuPostsEvents) {
    auto app = make();
    configure(*app);
    app->start();
    const auto actions = app->tray()->menu()->actions();
    actions[2]->trigger();  // "Paramètres"
    EXPECT_EQ(app->queue().size(), 1u);
    app->_poll_queue();
    EXPECT_EQ(record_.settings_opened, 1);
}

TEST_F(ControllerTest, HotkeyChangeMakesANewListenerForTheStoredKey) {
    auto app = make();
    configure(*app);
    app->start();
    auto first = app->hotkey_listener();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->key_name(), "scroll_lock");
    app->config()->set("trigger_key", "f9");
    app->_change_hotkey("ignored");
    ASSERT_NE(app->hotkey_listener(), nullptr);
    EXPECT_NE(app->hotkey_listener(), first);
    EXPECT_EQ(app->hotkey_listener()->key_name(), "f9");
}

TEST_F(ControllerTest, ReconfigureResetsAndRestarts) {
    auto app = make();
    configure(*app);
    app->config()->set("run_at_startup", false);
    app->config()->save();
    app->start();
    write_pending({{"slug", "x"}});
    app->_reconfigure(true);
    EXPECT_FALSE(pending_exists());
    EXPECT_FALSE(app->config()->is_configured());
    EXPECT_EQ(app->config()->get("run_at_startup"), true);
    EXPECT_EQ(app->config()->get("developer_manual_first_launch"), true);
    EXPECT_EQ(record_.relaunches, 1);
    EXPECT_TRUE(app->loop_ended());
    ConfigManager reread(config_dir());
    EXPECT_EQ(reread.get("developer_manual_first_launch"), true);
    EXPECT_EQ(reread.get("allow_unconfigured"), false);
}

TEST_F(ControllerTest, FailedRestartOpensTheFirstConfigurationHere) {
    auto app = make();
    configure(*app);
    app->start();
    record_.relaunch_error = "exécutable introuvable";
    testing::internal::CaptureStdout();
    app->_reconfigure();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Restart] exécutable introuvable"), std::string::npos) << out;
    EXPECT_FALSE(app->loop_ended());
    EXPECT_EQ(app->tray(), nullptr);
    EXPECT_EQ(app->hotkey_listener(), nullptr);
    ASSERT_EQ(record_.windows.size(), 1u);
    EXPECT_EQ(record_.windows[0], "wizard beta=0 slug=- client=-");
    app->_on_first_launch_done("skipped");  // the flow's completion starts them again
    EXPECT_NE(app->tray(), nullptr);
    EXPECT_NE(app->hotkey_listener(), nullptr);
}

TEST_F(ControllerTest, VersionCheckUrlFollowsTheBetaFlag) {
    Velorin2Options o = options();
    o.update_url = " https://h.invalid/api/version?channel=x&y=1 ";
    auto app = make(std::move(o));
    EXPECT_EQ(app->_version_check_url(), "https://h.invalid/api/version");
    app->config()->set("beta_updates", true);
    EXPECT_EQ(app->_version_check_url(), "https://h.invalid/api/version?channel=beta");
}

namespace {

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Publisher key pair for the installer signature.
struct Signer {
    EVP_PKEY* key = nullptr;
    Signer() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~Signer() { EVP_PKEY_free(key); }
    std::string public_base64() const {
        unsigned char* der = nullptr;
        int n = i2d_PUBKEY(key, &der);
        std::string out = base64(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
        OPENSSL_free(der);
        return out;
    }
    std::string sign(const std::string& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::string sig(64, '\0');
        std::size_t len = sig.size();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
};

using Note = std::pair<std::string, std::string>;

}  // namespace

TEST_F(ControllerTest, BackgroundCheckWithServiceUnreachableOnlyWritesAConsoleLine) {
    Velorin2Options o = options();
    o.update_url = "http://127.0.0.1:9/api/version";
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    record_notes(*app);
    testing::internal::CaptureStdout();
    app->_run_update_check(nullptr, true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Updater] Réseau : impossible de joindre le serveur de mise à jour ("),
              std::string::npos) << out;
    app->_poll_queue();
    flush_events();
    EXPECT_TRUE(record_.notes_copy().empty());
    EXPECT_TRUE(record_.status_lines.empty());
}

TEST_F(ControllerTest, UpToDateIsSilentInTheBackgroundAndNotifiedOnDemand) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    app->_run_update_check(nullptr, true);
    app->_poll_queue();
    flush_events();
    EXPECT_TRUE(record_.notes_copy().empty());

    app->queue().post("check_update");  // the tray menu item, on the "UpdateCheck" thread
    app->_poll_queue();
    ASSERT_TRUE(wait_until([&] {
        app->_poll_queue();
        return !record_.notes_copy().empty();
    }));
    EXPECT_EQ(record_.notes_copy()[0], (Note{"Velorin2", "Vous utilisez la dernière version (2.1.8)."}));
    EXPECT_TRUE(record_.status_lines.empty()) << "no settings window";
}

TEST_F(ControllerTest, OnDemandCheckFromSettingsShowsNotificationAndStatusLine) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    QWidget settings;
    app->_run_update_check(&settings, false);
    app->_poll_queue();
    flush_events();
    ASSERT_EQ(record_.status_lines.size(), 1u);
    EXPECT_EQ(record_.status_lines[0], (Note{"À jour — aucune mise à jour disponible.", "#10b981"}));
    EXPECT_EQ(record_.notes_copy().size(), 1u);

    // A window closed while its check runs misses the line.
    auto* gone = new QWidget;
    app->_run_update_check(gone, false);
    delete gone;
    flush_events();
    EXPECT_EQ(record_.status_lines.size(), 1u);
}

TEST_F(ControllerTest, BetaChannelAnnouncesTheUpdateAndReportsARefusedInstaller) {
    auto app = make();
    configure(*app);
    app->config()->set("beta_updates", true);
    app->start();
    record_notes(*app);
    QWidget settings;
    app->_run_update_check(&settings, true);  // failures of the install show even when silent
    app->_poll_queue();
    flush_events();
    const Json asked = server_->received("/version");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["query"].value("channel", ""), "beta");
    auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], (Note{"Mise à jour bêta disponible",
                              "Velorin2 v2.2.0-beta.1 — téléchargement et installation en cours…"}));
    EXPECT_EQ(notes[1].first, "Mise à jour Velorin2");
    EXPECT_FALSE(notes[1].second.empty());
    ASSERT_EQ(record_.status_lines.size(), 1u);
    EXPECT_EQ(record_.status_lines[0], (Note{notes[1].second, "#dc2626"}));
    EXPECT_EQ(installer_launches_.load(), 0);
    EXPECT_FALSE(app->loop_ended());
}

TEST_F(ControllerTest, LaunchedInstallerEndsTheProgramAfterTheDelay) {
    Signer signer;
    const std::string installer(70000, 'I');
    Json answer = server_->control("download", {{"name", "v.exe"}, {"content_base64", base64(installer)}});
    server_->control("download", {{"name", "v.exe.sig"}, {"content_base64", base64(signer.sign(installer))}});
    server_->set_version_manifest({{"version", "2.2.0"}, {"download_url", answer.value("url", "")}});
    Velorin2Options o = options();
    o.updater.public_key = signer.public_base64();
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    record_notes(*app);
    QWidget settings;
    app->_run_update_check(&settings, true);
    EXPECT_EQ(installer_launches_.load(), 1);
    ASSERT_EQ(app->queue().size(), 2u);  // the announcement, then the shutdown
    app->_poll_queue();
    EXPECT_FALSE(app->loop_ended()) << "the installer gets its delay";
    ASSERT_TRUE(wait_until([&] { return record_.status_lines.size() == 1; }));
    EXPECT_EQ(record_.notes_copy().at(0).first, "Mise à jour disponible");
    ASSERT_EQ(record_.status_lines.size(), 1u);
    EXPECT_EQ(record_.status_lines[0].first,
              "Version 2.2.0 — installation silencieuse en cours. Fermeture automatique du "
              "logiciel, puis relance une fois terminé.");
    ASSERT_TRUE(wait_until([&] { return app->loop_ended(); }));
}

TEST_F(ControllerTest, ConfigurationSyncNotifications) {
    Velorin2Options o = options();
    o.config_sync_delay = 0ms;
    o.hooks.start_background_checks = false;
    auto app = make(o);
    app->config()->set("allow_unconfigured", true);
    app->start();
    record_notes(*app);
    app->_bg_config_sync();  // not configured: nothing
    app->_poll_queue();
    flush_events();
    EXPECT_TRUE(record_.notes_copy().empty());
    EXPECT_EQ(requests("/client-config"), 0u);

    configure(*app);
    app->_bg_config_sync();
    app->_poll_queue();
    flush_events();
    auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (Note{"Configuration mise à jour",
                              "La configuration « Marivane Informatique » a été mise à jour."}));

    app.reset();
    record_.notes.clear();
    o.api_base_url = "http://127.0.0.1:9/api";
    o.hooks.start_background_checks = true;  // this time through "ConfigSyncThread" itself
    auto offline = make(o);
    offline->start();
    record_notes(*offline);
    ASSERT_TRUE(wait_until([&] {
        offline->_poll_queue();
        return !record_.notes_copy().empty();
    }));
    notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (Note{"Mode offline",
                              "Serveur indisponible : utilisation de la dernière configuration locale."}));
}

#include <cstdlib>
#include <thread>

#include "platform/single_instance.h"
#include "platform/startup_registration.h"

TEST(SingleInstance, SecondOwnerWaitsThenGivesUpOrTakesOver) {
    test::TempDir dir;
    std::string error;
    bool elsewhere = false;
    auto first = platform::SingleInstanceLock::acquire(0ms, dir.path(), &error, &elsewhere);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_FALSE(elsewhere);

    auto second = platform::SingleInstanceLock::acquire(200ms, dir.path(), &error, &elsewhere);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(elsewhere);

    // A restart: the old owner lets go while the new one waits.
    std::thread release([&] {
        std::this_thread::sleep_for(150ms);
        first.reset();
    });
    auto third = platform::SingleInstanceLock::acquire(5000ms, dir.path(), &error, &elsewhere);
    release.join();
    EXPECT_NE(third, nullptr) << error;
}

TEST(StartupRegistration, AutostartEntryIsWrittenAndRemoved) {
    test::TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(platform::set_run_at_login(true, "/opt/Mon Appli/50%/Velorin2"), "");
    const fs::path entry = dir / "autostart" / "Velorin2.desktop";
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(test::read_file(entry).find("Type=Application\n"), std::string::npos);
    EXPECT_EQ(platform::run_at_login_command(), "\"/opt/Mon Appli/50%%/Velorin2\"");
    EXPECT_EQ(platform::set_run_at_login(false, {}), "");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(platform::set_run_at_login(false, {}), "") << "a missing entry is not an error";
    EXPECT_FALSE(platform::run_at_login_command());
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}
