// Layout of the windows with many buttons, banners, long texts and small screens, checked from
// the widgets' geometry: no two visible widgets overlap, every button and "Annuler" can be
// reached (visible or scrolled to), and no text is cut without "…". With VELORIN2_SHOT_DIR set,
// every case is also saved as a PNG to look at.
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QThread>
#include <cstdlib>

#include "capture/grab_summary.h"
#include "capture/pending_screenshot.h"
#include "capture/screenshot_encoder.h"
#include "core/config_manager.h"
#include "service/api_client.h"
#include "support/find_child.h"
#include "support/layout_checks.h"
#include "support/pictures.h"
#include "support/shots.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/setup/first_launch_window.h"
#include "ui/setup/migration_progress_window.h"
#include "ui/theme.h"
#include "ui/ticket/action_button.h"
#include "ui/ticket/message_banner.h"
#include "ui/ticket/message_dialog.h"
#include "ui/ticket/screenshot_preview.h"
#include "ui/ticket/submission_flow.h"
#include "ui/ticket/ticket_window.h"

#include "support/settle.h"

using json_fields::Json;
using test::expect_no_overlap;
using test::expect_texts_whole;
using test::in_window;
using test::visible_part;

namespace {

// --- the ticket window ----------------------------------------------------------------------

enum class Banner { None, Short, Long };

// One row of the table. The name starts with the number of buttons and appears in failure messages
// and picture names, so it must be unique.
struct TicketCase {
    const char* name;
    int buttons;
    Banner banner;
    bool long_texts;  // long captions (label and name-only records)
    bool error;       // the error line with the administrator's long hint
};

// Mixes few and many buttons with short and long texts instead of trying every combination. Each
// row runs on each entry of kScreens.
const std::vector<TicketCase> kTicketCases = {
    {"0_none_short", 0, Banner::None, false, false},
    {"1_short_short", 1, Banner::Short, false, false},
    {"1_long_long_error", 1, Banner::Long, true, true},
    {"2_none_long_error", 2, Banner::None, true, true},
    {"5_short_short", 5, Banner::Short, false, false},
    {"5_long_long_error", 5, Banner::Long, true, true},
    {"7_none_long", 7, Banner::None, true, false},
    {"7_short_short_error", 7, Banner::Short, false, true},
    {"11_none_short", 11, Banner::None, false, false},
    {"11_short_long", 11, Banner::Short, true, false},
    {"11_long_long_error", 11, Banner::Long, true, true},
};

const std::vector<QSize> kScreens = {{1280, 720}, {1366, 768}, {1920, 1080}};

const char* const kColours[] = {"#ea580c", "#1e3a5f", "#16a34a", "#7f1d1d",
                                "#111827", "#2563eb", "#64748b"};
const char* const kIcons[] = {"fa-phone",  "fa-server",  "fa-laptop", "fa-bug",      "fa-envelope",
                              "fa-wrench", "fa-desktop", "fa-tools",  "fa-question", "fa-rocket"};

// Builds the configured button list with cycling colours and icons. Every third button (i = 2, 5,
// 8) has the icon type "none" but still carries an icon value, which must then not matter.
Json ticket_buttons(int n, bool long_texts) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        Json b = {{"id", 100 + i},
                  {"is_active", true},
                  {"color", kColours[i % 7]},
                  {"icon_type", i % 3 == 2 ? "none" : "fontawesome"},
                  {"icon_value", kIcons[i % 10]}};
        // With long texts the even buttons have a label and the odd ones only a name, so the
        // caption also has to be found when no label exists.
        if (long_texts && i % 2 == 0)
            b["label"] = "Demande de rappel téléphonique par un technicien";
        else if (long_texts)
            b["name"] = "Signalement d'un incident sur le serveur de fichiers du cabinet";
        else
            b["label"] = "Action " + std::to_string(i + 1);
        list.push_back(b);
    }
    return list;
}

