/*
 * Builds the tray icon and its menu on the GUI thread and turns the choices made there into
 * signals. Two atomic flags drive the life cycle: running_ holds from the end of the build until
 * removal, and stopped_ stays set once raised. Stopping and notifying pass through on_gui_thread,
 * so the menu and icon pointers are not touched from a worker thread. A notification goes to the
 * notifier when one is set, otherwise to the icon's balloon.
 */
#include "ui/tray_manager.h"

#include <QAction>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "core/log.h"
#include "core/qt_text.h"
#include "platform/paths.h"
#include "ui/gui_thread.h"
#include "ui/resources.h"
#include "ui/theme.h"

TrayManager::TrayManager(QObject* parent)
    : QObject(parent), context_(std::make_unique<QObject>()), guard_(context_.get()) {}

TrayManager::~TrayManager() {
    stopped_ = true;
    // Called directly rather than queued: context_ dies with this object, and a queued call would
    // be dropped with it.
    remove();
}

QStringList TrayManager::icon_candidates() {
    const QString code_dir = to_qstring(platform::path_to_utf8(platform::executable_dir()));
    return {resource_path(QStringLiteral("vlr2.ico")),
            QDir(code_dir).filePath(QStringLiteral("vlr2.ico")),
            QDir(code_dir).filePath(QStringLiteral("../app/resources/vlr2.ico"))};
}

QImage TrayManager::load_picture(const QStringList& candidates) {
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) continue;
        QImage image = QImageReader(path).read();
        if (!image.isNull()) return image;
    }
    QImage square(64, 64, QImage::Format_RGB32);
    square.fill(QColor(QLatin1String(theme::ACCENT)));
    return square;
}

void TrayManager::set_notifier(Notifier notifier) {
    std::lock_guard lock(notifier_mutex_);
    notifier_ = std::move(notifier);
}

QMenu* TrayManager::menu() const {
    return menu_.get();
}
QSystemTrayIcon* TrayManager::icon() const {
    return icon_.get();
}
QImage TrayManager::picture() const {
    return picture_;
}

void TrayManager::on_gui_thread(std::function<void()> fn) {
    // On the GUI thread the effect is complete when this returns; from another thread the caller
    // goes on before `fn` has run.
    if (gui_thread::is_current())
        fn();
    else
        gui_thread::post(guard_, std::move(fn));
}

void TrayManager::start() {
    if (running_ || stopped_) return;
    build();
    // Set after build(), so notify() lets nothing through before the icon exists.
    running_ = true;
}

void TrayManager::build() {
    picture_ = load_picture(icon_candidates());
    menu_ = std::make_unique<QMenu>();
    QAction* title = menu_->addAction(QStringLiteral("Velorin2"));
    title->setEnabled(false);
    menu_->addSeparator();
    QAction* settings = menu_->addAction(QStringLiteral("Paramètres"));
    // Kept before set_ticket_entry() runs, which inserts its line in front of this one.
    settings_entry_ = settings;
    // Replays a choice made before start(), when there was no menu and just the flag was stored.
    set_ticket_entry(ticket_entry_shown_);
    QAction* update = menu_->addAction(QStringLiteral("Vérifier les mises à jour"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quitter"));
    connect(settings, &QAction::triggered, this, &TrayManager::settings_requested);
    connect(update, &QAction::triggered, this, &TrayManager::update_check_requested);
    connect(quit, &QAction::triggered, this, &TrayManager::quit_requested);

    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setObjectName(QStringLiteral("Velorin2"));
    icon_->setIcon(QIcon(QPixmap::fromImage(picture_)));
    icon_->setToolTip(QString::fromUtf8(TOOLTIP));
    icon_->setContextMenu(menu_.get());
    // The icon appears by itself if a notification area shows up later.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Once per process, even if several trays are built.
        static std::once_flag said;
        std::call_once(said, [] {
            logging::warning(logging::Area::Tray,
                             "Aucune zone de notification sur ce bureau : l’icône de Velorin2 "
                             "n’est pas affichée, la touche de capture reste active.");
        });
    }
    icon_->show();
}

void TrayManager::set_ticket_entry(bool shown) {
    ticket_entry_shown_ = shown;
    // Leaves when the menu already matches: a second call with true finds an entry, compares true
    // with true and adds no duplicate line.
    if (!menu_ || shown == (ticket_entry_ != nullptr)) return;
    if (!shown) {
        menu_->removeAction(ticket_entry_);
        ticket_entry_->deleteLater();
        ticket_entry_ = nullptr;
        return;
    }
    ticket_entry_ = new QAction(QStringLiteral("Nouvelle demande"), menu_.get());
    connect(ticket_entry_, &QAction::triggered, this, &TrayManager::ticket_requested);
    menu_->insertAction(settings_entry_, ticket_entry_);
}

void TrayManager::stop() {
    // The exchange lets a single caller through, even when several threads stop the tray at once.
    if (stopped_.exchange(true)) return;
    if (!running_) return;
    on_gui_thread([this] { remove(); });
}

// May run twice, from stop() and then from the destructor: the second time the pointers are null
// and nothing happens.
void TrayManager::remove() {
    running_ = false;
    if (icon_) {
        icon_->hide();
        // Detached first, so the icon keeps no pointer to a menu about to be deleted.
        icon_->setContextMenu(nullptr);
    }
    // The menu may be the sender of the running "Quitter" action: delete it later.
    ticket_entry_ = nullptr;
    settings_entry_ = nullptr;
    // release() empties the pointer at once, so menu() gives null while the object itself waits
    // for the event loop. The menu's actions are its children and go with it.
    if (QMenu* m = menu_.release()) m->deleteLater();
    if (QSystemTrayIcon* i = icon_.release()) i->deleteLater();
}

void TrayManager::notify(const std::string& title, const std::string& message) {
    if (!running_ || stopped_) return;
    // The texts are captured by value, because the caller's strings may be gone when a queued call
    // runs.
    on_gui_thread([this, title, message] {
        // Checked again, since the tray may have been stopped between queueing and running.
        if (!running_ || stopped_) return;
        show_notification(title, message);
    });
}

void TrayManager::show_notification(const std::string& title, const std::string& message) {
    Notifier notifier;
    {
        // Copied under the lock and called outside it, so a notifier may call set_notifier()
        // without a deadlock.
        std::lock_guard lock(notifier_mutex_);
        notifier = notifier_;
    }
    if (notifier) {
        notifier(title, message);
        return;
    }
    // Without balloon support the message is dropped. The delay is in milliseconds, so ten
    // seconds.
    if (icon_ && QSystemTrayIcon::supportsMessages())
        icon_->showMessage(to_qstring(title), to_qstring(message), QSystemTrayIcon::Information,
                           10000);
}
