// Contrast of what the windows draw: every text/background pair of the light look reaches the
// WCAG ratio (4.5:1, 3:1 for large text), and with high contrast asked for the windows keep no
// colour of their own and read in the system's palette.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>

#include "core/config_manager.h"
#include "core/records.h"
#include "core/settings.h"
#include "service/api_client.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/settings/parameters_tab.h"
#include "ui/settings/settings_window.h"
#include "ui/setup/first_launch_window.h"
#include "ui/theme.h"
#include "ui/ticket/message_dialog.h"
#include "ui/ticket/overlays.h"
#include "ui/ticket/submission_flow.h"
#include "ui/ticket/ticket_window.h"

namespace {

double channel(double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Large text: 18 pt, or 14 pt bold (24 px, or 18.67 px bold).
double needed(int px, bool bold) {
    return (px >= 24 || (bold && px * 3 >= 56)) ? 3.0 : 4.5;
}

}  // namespace

TEST(Contrast, RatioMatchesKnownValues) {
    EXPECT_NEAR(ratio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ratio(QColor("#94a3b8"), Qt::white), 2.56, 0.01);
    EXPECT_NEAR(ratio(QColor("#ffffff"), QColor("#2563eb")), 5.17, 0.01);
}

TEST(Contrast, EveryDrawnPairOfTheLightLookIsReadable) {
    for (const theme::TextPair& pair : theme::drawn_text_pairs()) {
        const double r = ratio(QColor(pair.text), QColor(pair.background));
        EXPECT_GE(r, needed(pair.px, pair.bold))
            << pair.what << ": " << pair.text << " on " << pair.background << " = " << r;
    }
}

TEST(Contrast, DarkenedShadesStayCloseToTheirColours) {
    // Each readable shade is its colour mixed with black: same hue, only darker.
    const std::pair<const char*, const char*> shades[] = {
        {theme::HINT, theme::HINT_TEXT},       {theme::ERROR, theme::ERROR_TEXT},
        {theme::WARNING, theme::WARNING_TEXT}, {theme::INFO, theme::LINK_TEXT},
        {theme::SUCCESS, theme::SUCCESS_TEXT}, {theme::ACCENT, theme::ACCENT_TEXT},
        {theme::ACCENT, theme::ACCENT_FILL}};
    for (const auto& [original, shade] : shades) {
        const QColor a(original), b(shade);
        EXPECT_LT(b.lightness(), a.lightness()) << shade;
        EXPECT_NEAR(a.hslHueF(), b.hslHueF(), 0.02) << shade;
    }
}

// A hovered button turns darker than its fill: the fills darkened for their white captions have
// their hovers darkened by the same step (read from the style sheets the buttons carry).
TEST(Contrast, HoveredButtonsTurnDarkerThanTheirFill) {
    test::TempDir tmp;
    auto cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    cfg->set(settings::BUTTONS, json_fields::Json::array({{{"id", 1}, {"label", "Panne"}}}));
    auto api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 2);
    TicketWindow::set_screen_size_for_tests(QSize(1280, 720));
    ParametersTab::set_key_watch_starter_for_tests([](const auto&) {});
    auto* ticket = new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
    auto* settings_window = new SettingsWindow(Services{.config = cfg, .version = "2.1.8"});
    auto* wizard = new FirstLaunchWindow(Services{.version = "2.1.8"});
    auto* dialog = new MessageDialog(records::parse_distributor_message(
        {{"title", "Arrêt"}, {"content", "Service fermé."}, {"display_mode", "block"}}));
    for (QWidget* w : std::initializer_list<QWidget*>{ticket, settings_window, wizard, dialog})
        w->show();
    test::settle_widgets(50);
    auto* record = settings_window->findChild<QPushButton*>(QStringLiteral("recordButton"));
    ASSERT_NE(record, nullptr);
    record->click();  // waiting for a key: the red fill
    test::settle_widgets(20);
    auto by_text = [](QWidget* window, const QString& text) -> QPushButton* {
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    };
    const std::pair<const char*, QPushButton*> buttons[] = {
        {"Annuler", ticket->findChild<QPushButton*>(QStringLiteral("cancelButton"))},
        {"Fermer", by_text(dialog, QStringLiteral("Fermer"))},
        {"waiting key", record},
        {"Configurer", by_text(wizard, QStringLiteral("Configurer"))},
    };
    // The colours the button's style sheet gives it, at rest and hovered.
    auto colour_of = [](QPushButton* b, const QString& selector) {
        const QRegularExpression rule(
            QRegularExpression::escape(selector) +
            QStringLiteral(R"(\s*\{[^}]*background:\s*(#[0-9a-fA-F]{6}))"));
        return QColor(rule.match(b->styleSheet()).captured(1));
    };
    for (const auto& [what, button] : buttons) {
        ASSERT_NE(button, nullptr) << what;
        const QColor fill = colour_of(button, QStringLiteral("QPushButton "));
        const QColor hover = colour_of(button, QStringLiteral("QPushButton:hover"));
        ASSERT_TRUE(fill.isValid() && hover.isValid()) << what;
        EXPECT_LT(luminance(hover), luminance(fill) * 0.8)
            << what << ": " << hover.name().toStdString() << " over " << fill.name().toStdString();
        EXPECT_NEAR(hover.hslHueF(), fill.hslHueF(), 0.03) << what;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ticket, settings_window, wizard, dialog})
        delete w;
    ParametersTab::set_key_watch_starter_for_tests(nullptr);
    TicketWindow::set_screen_size_for_tests(std::nullopt);
}

