// labels: threads
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <thread>

#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/tray_manager.h"

namespace {

// Holds what a tray emits during one test: quit counts quit signals, and notes keeps (title,
// message) pairs in arrival order. Declare it before the tray, because the notifier and the slots
// hold references to it and locals are destroyed in reverse order.
struct Recorder {
    int quit = 0;
    std::vector<std::pair<std::string, std::string>> notes;
};

std::unique_ptr<TrayManager> make_tray(Recorder& r) {
    auto tray = std::make_unique<TrayManager>();
    tray->set_notifier(
        [&r](const std::string& t, const std::string& m) { r.notes.emplace_back(t, m); });
    return tray;
}

}  // namespace

TEST(TrayManager, PictureFallsBackToTheOrangeSquare) {
    test::TempDir dir;
    // This file exists but cannot be decoded, so the first call meets both kinds of bad candidate,
    // one absent and one unreadable, before the square is used.
    test::write_file(dir / "vlr2.ico", "not an icon");
    QImage square =
        TrayManager::load_picture({QString::fromStdString((dir / "missing.ico").string()),
                                   QString::fromStdString((dir / "vlr2.ico").string())});
    EXPECT_EQ(square.size(), QSize(64, 64));
    EXPECT_EQ(square.pixelColor(0, 0), QColor("#ea580c"));
    EXPECT_EQ(square.pixelColor(63, 63), QColor("#ea580c"));

    // An unreadable candidate is skipped in favour of the next usable one.
    const QString real = QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources/vlr2.ico");
    QImage icon =
        TrayManager::load_picture({QString::fromStdString((dir / "vlr2.ico").string()), real});
    EXPECT_FALSE(icon.isNull());
    // Size is what tells the two pictures apart here, so this check relies on the real icon not
    // loading at 64x64.
    EXPECT_NE(icon.size(), QSize(64, 64)) << "the real icon, not the square";
}

TEST(TrayManager, MenuLinesAndWiring) {
    Recorder r;
    auto tray = make_tray(r);
    // The menu is built by start(), not by the constructor.
    EXPECT_EQ(tray->menu(), nullptr);
    tray->start();
    ASSERT_NE(tray->menu(), nullptr);
    EXPECT_EQ(tray->icon()->toolTip(), QStringLiteral("Velorin2 — Actif"));
    EXPECT_FALSE(tray->icon()->icon().isNull());

    // Positions used below: 0 is the title, 1 and 4 are separators, 2 is settings, 3 is the update
    // check, 5 is quit.
    const QList<QAction*> actions = tray->menu()->actions();
    QStringList lines;
    for (QAction* a : actions) lines << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(lines, (QStringList{"Velorin2", "-", "Paramètres", "Vérifier les mises à jour", "-",
                                  "Quitter"}));
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(tray->menu()->defaultAction(), nullptr);

    QSignalSpy settings(tray.get(), &TrayManager::settings_requested);
    QSignalSpy update(tray.get(), &TrayManager::update_check_requested);
    QSignalSpy quit(tray.get(), &TrayManager::quit_requested);
    actions[0]->trigger();  // the disabled title does nothing
    actions[2]->trigger();
    actions[3]->trigger();
    actions[3]->trigger();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(update.count(), 2);
    EXPECT_EQ(quit.count(), 0);
}

TEST(TrayManager, QuitFromItsOwnMenuRemovesTheIcon) {
    Recorder r;
    std::unique_ptr<TrayManager> tray;
    tray = std::make_unique<TrayManager>();
    // stop() runs inside the signal raised by the menu's own action, so the menu must outlive that
    // call. That is why the null checks on menu and icon come only after the events are flushed,
    // while running() is already false before.
    QObject::connect(tray.get(), &TrayManager::quit_requested, [&] {
        ++r.quit;
        tray->stop();
    });
    tray->start();
    tray->menu()->actions().last()->trigger();
    EXPECT_EQ(r.quit, 1);
    EXPECT_FALSE(tray->running());
    test::flush_events();
    EXPECT_EQ(tray->menu(), nullptr);
    EXPECT_EQ(tray->icon(), nullptr);
    tray->start();  // a stopped tray stays stopped
    EXPECT_FALSE(tray->running());
}

TEST(TrayManager, NotificationsOnlyWhileTheIconExists) {
    Recorder r;
    auto tray = make_tray(r);
    tray->notify("avant", "start");
    // The same recorder serves both trays, so it must still be empty here for the later count of 2
    // to belong to tray2 alone.
    tray->stop();  // before start: nothing
    test::flush_events();
    EXPECT_TRUE(r.notes.empty());

    auto tray2 = make_tray(r);
    tray2->start();
    tray2->notify("Velorin2", "Vous utilisez la dernière version (2.1.8).");
    // join() makes sure the call from the other thread has returned before the flush, so its note
    // comes second.
    std::thread([&] { tray2->notify("Mode offline", "depuis un autre fil"); }).join();
    test::flush_events();
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(r.notes[0], (std::pair<std::string, std::string>{
                              "Velorin2", "Vous utilisez la dernière version (2.1.8)."}));
    EXPECT_EQ(r.notes[1].first, "Mode offline");

    std::thread([&] { tray2->stop(); }).join();
    tray2->notify("après", "stop");
    test::flush_events();
    EXPECT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(tray2->icon(), nullptr);
}
