#pragma once
// The program's icon in the notification area, its short menu and its notifications.
//
// Qt's tray icon must live on the GUI thread, so start() builds it there and returns at once
// (the icon runs on the main event loop rather than on a thread of its own). stop() and notify()
// may be called from any thread, before start() too: they then do nothing. The menu's lines are
// reported as signals on the GUI thread.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;

class TrayManager : public QObject {
    Q_OBJECT

  public:
    // Shows one notification; the default uses the icon's balloon (tests read them instead).
    using Notifier = std::function<void(const std::string& title, const std::string& message)>;

    static constexpr const char* TOOLTIP = "Velorin2 — Actif";

    explicit TrayManager(QObject* parent = nullptr);
    ~TrayManager() override;
    TrayManager(const TrayManager&) = delete;
    TrayManager& operator=(const TrayManager&) = delete;

    // GUI thread. Builds the picture, the menu and the icon and shows it; a second call does
    // nothing, and a stopped tray is not started again.
    void start();
    void stop();
    void notify(const std::string& title, const std::string& message);
    // GUI thread. The line "Nouvelle demande" at the top of the menu, for a workstation without
    // a trigger key; before or after start().
    void set_ticket_entry(bool shown);

    bool running() const { return running_.load(); }
    void set_notifier(Notifier notifier);

    // GUI thread; null before start() and after stop().
    QMenu* menu() const;
    QSystemTrayIcon* icon() const;
    QImage picture() const;

    // The first candidate that exists and opens as an image, else the orange 64 x 64 square.
    static QImage load_picture(const QStringList& candidates);
    static QStringList icon_candidates();

  Q_SIGNALS:
    // "Paramètres", "Vérifier les mises à jour" and "Quitter" of the menu.
    void settings_requested();
    // "Nouvelle demande" (only while shown).
    void ticket_requested();
    void update_check_requested();
    void quit_requested();

  private:
    void build();
    void remove();
    void show_notification(const std::string& title, const std::string& message);
    // Runs `fn` on the GUI thread: now when already there, else queued.
    void on_gui_thread(std::function<void()> fn);

    std::unique_ptr<QObject> context_;  // lives on the GUI thread; queued calls die with it
    QPointer<QObject> guard_;           // made with context_, for calls from other threads
    std::unique_ptr<QMenu> menu_;
    QAction* ticket_entry_ = nullptr;    // owned by menu_, while shown
    QAction* settings_entry_ = nullptr;  // owned by menu_
    bool ticket_entry_shown_ = false;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QImage picture_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
    mutable std::mutex notifier_mutex_;
    Notifier notifier_;
};