// Any value other than Short gives the long message, None included, so callers check for None
// before they call this.
Json banner_message(Banner banner) {
    if (banner == Banner::Short)
        return {{"severity", "warning"},
                {"title", "Maintenance ce soir"},
                {"content", "Le service sera indisponible de 20 h à 21 h."}};
    // The long form is also the only one with a link, so it is the one that brings up the banner's
    // link button.
    return {{"severity", "critical"},
            {"title", "Incident en cours sur la messagerie hébergée de votre distributeur"},
            {"content",
             "Depuis ce matin 8 h 40, l'envoi et la réception des e-mails sont perturbés pour "
             "une partie des clients. Nos équipes travaillent avec l'hébergeur pour rétablir le "
             "service au plus vite. Inutile de créer une demande pour ce seul problème : vous "
             "serez prévenu dès son retour. Pour toute autre urgence, utilisez les boutons "
             "ci-dessous ou appelez la hotline au 04 00 00 00 00."},
            {"link_url", "https://status.example.invalid/incident"},
            {"link_label", "Suivre l'incident en direct"}};
}

// Several sentences with a blank line between them, so the error line has to wrap and take real
// height.
const char* const LONG_HINT =
    "Erreur réseau ou serveur.\n\nLe mode dégradé n’est pas utilisable : renseignez l’e-mail de "
    "secours du bouton (admin → onglet Boutons, champ prévu pour le mode dégradé) et le SMTP mode "
    "dégradé de l’organisation (admin → Configuration, bloc e-mail dégradé). Puis resynchronisez "
    "la config (redémarrage du logiciel ou attendez la synchro).";

class TicketLayout : public ::testing::Test {
  protected:
    void TearDown() override {
        // window is a QPointer, which turns null when a test deletes the window itself; deleting
        // null does nothing.
        delete window;
        // The screen size override is static and would otherwise carry over into the next test.
        TicketWindow::set_screen_size_for_tests(std::nullopt);
    }

    // Opens the window as on a screen of the given size. The override and the buttons are set
    // before the window is built, while the banner and the error come once it has settled, so the
    // layout has to adapt to them. The pointer is overwritten here: a test that opens a second
    // window deletes the first beforehand.
    TicketWindow* open(QSize screen, const TicketCase& c) {
        TicketWindow::set_screen_size_for_tests(screen);
        cfg->set(settings::BUTTONS, ticket_buttons(c.buttons, c.long_texts));
        window = new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
        test::settle_widgets(40);
        if (c.banner != Banner::None)
            window->show_banner(records::parse_distributor_message(banner_message(c.banner)));
        if (c.error) window->submission()->error(LONG_HINT);
        // Layout changes are applied through events, so sizes read without this pause could still
        // be the old ones.
        test::settle_widgets(40);
        return window;
    }

    // Declared before cfg because members are initialised in this order and the path of cfg comes
    // from it.
    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    // A loopback address where nothing is expected to answer, so the layouts do not depend on any
    // server.
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 2);
    QPointer<TicketWindow> window;
};

// The window may take the screen's height less a title bar; it opens at the size rule and only
// grows from there.
void expect_window_size(TicketWindow* w, QSize screen, const TicketCase& c, const std::string& at) {
    const QSize rule = TicketWindow::initial_size(screen);
    // The width never changes; texts and buttons may only make the window higher.
    EXPECT_EQ(w->width(), rule.width()) << at;
    EXPECT_GE(w->height(), std::max(520, rule.height())) << at;
    // The 32 px stand for the title bar: on a 720 px screen the window may be at most 688 px high.
    EXPECT_LE(w->height(), screen.height() - 32) << at;
    EXPECT_GE(w->y(), 0) << at;
    EXPECT_LE(w->y() + w->height(), screen.height()) << at;
    // Five buttons or fewer, with no banner and no error, fit the opening size, so any growth here
    // is a mistake. expandedTo() takes the larger value for each side, giving at least 520 x 520.
    if (c.banner == Banner::None && !c.error && c.buttons <= 5) {
        EXPECT_EQ(w->size(), rule.expandedTo(QSize(520, 520))) << at << " grew without need";
    }
}

