#pragma once
// The program's one top-level object: owns the long-lived services, makes the start-up
// decision, starts the tray icon, the key listener and the background checks, opens the ticket
// and settings windows and carries out quit, restart and reconfigure. Other threads reach it
// only through gui_thread::post and the signals of BackgroundChecks; window construction goes
// through ControllerHooks so that tests can replace it.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/pending_screenshot.h"
#include "capture/screenshot_encoder.h"
#include "controller/background_checks.h"
#include "controller/controller_hooks.h"
#include "controller/outbox_job.h"
#include "core/version_info.h"
#include "migration/legacy_detection.h"
#include "service/outbox.h"
#include "service/pending_bootstrap.h"
#include "service/services.h"
#include "service/updater.h"

class ApiClient;
class ConfigManager;
class HotkeyListener;
class PolicyMonitor;
class QTimer;
class SyncManager;
class TrayManager;

inline constexpr const char* PENDING_INSTALL_BOOTSTRAP_FILE = "pending_install_bootstrap.json";
inline constexpr const char* HOTKEY_UNAVAILABLE_TITLE = "Touche indisponible";

struct AppControllerOptions {
    std::filesystem::path config_dir;  // empty: the standard configuration folder
    // The local, non-roaming folder of the large data (the outbox). Empty: the user's local data
    // folder, or `config_dir` when that is given (a test profile keeps all in one place).
    std::filesystem::path data_dir;
    std::string api_base_url;  // empty: default_base_url()
    std::string update_url;    // empty: default_update_url()
    std::chrono::milliseconds update_check_delay{6000};
    std::chrono::milliseconds config_sync_delay{4000};
    std::chrono::milliseconds quit_for_update_delay{900};
    // While unconfigured with a pending bootstrap file kept for an unreachable service.
    std::chrono::milliseconds pending_retry_interval{30000};
    Updater::Options updater;
    // Requests kept while nothing answered: the base of their back-off, and the clock of the
    // 7-day rule and of their schedule.
    std::chrono::milliseconds outbox_interval{4 * 60000};
    Outbox::Clock outbox_clock;
    ControllerHooks hooks;
};

class AppController : public QObject {
    Q_OBJECT

  public:
    explicit AppController(AppControllerOptions options = {});
    ~AppController() override;

    // Start-up decision, then the event loop; returns when the loop has ended.
    int run();
    // The start-up decision, without entering the loop (run() and tests).
    void start();

    PendingBootstrap try_consume_pending_install_bootstrap();
    void show_first_launch();
    void open_manual_first_launch(std::optional<std::string> preferred_distributor_slug = {},
                                  std::optional<std::string> prefill_client = {});
    void on_first_launch_done(FirstLaunchResult result);
    void init_app();
    void start_hotkey();
    // Grabs the screens on the calling thread (the key listener's), starts the encoding of the
    // picture and hands both to the GUI thread as capture_ready.
    void on_hotkey();
    void open_ticket_window(const TicketCapture& capture);
    void open_settings();
    void change_hotkey(const std::string& new_key);
    void set_startup(bool enabled);
    void quit();
    void quit_for_update();
    void reconfigure(bool developer_manual_first_launch = false);
    void restart_application();

    // Shared with the windows the controller makes, and with tests.
    Services services() const;
    std::shared_ptr<ConfigManager> config() const;
    std::shared_ptr<ApiClient> api() const;
    std::shared_ptr<SyncManager> sync() const;
    std::shared_ptr<Updater> updater() const;
    BackgroundChecks& checks() const;
    std::shared_ptr<Outbox> outbox() const;
    OutboxJob& outbox_job() const;
    QWidget* root_window() const;
    QWidget* ticket_window() const;
    QWidget* settings_window() const;
    QWidget* first_config_window() const;
    TrayManager* tray() const;
    std::shared_ptr<HotkeyListener> hotkey_listener() const;
    PolicyMonitor& policy_monitor() const;
    // The administrator's policies changed: the key, the start-up registration, the proxy, the
    // tray menu and an open settings window follow at once.
    void on_policies_changed();
    bool loop_ended() const { return loop_ended_; }
    bool pending_retry_armed() const;
    std::filesystem::path pending_bootstrap_file() const;

  Q_SIGNALS:
    // "show_main": a key press captured the screens.
    void capture_ready(const TicketCapture& capture);

  private:
    static void guarded(const char* name, const std::function<void()>& handler);
    void connect_checks();
    void connect_tray();
    void connect_outbox();
    void end_loop();
    void stop_services();
    void retire_tray();
    void arm_pending_retry();
    // The administrator fixed the distributor and the client number: this workstation is
    // configured for them without any window (true), now or by the retries while the service
    // cannot be reached.
    bool configure_from_policy();
    bool identity_differs_from_policy() const;
    void apply_process_policies();
    // What a key press (or the tray's "Nouvelle demande") does, on the calling thread.
    std::function<void()> capture_action();
    void retry_pending_bootstrap();
    void stop_pending_retry();
    void on_pending_retry_done(PendingBootstrap outcome);
    // Console line and, once the tray icon shows, a notification.
    void report_save_failure(const std::string& message);
    void notify_later(const std::string& title, const std::string& message);

    AppControllerOptions options_;
    std::shared_ptr<ConfigManager> config_;
    std::unique_ptr<PolicyMonitor> policies_;
    std::shared_ptr<ApiClient> api_;
    std::shared_ptr<SyncManager> sync_;
    std::shared_ptr<Updater> updater_;
    std::unique_ptr<BackgroundChecks> checks_;
    std::shared_ptr<Outbox> outbox_;
    std::unique_ptr<OutboxJob> outbox_job_;
    std::unique_ptr<QWidget> root_;
    QPointer<QWidget> ticket_window_;
    QPointer<QWidget> settings_window_;
    QPointer<QWidget> first_config_window_;
    bool first_config_is_wizard_ = false;
    QTimer* pending_timer_ = nullptr;  // child of the root window
    std::optional<RetrySchedule> pending_schedule_;
    bool pending_retry_on_ = false;
    static constexpr std::chrono::milliseconds PENDING_RETRY_CAP{30 * 60000};
    bool pending_retry_running_ = false;
    std::unique_ptr<TrayManager> tray_;
    std::vector<std::unique_ptr<TrayManager>> stopped_trays_;
    std::shared_ptr<HotkeyListener> hotkey_;
    bool loop_ended_ = false;
    // The key-unavailable notification, once a run; shared with the key listener's thread.
    std::shared_ptr<std::atomic<bool>> hotkey_notice_given_ =
        std::make_shared<std::atomic<bool>>(false);
    // Encodes each grab while its ticket window is open; shared with the key listener's thread.
    std::shared_ptr<ScreenshotEncoder> encoder_;
};