// With the system's high-contrast palette, the windows carry no style sheet or palette of their
// own, and every label, button and entry reads at 4.5:1 in it.
TEST(Contrast, HighContrastWindowsUseTheSystemPalette) {
    const QPalette before = QApplication::palette();
    QPalette system(Qt::white, Qt::black);
    system.setColor(QPalette::Base, Qt::black);
    system.setColor(QPalette::Text, Qt::white);
    system.setColor(QPalette::Button, Qt::black);
    system.setColor(QPalette::ButtonText, QColor("#ffff00"));
    system.setColor(QPalette::PlaceholderText, QColor("#c0c0c0"));
    QApplication::setPalette(system);
    theme::set_system_colours(true);

    test::TempDir tmp;
    auto cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    cfg->set(settings::BUTTONS,
             json_fields::Json::array({{{"id", 1}, {"label", "Panne"}, {"color", "#ea580c"}}}));
    auto api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 2);
    TicketWindow::set_screen_size_for_tests(QSize(1280, 720));
    std::vector<QWidget*> windows;
    auto* ticket = new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
    ticket->submission()->overlays()->show_success({"1042", "Panne", "Marivane", false, ""});
    windows.push_back(ticket);
    windows.push_back(new SettingsWindow(Services{.config = cfg, .version = "2.1.8"}));
    auto* wizard = new FirstLaunchWindow(Services{.version = "2.1.8"});
    windows.push_back(wizard);
    for (QWidget* w : windows) w->show();
    test::settle_widgets(50);

    for (QWidget* window : windows) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            EXPECT_TRUE(w->styleSheet().isEmpty())
                << w->metaObject()->className() << " " << w->objectName().toStdString();
            QPalette::ColorRole fg = QPalette::WindowText, bg = QPalette::Window;
            if (qobject_cast<QPushButton*>(w)) fg = QPalette::ButtonText, bg = QPalette::Button;
            if (qobject_cast<QLineEdit*>(w)) fg = QPalette::Text, bg = QPalette::Base;
            if (!qobject_cast<QLabel*>(w) && !qobject_cast<QPushButton*>(w) &&
                !qobject_cast<QLineEdit*>(w))
                continue;
            EXPECT_GE(ratio(w->palette().color(fg), w->palette().color(bg)), 4.5)
                << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    }
    for (QWidget* w : windows) delete w;
    theme::set_system_colours(false);
    QApplication::setPalette(before);
    TicketWindow::set_screen_size_for_tests(std::nullopt);
}

namespace {

// A pixel of the high-contrast palette below or a blend of two of its colours: greys and the
// yellow of its button text and highlight. The program's own orange, green, blue and red fail.
bool from_palette(const QColor& c) {
    return std::abs(c.red() - c.green()) <= 8 && c.blue() <= std::max(c.red(), c.green()) + 8;
}

// Pixels of `w` that are not from the palette, per thousand (resampled pictures may leave a few
// stray tints at the edges of their strokes).
int foreign_per_mille(QWidget* w) {
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) count += from_palette(img.pixelColor(x, y)) ? 0 : 1;
    return static_cast<int>(1000LL * count / std::max(1LL, 1LL * img.width() * img.height()));
}

int pixels_of(QWidget* w, const QColor& colour) {
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) count += img.pixelColor(x, y) == colour ? 1 : 0;
    return count;
}

}  // namespace