// Every action button and "Annuler" can be brought into full view; the form stays in place.
void expect_reachable(TicketWindow* w, const std::string& at) {
    QScrollArea* area = test::child<QScrollArea>(w, "buttonArea");
    // Remembered before any scrolling, to show afterwards that only the button area moved.
    const QRect form_before = in_window(test::child<QPlainTextEdit>(w, "description"), w);
    for (QPushButton* b : w->action_buttons()) {
        // Scrolls just far enough to show this button, with no margin. The event pause that
        // follows lets the new position take effect before it is measured.
        area->ensureWidgetVisible(b, 0, 0);
        test::settle_widgets(5);
        // visible_part() equals the full rectangle only when nothing cuts the button off, so half
        // a button counts as not reachable.
        EXPECT_EQ(visible_part(b, w), in_window(b, w))
            << at << ": " << b->text().toStdString() << " cannot be brought into view";
    }
    // Checked without scrolling to it, and while the area still stands at the last button:
    // "Annuler" must be in view wherever the list is.
    EXPECT_EQ(visible_part(w->cancel_button(), w), in_window(w->cancel_button(), w)) << at;
    EXPECT_EQ(in_window(test::child<QPlainTextEdit>(w, "description"), w), form_before)
        << at << ": the form moved";
    EXPECT_EQ(visible_part(test::child<QLabel>(w, "status"), w),
              in_window(test::child<QLabel>(w, "status"), w))
        << at;
    // Back to the top, so that what is measured after this call finds the window as it opened.
    area->verticalScrollBar()->setValue(0);
    test::settle_widgets(5);
}

// Grid buttons share two equal columns; a stack keeps one width.
void expect_equal_columns(TicketWindow* w, const std::string& at) {
    const auto& buttons = w->action_buttons();
    // With fewer than two buttons there is nothing to compare, and front() on an empty list would
    // be undefined.
    if (buttons.size() < 2) return;
    const int width = buttons.front()->width();
    // One pixel of difference is allowed, as an odd width cannot be split into two equal halves.
    for (QPushButton* b : buttons) EXPECT_NEAR(b->width(), width, 1) << at;
}

}  // namespace

// Runs 3 screens by 11 rows, 33 windows, each checked for size, overlap, cut texts, equal columns
// and reachable buttons.
TEST_F(TicketLayout, EveryConfigurationOnEveryScreen) {
    for (const QSize screen : kScreens) {
        for (const TicketCase& c : kTicketCases) {
            const std::string at = std::to_string(screen.width()) + "x" +
                                   std::to_string(screen.height()) + " " + c.name;
            open(screen, c);
            // Fatal on purpose: with the wrong number of buttons the later checks, and front()
            // further down, would make no sense.
            ASSERT_EQ(window->action_buttons().size(), static_cast<std::size_t>(c.buttons));
            expect_window_size(window, screen, c, at);
            expect_no_overlap(window, at);
            expect_texts_whole(window, at);
            expect_equal_columns(window, at);
            // Saved before expect_reachable() starts scrolling, so the picture shows the window as
            // the user first sees it.
            test::save_shot(window, QStringLiteral("ticket_%1x%2_%3")
                                        .arg(screen.width())
                                        .arg(screen.height())
                                        .arg(QLatin1String(c.name)));
            expect_reachable(window, at);
            if (c.banner != Banner::None) {
                // Qt lists children in the order they were added, so back() below is the banner
                // added last.
                auto banners =
                    test::child<QFrame>(window, "messageBox")->findChildren<MessageBanner*>();
                ASSERT_FALSE(banners.empty()) << at;
                MessageBanner* banner = banners.back();
                // Natural height: never squeezed below what its texts need.
                EXPECT_GE(banner->height(), banner->heightForWidth(banner->width())) << at;
                // Only the long banner has a link. find_child() may return null, which here just
                // means that there is no link to measure.
                if (test::find_child<QPushButton>(banner, "bannerLink")) {
                    EXPECT_EQ(test::find_child<QPushButton>(banner, "bannerLink")->height(), 30)
                        << at;
                }
            }
            if (c.long_texts) {
                // With long texts the first button has the long label. From three buttons on it
                // must be shortened with an ellipsis; with one or two nothing is required.
                const auto* first = qobject_cast<ActionButton*>(window->action_buttons().front());
                ASSERT_NE(first, nullptr);
                if (c.buttons >= 3) {
                    EXPECT_TRUE(first->elided()) << at;
                }
            }
            // Deleted inside the loop because the next open() overwrites the pointer and the old
            // window would be left behind.
            delete window;
        }
    }
}

