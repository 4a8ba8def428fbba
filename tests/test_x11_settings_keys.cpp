// Key recording in the settings window with the real global keyboard hook on an X server; keys
// are typed with xdotool. Not under the thread sanitizer: Qt's own xcb and D-Bus threads hand
// memory over through Qt's futex locks, which the sanitizer cannot see in a Qt not built with
// it. The window's threads are checked under it by test_settings_window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "support/programs.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/settings/settings_window.h"

namespace {

::testing::AssertionResult xdotool_key(const char* key) {
    return test::run_program(QStringLiteral("xdotool"),
                             {QStringLiteral("key"), QLatin1String(key)});
}

}  // namespace

TEST(X11SettingsKeys, RealHookRecordsAcceptedKeyAndAnswersOthers) {
    ASSERT_TRUE(test::x_display_available());
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(test::program_available("xdotool"));

    test::TempDir tmp;
    auto config = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    std::vector<std::string> changes;
    auto* win = new SettingsWindow(Services{.config = config, .version = "2.1.8"});
    QObject::connect(win, &SettingsWindow::hotkey_changed,
                     [&](const std::string& name) { changes.push_back(name); });
    QPointer<SettingsWindow> guard(win);
    win->show();
    win->activateWindow();
    test::wait_until([&] { return win->isActiveWindow(); }, 2000);

    win->findChild<QPushButton*>(QStringLiteral("recordButton"))->click();
    ASSERT_TRUE(win->recording());
    // Let the hook install before typing.
    test::run_events_for(400);

    if (win->isActiveWindow()) {
        ASSERT_TRUE(xdotool_key("a"));
        EXPECT_TRUE(test::wait_until([&] {
            return win->findChild<QLabel*>(QStringLiteral("hotkeyHint"))->text() ==
                   QStringLiteral("Touche non supportée, réessayez.");
        }));
        EXPECT_TRUE(win->recording());
    }

    ASSERT_TRUE(xdotool_key("F11"));
    ASSERT_TRUE(test::wait_until([&] { return !changes.empty(); }));
    EXPECT_EQ(changes, std::vector<std::string>{"f11"});
    EXPECT_EQ(win->findChild<QLabel*>(QStringLiteral("hotkeyLabel"))->text(),
              QStringLiteral("F11"));
    EXPECT_EQ(win->findChild<QLabel*>(QStringLiteral("hotkeyHint"))->text(),
              QStringLiteral("Touche enregistrée : F11"));
    ConfigManager disk(tmp.path() / "Velorin2");
    EXPECT_EQ(disk.value(settings::TRIGGER_KEY), "f11");
    EXPECT_EQ(disk.value(settings::TRIGGER_KEY_DISPLAY), "F11");

    // The wait is over: a further key changes nothing.
    ASSERT_TRUE(xdotool_key("F12"));
    test::run_events_for(300);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(config->value(settings::TRIGGER_KEY), "f11");
    delete guard.data();
}
