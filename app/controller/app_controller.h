#pragma once
// The program's one top-level object: owns the long-lived services, makes the start-up
// decision, drains the event queue on the GUI thread, starts the background threads and carries
// out quit, restart and reconfigure. The background update check and configuration sync are
// operations of this class too (app_controller_checks.cpp); window construction goes through
// ControllerHooks so that tests can replace it.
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

#include "capture/screenshot_manager.h"
#include "controller/controller_hooks.h"
#include "controller/event_queue.h"
#include "migration/legacy_detection.h"
#include "service/updater.h"

class ApiClient;
class ConfigManager;
class HotkeyListener;
class QTimer;
class SyncManager;
class TrayManager;

inline constexpr const char* APP_VERSION = "2.1.8";
inline constexpr const char* PENDING_INSTALL_BOOTSTRAP_FILE = "pending_install_bootstrap.json";

struct AppControllerOptions {
    std::filesystem::path config_dir;  // empty: the standard configuration folder
    std::string api_base_url;          // empty: default_base_url()
    std::string update_url;            // empty: default_update_url()
    std::chrono::milliseconds poll_interval{80};
    std::chrono::milliseconds update_check_delay{6000};
    std::chrono::milliseconds config_sync_delay{4000};
    std::chrono::milliseconds quit_for_update_delay{900};
    Updater::Options updater;
    ControllerHooks hooks;
};

class AppController {
  public:
    using Json = nlohmann::ordered_json;

    explicit AppController(AppControllerOptions options = {});
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Start-up decision, then the event loop; returns when the loop has ended.
    int run();
    // The start-up decision and the first poll, without entering the loop (run() and tests).
    void start();

    void _try_consume_pending_install_bootstrap();
    void _show_first_launch();
    void _open_manual_first_launch(std::optional<std::string> preferred_distributor_slug = {},
                                   std::optional<std::string> prefill_client = {});
    void _on_first_launch_done(const std::string& result);
    void _init_app();
    void _start_hotkey();
    void _on_hotkey();
    void _poll_queue();
    void _open_main_window(const Capture& capture);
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
    std::filesystem::path pending_bootstrap_file() const;

    struct Shared;  // what detached workers keep alive

  private:
    void dispatch(const Event& event);
    void end_loop();
    void stop_services();
    void retire_tray();
    void start_background_checks();

    AppControllerOptions options_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QWidget> root_;
    QTimer* poll_timer_ = nullptr;  // child of the root window
    QPointer<QWidget> main_window_;
    QPointer<QWidget> settings_window_;
    QPointer<QWidget> first_config_window_;
    std::unique_ptr<TrayManager> tray_;
    std::vector<std::unique_ptr<TrayManager>> stopped_trays_;
    std::shared_ptr<HotkeyListener> hotkey_;
    bool loop_ended_ = false;
};