TEST_F(TicketLayout, ScrollingOnlyWhenTheScreenIsTooSmall) {
    // Eleven buttons need about 440 px of buttons: the window grows on 1920 x 1080 and shows
    // them all; on 1280 x 720 with a long banner and an error the button area scrolls.
    open({1920, 1080}, {"11", 11, Banner::None, false, false});
    EXPECT_FALSE(test::child<QScrollArea>(window, "buttonArea")->verticalScrollBar()->isVisible());
    // More than 600 px high shows that the window grew for the buttons rather than hiding some of
    // them.
    EXPECT_GT(window->height(), 600);
    delete window;
    // The same eleven buttons with everything that takes height on the smallest screen: now
    // scrolling is the only way left.
    open({1280, 720}, {"11", 11, Banner::Long, true, true});
    EXPECT_TRUE(test::child<QScrollArea>(window, "buttonArea")->verticalScrollBar()->isVisible());
    // The window has to use all the height allowed, 688 px, before it falls back on scrolling.
    EXPECT_EQ(window->height(), 720 - 32);
    // The user cannot shrink it until things overlap.
    window->resize(window->width(), 300);
    // The resize asks for 300 px, less than the contents need. The result does not matter as long
    // as the window's minimum keeps the widgets apart.
    test::settle_widgets(40);
    expect_no_overlap(window, "shrunk");
}

