#pragma once
// The program's one top-level object: owns the long-lived services, makes the start-up
// decision, drains the event queue on the GUI thread, starts the background threads and carries
// out quit, restart and reconfigure. The background update check and configuration sync are
// operations of this class too (app_controller_checks.cpp); window construction lives in
// app_controller_windows.cpp so that tests can replace it.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/pending_screenshot.h"
#include "capture/screenshot_encoder.h"
#include "capture/screenshot_manager.h"
#include "controller/event_queue.h"
#include "migration/legacy_detection.h"
#include "service/pending_bootstrap.h"
#include "service/updater.h"

class ApiClient;
class ConfigManager;
class HotkeyListener;
class QTimer;
class SyncManager;
class TrayManager;

inline constexpr const char* APP_VERSION = "2.1.8";
inline constexpr const char* PENDING_INSTALL_BOOTSTRAP_FILE = "pending_install_bootstrap.json";
inline constexpr const char* HOTKEY_UNAVAILABLE_TITLE = "Touche indisponible";

// What the first-launch wizard is opened with.
struct FirstLaunchRequest {
    bool include_beta_distributors = false;
    std::optional<std::string> preferred_distributor_slug;
    std::optional<std::string> prefill_client;
};

class Velorin2;

// How the controller builds windows and reaches the system; every member has a default.
struct Velorin2Hooks {
    using DoneCallback = std::function<void(const std::string& result)>;
    using ManualCallback =
        std::function<void(std::optional<std::string> slug, std::optional<std::string> client)>;
    std::function<QWidget*(Velorin2&, const FirstLaunchRequest&)> open_first_launch;
    // mode "v1" (with the detection record) or "server".
    std::function<QWidget*(Velorin2&, const std::string& mode,
                           const std::optional<migration::V1InstallInfo>&)>
        open_migration;
    std::function<QWidget*(Velorin2&, const TicketCapture&)> open_main_window;
    std::function<void(QWidget*)> close_main_window;
    // Null when no settings window can be made.
    std::function<QWidget*(Velorin2&)> open_settings;
    std::function<void(QWidget* settings, const std::string& text, const std::string& colour)>
        set_update_status;
    // The whole desktop, before any window opens; throws or returns a null image when the
    // screens cannot be grabbed. Runs on the key thread.
    std::function<QImage()> grab;
    // The PNG of a grab under the size rule, and the release of the capture's buffers; both run
    // on the encoding worker.
    ScreenshotEncoder::Encode encode;
    ScreenshotEncoder::Release release_capture_buffers;
    // Starts a new process of the program; empty text on success, else the reason.
    std::function<std::string()> relaunch;
    std::function<std::string(bool enabled)> register_startup;
    std::function<void()> end_event_loop;
    bool start_hotkey_listener = true;
    bool show_tray = true;
    bool start_background_checks = true;  // "UpdateThread" and "ConfigSyncThread"
};

struct Velorin2Options {
    std::filesystem::path config_dir;  // empty: the standard configuration folder
    std::string api_base_url;          // empty: default_base_url()
    std::string update_url;            // empty: default_update_url()
    std::chrono::milliseconds poll_interval{80};
    std::chrono::milliseconds update_check_delay{6000};
    std::chrono::milliseconds config_sync_delay{4000};
    std::chrono::milliseconds quit_for_update_delay{900};
    // While unconfigured with a pending bootstrap file kept for an unreachable service.
    std::chrono::milliseconds pending_retry_interval{30000};
    Updater::Options updater;
    Velorin2Hooks hooks;
};

class Velorin2 {
  public:
    using Json = nlohmann::ordered_json;

    explicit Velorin2(Velorin2Options options = {});
    ~Velorin2();
    Velorin2(const Velorin2&) = delete;
    Velorin2& operator=(const Velorin2&) = delete;

    // Start-up decision, then the event loop; returns when the loop has ended.
    int run();
    // The start-up decision and the first poll, without entering the loop (run() and tests).
    void start();

    PendingBootstrap _try_consume_pending_install_bootstrap();
    void _show_first_launch();
    void _open_manual_first_launch(std::optional<std::string> preferred_distributor_slug = {},
                                   std::optional<std::string> prefill_client = {});
    void _on_first_launch_done(const std::string& result);
    void _init_app();
    void _start_hotkey();
    void _on_hotkey();
    void _poll_queue();
    void _open_main_window(const TicketCapture& capture);
    void _open_settings();
    void _change_hotkey(const std::string& new_key);
    void _set_startup(bool enabled);
    void _quit();
    void _quit_for_update();
    void _reconfigure(bool developer_manual_first_launch = false);
    void _restart_application();

    void _bg_update_check();
    void _request_update_check(QWidget* settings_window = nullptr);
    void _run_update_check(QWidget* settings_window, bool silent_errors = false);
    void _bg_config_sync();
    std::string _version_check_url() const;

    // Shared with the windows the controller makes, and with tests.
    std::shared_ptr<ConfigManager> config() const;
    std::shared_ptr<ApiClient> api() const;
    std::shared_ptr<SyncManager> sync() const;
    std::shared_ptr<Updater> updater() const;
    EventQueue& queue();
    QWidget* root_window() const;
    QWidget* main_window() const;
    QWidget* settings_window() const;
    QWidget* first_config_window() const;
    TrayManager* tray() const;
    std::shared_ptr<HotkeyListener> hotkey_listener() const;
    bool loop_ended() const { return loop_ended_; }
    bool pending_retry_armed() const;
    std::filesystem::path pending_bootstrap_file() const;

    struct Shared;  // what detached workers keep alive

  private:
    void dispatch(const Event& event);
    void end_loop();
    void stop_services();
    void retire_tray();
    void start_background_checks();
    void arm_pending_retry();
    // Console line and, once the tray icon shows, a notification.
    void report_save_failure(const std::string& message);
    void retry_pending_bootstrap();
    void on_pending_retry_done(PendingBootstrap outcome);

    Velorin2Options options_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QWidget> root_;
    QTimer* poll_timer_ = nullptr;  // child of the root window
    QPointer<QWidget> main_window_;
    QPointer<QWidget> settings_window_;
    QPointer<QWidget> first_config_window_;
    bool first_config_is_wizard_ = false;
    QTimer* pending_timer_ = nullptr;  // child of the root window
    bool pending_retry_running_ = false;
    std::unique_ptr<TrayManager> tray_;
    std::vector<std::unique_ptr<TrayManager>> stopped_trays_;
    std::shared_ptr<HotkeyListener> hotkey_;
    bool loop_ended_ = false;
};