// What the program paints itself (the action button's pictogram and focus ring, the banner, the
// cards with their spinner, check and countdown, the phone pictogram, the switch) takes the
// system's colours in high contrast, and is still drawn.
TEST(Contrast, HighContrastPaintedPiecesTakeTheSystemColours) {
    const QColor yellow("#ffff00");
    const QPalette before = QApplication::palette();
    QPalette system(Qt::white, Qt::black);
    system.setColor(QPalette::Base, Qt::black);
    system.setColor(QPalette::Text, Qt::white);
    system.setColor(QPalette::Button, Qt::black);
    system.setColor(QPalette::ButtonText, yellow);
    system.setColor(QPalette::Highlight, yellow);
    system.setColor(QPalette::HighlightedText, Qt::black);
    system.setColor(QPalette::Mid, QColor("#808080"));
    system.setColor(QPalette::PlaceholderText, QColor("#c0c0c0"));

    test::TempDir tmp;
    auto cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    cfg->set(settings::BUTTONS,
             json_fields::Json::array({{{"id", 1},
                                        {"label", "Panne"},
                                        {"color", "#ea580c"},
                                        {"icon_type", "fontawesome"},
                                        {"icon_value", "fa-phone"}},
                                       {{"id", 2}, {"label", "Rappel"}, {"color", "#16a34a"}}}));
    auto api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 2);
    TicketWindow::set_screen_size_for_tests(QSize(1280, 720));
    set_resource_dir_for_tests(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources"));
    const json_fields::Json banner = {{"severity", "warning"},
                                      {"title", "Maintenance ce soir"},
                                      {"content", "Le service sera indisponible de 20 h à 21 h."}};

    for (const bool high_contrast : {false, true}) {
        SCOPED_TRACE(high_contrast ? "high contrast" : "own look");
        if (high_contrast) {
            QApplication::setPalette(system);
            theme::set_system_colours(true);
        }
        // In the program's own look each piece has colours of its own: the check sees them.
        auto expect_system = [&](QWidget* w, const char* what) {
            ASSERT_NE(w, nullptr) << what;
            if (high_contrast)
                EXPECT_LE(foreign_per_mille(w), 2) << what;
            else
                EXPECT_GT(foreign_per_mille(w), 2) << what;
        };
        auto* ticket = new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
        ticket->show_banner(records::parse_distributor_message(banner));
        test::settle_widgets(50);
        QPushButton* action = ticket->action_buttons().front();
        action->setFocus(Qt::TabFocusReason);
        test::settle_widgets(20);
        expect_system(action, "action button");
        if (high_contrast) {
            // The pictogram and the focus ring are drawn, in the button text's colour.
            EXPECT_GT(pixels_of(action, yellow), 20);
        }
        expect_system(ticket->findChild<QFrame*>(QStringLiteral("messageBanner")), "banner");

        TicketOverlays* overlays = ticket->submission()->overlays();
        overlays->show_sending();
        overlays->sending_tick();
        QLabel* spinner = overlays->spinner_label();
        overlays->stop_sending();
        test::settle_widgets(20);
        expect_system(spinner, "spinner");
        if (high_contrast) {
            EXPECT_GT(pixels_of(spinner, Qt::white), 20) << "spinner drawn";
        }
        overlays->show_success({"1042", "Panne", "Marivane", true, ""});
        overlays->stop_animations();
        overlays->check_step(1000);
        test::settle_widgets(20);
        expect_system(overlays->check_label(), "check");
        expect_system(overlays->card(), "success card");
        if (high_contrast) {
            EXPECT_GT(pixels_of(overlays->check_label(), yellow), 100) << "check drawn";
        }
        overlays->stop_countdown();
        overlays->show_no_internet("04 00 00 00 00");
        test::settle_widgets(20);
        expect_system(overlays->card()->findChild<QFrame*>(QStringLiteral("phoneBlock")),
                      "phone block");
        overlays->hide();
        delete ticket;

        auto* settings = new SettingsWindow(Services{.config = cfg, .version = "2.1.8"});
        settings->show();
        test::settle_widgets(50);
        auto* toggle = settings->findChild<QAbstractButton*>(QStringLiteral("startupSwitch"));
        ASSERT_NE(toggle, nullptr);
        for (const bool on : {true, false}) {
            toggle->setChecked(on);
            expect_system(toggle, on ? "switch on" : "switch off");
        }
        delete settings;
    }
    theme::set_system_colours(false);
    QApplication::setPalette(before);
    TicketWindow::set_screen_size_for_tests(std::nullopt);
    set_resource_dir_for_tests(QString());
}