TEST_F(TicketLayout, OnAShortScreenThePictureTakesOneLineAndEveryButtonShows) {
    // With a banner, the picture's full row would push the buttons below the first rows out of
    // sight on 1280 x 720: there it becomes one line and every button shows without scrolling.
    // A taller screen keeps the full row.
    const struct {
        QSize screen;
        int buttons;
        Banner banner;
        bool long_texts;
        // The expected answer of compact(): one line for the picture instead of its full row.
        bool one_line;
    } cases[] = {
        {{1280, 720}, 6, Banner::Short, false, true},
        {{1280, 720}, 6, Banner::Short, true, true},
        {{1366, 768}, 6, Banner::Short, false, false},
        {{1920, 1080}, 6, Banner::Short, false, false},
        {{1920, 1080}, 11, Banner::Long, true, false},
        {{1280, 720}, 1, Banner::None, false, false},
    };
    // A picture of noise the size of the smallest screen stands in for the user's screenshot.
    const QImage grab = test::noise(QSize(1280, 720));
    for (const auto& c : cases) {
        const std::string at = std::to_string(c.screen.width()) + "x" +
                               std::to_string(c.screen.height()) + " " + std::to_string(c.buttons) +
                               (c.long_texts ? " long" : "");
        TicketWindow::set_screen_size_for_tests(c.screen);
        cfg->set(settings::BUTTONS, ticket_buttons(c.buttons, c.long_texts));
        // The window is built with this object while it is still empty. The summary arrives only
        // afterwards, so the preview must appear in a window that is already open.
        auto pending = std::make_shared<PendingScreenshot>();
        window = new TicketWindow(grab, pending, Services{.config = cfg, .api = api});
        pending->publish_summary(summarize_grab(grab, {}, ScreenshotEncoder::PREVIEW_BOX));
        test::settle_widgets(40);
        // Shown after the picture has settled, so the choice between one line and the full row
        // must be made again when the banner takes height away.
        if (c.banner != Banner::None)
            window->show_banner(records::parse_distributor_message(banner_message(c.banner)));
        test::settle_widgets(40);

        auto* preview = test::child<ScreenshotPreview>(window, "screenshotPreview");
        ASSERT_TRUE(preview->isVisible()) << at;
        // 1280 x 720 with six buttons and a banner gives one line, while 1366 x 768, only 48 px
        // higher, keeps the full row. On the small screen a single button without a banner keeps
        // it too.
        EXPECT_EQ(preview->compact(), c.one_line) << at;
        auto* caption = test::child<QLabel>(window, "screenshotCaption");
        // Caption and link are both measured in window coordinates, so they can be compared
        // whatever their parents are.
        const QRect caption_at = in_window(caption, window);
        const QRect link_at = in_window(preview->review_link(), window);
        // On one line the link stands to the right of the caption at the same height, give or take
        // 3 px. In the full row it stands below.
        if (c.one_line) {
            EXPECT_EQ(caption->text(), QStringLiteral("Capture jointe")) << at;
            EXPECT_GT(link_at.left(), caption_at.right()) << at;
            EXPECT_NEAR(link_at.center().y(), caption_at.center().y(), 3) << at;
        } else {
            EXPECT_GT(link_at.top(), caption_at.bottom()) << at;
        }
        // Every button in full view as the window opens, the area not scrolled.
        EXPECT_FALSE(
            test::child<QScrollArea>(window, "buttonArea")->verticalScrollBar()->isVisible())
            << at;
        // Unlike expect_reachable(), nothing is scrolled here: each button must already be in full
        // view.
        for (QPushButton* b : window->action_buttons())
            EXPECT_EQ(visible_part(b, window), in_window(b, window))
                << at << ": " << b->text().toStdString() << " below the fold";
        EXPECT_EQ(visible_part(window->cancel_button(), window),
                  in_window(window->cancel_button(), window))
            << at;
        expect_no_overlap(window, at);
        expect_texts_whole(window, at);
        test::save_shot(window, QStringLiteral("ticket_picture_%1x%2_%3%4")
                                    .arg(c.screen.width())
                                    .arg(c.screen.height())
                                    .arg(c.buttons)
                                    .arg(QLatin1String(c.long_texts ? "_long" : "")));
        delete window;
    }
}

