// The tray icon of the real program: its menu, the settings window it opens, and a clean end
// through "Quitter".
#include <QColor>

#include "support/e2e_fixture.h"

using e2e_test::EndToEnd;

TEST_F(EndToEnd, TrayMenuOpensSettingsAndQuitEndsTheProgram) {
    const auto children_before = e2e_test::live_children();
    ASSERT_TRUE(start_configured_app());
    auto icon = desktop_.tray_icon(QStringLiteral("Velorin2"), 10000);
    ASSERT_TRUE(icon);
    // The program's own picture sits in the tray host (an orange mark).
    EXPECT_TRUE(e2e::find_colour(desktop_.grab(*icon), QColor(QStringLiteral("#ea580c")).rgb()));

    ASSERT_TRUE(desktop_.click(icon->centre(), 3));
    e2e::pause_ms(700);
    const int screen_width = desktop_.grab_screen().width();
    const e2e::Rect menu_area{std::max(0, icon->x - 400), 0,
                              screen_width - std::max(0, icon->x - 400), 260};
    const QString menu = desktop_.read_text(desktop_.grab(menu_area));
    // The greyed title line "Velorin2" is too pale for the reader; the keys below show that
    // it cannot be chosen ("Down" lands on "Paramètres").
    for (const char* item : {"Param", "mises", "Quitter"})
        EXPECT_TRUE(menu.contains(QString::fromUtf8(item))) << item << " not in:\n"
                                                            << menu.toStdString();
    ASSERT_TRUE(desktop_.key(QStringLiteral("Escape")));

    // "Paramètres", twice: one settings window.
    ASSERT_TRUE(choose_in_tray_menu(QStringLiteral("Down Return")));
    ASSERT_TRUE(desktop_.wait_window(e2e::SETTINGS_WINDOW_TITLE, 15000, app_->pid()))
        << desktop_.last_error();
    ASSERT_TRUE(choose_in_tray_menu(QStringLiteral("Down Return")));
    e2e::pause_ms(1000);
    EXPECT_EQ(desktop_.windows(e2e::SETTINGS_WINDOW_TITLE, app_->pid()).size(), 1u);

    // "Quitter" is the last item.
    const auto app_children = e2e_test::children_of(app_->pid(), /*with_zombies=*/true);
    ASSERT_TRUE(choose_in_tray_menu(QStringLiteral("Up Return")));
    ASSERT_TRUE(app_->wait_finished(15000)) << "still running after \"Quitter\"";
    EXPECT_FALSE(app_->crashed());
    EXPECT_EQ(app_->exit_code(), 0);
    EXPECT_TRUE(app_children.empty()) << "the program had child processes";
    // Anything the program left running would now be ours (we are the subreaper).
    auto leftovers = e2e_test::live_children();
    for (int pid : children_before) leftovers.erase(pid);
    EXPECT_TRUE(leftovers.empty()) << leftovers.size() << " process(es) left behind";
}
