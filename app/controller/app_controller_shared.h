#pragma once
// Internal to the controller: the share of its state that detached workers (key listener,
// update check, configuration sync, sync before a ticket) keep alive through a shared pointer,
// so a quit while they run never leaves them with a dangling controller.
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

#include "controller/event_queue.h"
#include "controller/app_controller.h"

struct Velorin2::Shared {
    Shared(std::shared_ptr<ConfigManager> c, std::shared_ptr<ApiClient> a,
           std::shared_ptr<SyncManager> s, std::shared_ptr<Updater> u, Velorin2Options o)
        : config(std::move(c)),
          api(std::move(a)),
          sync(std::move(s)),
          updater(std::move(u)),
          options(std::move(o)),
          encoder(std::make_shared<ScreenshotEncoder>(options.hooks.encode,
                                                      options.hooks.release_capture_buffers)) {}

    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<SyncManager> sync;
    std::shared_ptr<Updater> updater;
    EventQueue queue;
    const Velorin2Options options;                 // hooks filled in; read-only after construction
    std::atomic<bool> hotkey_notice_given{false};  // the key-unavailable notification, once
    // Encodes each grab while its ticket window is open.
    const std::shared_ptr<ScreenshotEncoder> encoder;

    void notify(const std::string& title, const std::string& message);
    // Sets the settings window's update-status line on the GUI thread, if the window still lives.
    void set_status(const QPointer<QWidget>& settings, const std::string& text,
                    const std::string& colour);
    std::string version_check_url() const;

    static void on_hotkey(Shared& shared);
    static void run_update_check(const std::shared_ptr<Shared>& shared,
                                 const QPointer<QWidget>& settings, bool silent_errors);
    static void bg_config_sync(const std::shared_ptr<Shared>& shared);
};

// Real windows, capture, launcher and start-up registration for every hook left empty.
void fill_default_hooks(Velorin2Hooks& hooks);