TEST_F(TicketLayout, PictogramsOnEveryButtonColour) {
    Json list = Json::array();
    // Runs from nearly black to pure white, with one colour for each of the ten icons, so each
    // button shows a different pair.
    const char* colours[] = {"#111827", "#1e3a5f", "#7f1d1d", "#ea580c", "#16a34a",
                             "#2563eb", "#64748b", "#0f766e", "#fde68a", "#ffffff"};
    for (int i = 0; i < 10; ++i)
        list.push_back({{"id", i},
                        {"label", kIcons[i]},
                        {"is_active", true},
                        {"color", colours[i]},
                        {"icon_type", "fontawesome"},
                        {"icon_value", kIcons[i]}});
    TicketWindow::set_screen_size_for_tests(QSize(1920, 1080));
    cfg->set(settings::BUTTONS, list);
    window = new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
    test::settle_widgets(40);
    test::save_shot(window, QStringLiteral("ticket_pictograms"));
    // What the button shows before its caption: the pictogram in white, like the caption, never
    // a colour glyph, so it reads on the button colour as the caption does.
    for (QPushButton* b : window->action_buttons()) {
        auto* action = qobject_cast<ActionButton*>(b);
        // The cast gives null for any other kind of button, and everything below uses the result.
        ASSERT_NE(action, nullptr);
        SCOPED_TRACE(action->pictogram().toStdString());
        ASSERT_FALSE(action->icon().isNull());
        EXPECT_NE(action->styleSheet().indexOf(QStringLiteral("color: #ffffff")), -1);
        // Drawn at a pixel ratio of 1.0 so the counts do not depend on the screen's scaling, then
        // converted so that each pixel can be read with its own alpha.
        const QImage shown = action->icon()
                                 .pixmap(action->iconSize(), 1.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        // visible counts the pixels the glyph really covers, and coloured those among them that
        // are not close to white.
        int visible = 0, coloured = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor px = shown.pixelColor(x, y);
                // Almost transparent pixels at the smoothed edges are skipped, since their colour
                // values are too imprecise to judge.
                if (px.alpha() < 40) continue;
                if (px.red() < 235 || px.green() < 235 || px.blue() < 235) ++coloured;
                ++visible;
            }
        // Guards the next check: an empty picture would also have no coloured pixels.
        EXPECT_GT(visible, 15) << "a glyph is drawn";
        EXPECT_EQ(coloured, 0);
        // Two spaces of the caption between the glyph and the caption.
        const QFontMetrics caption(theme::font(14, true));
        // The icon's width, with 4 px of tolerance, must hold the glyph and two spaces of the
        // caption font, or the caption would start right against the glyph.
        EXPECT_GE(
            action->iconSize().width() + 4,
            QFontMetrics(theme::symbol_font(14, true)).horizontalAdvance(action->pictogram()) +
                caption.horizontalAdvance(QStringLiteral("  ")));
    }
}

// --- first-launch wizard ----------------------------------------------------------------------

TEST(WizardLayout, LongNamesAreWholeInTheListAndEndWithAnEllipsisInTheBox) {
    // Points the resources at the source tree. The setting applies to the whole process, so it is
    // cleared at the end of the test.
    set_resource_dir_for_tests(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources"));
    const QString long_name = QStringLiteral(
        "Groupement des Services Informatiques et Bureautiques de la Vallée du Rhône");
    // One name too long for the box between two short ones, so shortening has to depend on the
    // chosen entry.
    const nlohmann::ordered_json list = nlohmann::ordered_json::array(
        {{{"id", 1}, {"name", "Marivane"}, {"slug", "marivane"}},
         {{"id", 2}, {"name", long_name.toStdString()}, {"slug", "gsib"}},
         {{"id", 3}, {"name", "Techno Sud"}, {"slug", "techno-sud"}}});
    FirstLaunchWindow w(Services{.version = "2.1.8"});
    w.show();
    // Filled after the window is shown, as when the list arrives while the user is already looking
    // at it.
    w.populate_distributors(records::parse_distributor_entries(list));
    test::settle_widgets(40);
    DistributorPickerCombo* picker = w.picker();
    test::save_shot(&w, QStringLiteral("wizard_prompt"));

    // A short name is shown as it is.
    picker->setCurrentIndex(0);
    test::settle_widgets(40);
    // The text fits, so it is shown without an ellipsis and needs no tooltip.
    EXPECT_EQ(picker->shown_text(), QStringLiteral("Marivane"));
    EXPECT_TRUE(picker->toolTip().isEmpty());

    // A long one stops with "…" before the arrow strip and is whole in the tooltip.
    picker->setCurrentIndex(1);
    // repaint() draws at once instead of waiting for the next paint event.
    picker->repaint();
    test::settle_widgets(40);
    test::save_shot(&w, QStringLiteral("wizard_long_name"));
    const QString shown = picker->shown_text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    // Measured in the picker's own font: the shortened text, ellipsis included, has to fit the
    // room left of the arrow.
    EXPECT_LE(picker->fontMetrics().horizontalAdvance(shown), picker->text_room());
    EXPECT_EQ(picker->toolTip(), long_name);
    EXPECT_LT(picker->text_room(), picker->width() - 40);  // left of the 40 px strip

    // The list shows every name whole, highlighted in the light orange.
    picker->showPopup();
    test::settle_widgets(150);
    QAbstractItemView* view = picker->view();
    // The list may not shorten anything. The width check below therefore asks for the whole name
    // plus 16 px, even if the list becomes wider than the box.
    EXPECT_EQ(view->textElideMode(), Qt::ElideNone);
    EXPECT_GE(view->width(), picker->width());
    EXPECT_GE(view->viewport()->width(), picker->fontMetrics().horizontalAdvance(long_name) + 16);
    EXPECT_EQ(view->palette().color(QPalette::Highlight), QColor(QStringLiteral("#fff7ed")));
    // Highlights the row with the long name, so that its colour can be read from the drawn
    // picture.
    view->setCurrentIndex(view->model()->index(1, 0));
    test::settle_widgets(40);
    // The row colour is checked only when the list opens in a window of its own.
    if (QWidget* popup = view->window(); popup && popup != &w) {
        test::save_shot(popup, QStringLiteral("wizard_list_open"));
        // The highlighted row is drawn in #fff7ed, not the toolkit's blue.
        const QRect row = view->visualRect(view->model()->index(1, 0));
        // Palette and drawing can disagree, as a style may paint the row itself, so the real
        // pixels are looked at too.
        const QImage img = view->viewport()->grab().toImage();
        // Taken 4 px from the right end, halfway up the row. The name starts on the left and the
        // list is wider than it, so no letter lies there.
        const QColor px = img.pixelColor(row.right() - 4, row.center().y());
        EXPECT_EQ(px, QColor(QStringLiteral("#fff7ed")));
    }
    picker->hidePopup();
    set_resource_dir_for_tests(QString());
}

TEST(WizardLayout, EveryStateFitsTheFixedWindow) {
    set_resource_dir_for_tests(QStringLiteral(VELORIN2_SOURCE_DIR "/app"));
    // The only distributor is a beta one, so the list looks empty unless beta entries are
    // included.
    const nlohmann::ordered_json beta = nlohmann::ordered_json::array(
        {{{"id", 7}, {"name", "Labo Essais"}, {"slug", "labo"}, {"is_beta", 1}}});
    // An empty code means that the form is not submitted, and a notice is passed on to the
    // window's options.
    struct State {
        const char* name;
        nlohmann::ordered_json list;
        bool developer;
        const char* code;
        std::optional<std::string> notice = std::nullopt;
    };
    // A null list means that no answer has come yet, whereas an empty array is an answer without
    // distributors. "developer" and "no_organisation" use the same list and differ in whether beta
    // entries are included and a code is entered.
    const std::vector<State> states = {
        {"loading", nullptr, false, ""},
        {"developer", beta, true, ""},
        {"no_organisation", beta, false, "AB-12"},
        {"server_unavailable", nlohmann::ordered_json::array(), false, "AB-12"},
        {"untrusted_legacy", nlohmann::ordered_json::array(), false, "AB-12",
         "Velorin 1 ignoré : ses réglages appartiennent à un autre compte."},
    };
    for (const State& st : states) {
        // A new window for each state, destroyed at the end of the round, so no message from one
        // state is still there in the next.
        FirstLaunchWindow w(Services{.version = "2.1.8"},
                            {.notice = st.notice, .include_beta_distributors = st.developer});
        w.show();
        // For the null list this call is left out, and the window stays as it is while loading.
        if (!st.list.is_null())
            w.populate_distributors(records::parse_distributor_entries(st.list));
        if (*st.code) {
            w.client_entry()->setText(QString::fromUtf8(st.code));
            // Submits the form as the user would, which brings up the message whose room is being
            // checked.
            w.validate();
        }
        test::settle_widgets(40);
        const std::string at = std::string("wizard ") + st.name;
        test::save_shot(&w, QStringLiteral("wizard_state_%1").arg(QLatin1String(st.name)));
        expect_no_overlap(&w, at);
        expect_texts_whole(&w, at);
    }
    set_resource_dir_for_tests(QString());
}

// --- migration window's "Attention" dialog ---------------------------------------------------

TEST(MigrationLayout, AttentionDialogShowsItsWholeText) {
    MigrationWindowOptions options;
    options.delays = {60000, 600000, 10, 600000, 600000, 600000, 600000};
    // Replaces the real migration: it waits briefly and returns an empty result, so the test reads
    // and changes no settings.
    options.v1_flow = [](const migration::ProgressCallback&) {
        QThread::msleep(200);
        return migration::V1MigrationResult{};
    };
    auto* w = new MigrationProgressWindow(MigrationMode::V1, std::nullopt,
                                          Services{.version = "2.1.8"}, options);
    // Becomes null if the window deletes itself while events run, so the end of the test can tell
    // whether it still exists.
    QPointer<MigrationProgressWindow> guard(w);
    w->show();
    w->show_success_and_finish(true);
    // The dialog is not expected to be there the moment the call returns, so the test polls for
    // it. The fatal check below covers the case where it never comes.
    test::wait_until([&] { return test::find_child<QDialog>(w, "attentionDialog") != nullptr; });
    QDialog* dialog = test::find_child<QDialog>(w, "attentionDialog");
    ASSERT_NE(dialog, nullptr);
    test::settle_widgets(40);
    test::save_shot(dialog, QStringLiteral("migration_attention"));
    EXPECT_EQ(dialog->width(), 500);
    // The height is only a minimum, as the dialog may grow with its text, while the width is
    // fixed.
    EXPECT_GE(dialog->height(), 260);
    expect_no_overlap(dialog, "attention");
    expect_texts_whole(dialog, "attention");
    auto* ok = dialog->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    // bottom() is the last row of pixels inside the button and height() - 1 that of the dialog, so
    // at least 8 px must stay free below. In a dialog 260 px high the button may end at row 251.
    EXPECT_LE(in_window(ok, dialog).bottom(), dialog->height() - 1 - 8);
    dialog->hide();
    // Destroyed only if it still exists, then events run once more so that nothing of it is left
    // for the next test.
    if (guard) guard->destroy();
    test::settle_widgets(40);
}

// --- distributor message dialog -------------------------------------------------------------

TEST(MessageDialogLayout, LongTitleTextAndLinkFitInEveryMode) {
    // The same long title, text and link go through each display mode, because the mode may change
    // which buttons have to fit beside them.
    for (const char* mode : {"confirm", "block", "info"}) {
        const Json message = {
            {"display_mode", mode},
            {"severity", "warning"},
            {"title", "Intervention programmée sur le serveur de fichiers du cabinet ce soir"},
            {"content", banner_message(Banner::Long)["content"]},
            {"link_url", "https://status.example.invalid/"},
            {"link_label", "Voir le détail de l'intervention et les horaires de reprise"}};
        auto* dialog = new MessageDialog(records::parse_distributor_message(message));
        // The dialog is created on the heap and may be deleted while events are processed. The
        // guard then turns null, and on_dismiss() is not called on a dead object.
        QPointer<MessageDialog> guard(dialog);
        test::settle_widgets(40);
        const std::string at = std::string("message dialog ") + mode;
        test::save_shot(dialog, QStringLiteral("message_dialog_%1").arg(QLatin1String(mode)));
        expect_no_overlap(dialog, at);
        expect_texts_whole(dialog, at);
        if (guard) guard->on_dismiss();
        // Lets the closing finish before the dialog of the next mode is created.
        test::settle_widgets(40);
    }
}
