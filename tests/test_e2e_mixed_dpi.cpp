// A desktop whose two monitors have different pixel densities, as a laptop at 200 % beside a
// monitor at 100 %: the display (3840 x 1440, set by the test command) is split by RandR into a
// 2560 x 1440 monitor of 338 mm (192 dpi, the primary one, on the left) and a 1280 x 720 monitor
// of 338 mm (96 dpi) on its right, and the program scales each by the name Qt gives it. What the
// service stores is the desktop in device pixels, whatever the scale: whole, one monitor left
// out, and a black box drawn in the review over a mark lands on that mark's device pixels. The
// ticket window opens whole and readable on the scaled primary monitor.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>

#include <cstdlib>

#include "support/e2e_fixture.h"
#include "support/pixel_counts.h"

using e2e_test::EndToEnd;
using e2e_test::Json;

namespace {

using e2e_test::REVIEW_TITLE;

const QRect BIG(0, 0, 2560, 1440);      // 192 dpi, scale 2
const QRect SMALL(2560, 0, 1280, 720);  // 96 dpi, scale 1
const QSize DESKTOP(3840, 1440);
// A mark the user blacks out, on the scaled monitor, in device pixels.
const QRect MARK(1800, 300, 40, 40);
const QRgb MARK_COLOUR = qRgb(255, 0, 255);

// The made-up desktop with the mark painted in, as the display's background.
::testing::AssertionResult show_desktop_with_mark(const std::filesystem::path& folder) {
    if (!test::program_available("display")) return ::testing::AssertionFailure() << "no display";
    const QString picture = QString::fromStdString((folder / "desktop.png").string());
    const e2e::CommandResult drawn = e2e::run_command(
        QStringLiteral(VELORIN2_BIN_DIR "/velorin2_fake_desktop"),
        {QStringLiteral("-platform"), QStringLiteral("xcb"), picture, QStringLiteral("11")}, 60000);
    if (!drawn.ok()) return ::testing::AssertionFailure() << drawn.err.toStdString();
    QImage image(picture);
    if (image.size() != DESKTOP)
        return ::testing::AssertionFailure()
               << "made-up desktop of " << image.width() << "x" << image.height();
    QPainter(&image).fillRect(MARK, QColor(MARK_COLOUR));
    image.save(picture);
    e2e::run_command(QStringLiteral("display"),
                     {QStringLiteral("-window"), QStringLiteral("root"), picture}, 30000);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult split_into_mixed_monitors() {
    return e2e_test::set_monitors(
        {{QStringLiteral("VELORIN2-HIDPI"), QStringLiteral("2560/338x1440/190+0+0"),
          QStringLiteral("screen")},
         {QStringLiteral("VELORIN2-LODPI"), QStringLiteral("1280/338x720/190+2560+0"),
          QStringLiteral("none")}});
}

// The scale factors by the names Qt gives the monitors: this test program asks Qt on the display
// (a child of its own, on the X platform) and names the one at the origin 2, the other 1.
std::string scale_factors_by_name() {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("VELORIN2_LIST_SCREENS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=ScreenNames.Listed")});
    if (!child.waitForFinished(30000)) return {};
    std::string factors;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("screen ")) continue;
        const QList<QByteArray> parts = line.mid(7).split(' ');  // name x y
        if (parts.size() != 3) continue;
        if (!factors.empty()) factors += ';';
        factors += parts[0].toStdString() + (parts[1] == "0" && parts[2] == "0" ? "=2" : "=1");
    }
    return factors;
}

// Where the mark shows in a picture of the screen: its bounding box in that picture.
std::optional<QRect> find_mark(const QImage& shot) {
    QRect area;
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) > 200) area |= QRect(x, y, 1, 1);
        }
    if (area.isEmpty()) return std::nullopt;
    return area;
}

QImage ticket_picture(const Json& ticket) {
    return QImage(QString::fromStdString(ticket["screenshot_file"].get<std::string>()))
        .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Run as a child by scale_factors_by_name(): one line per screen, as Qt names and places it.
TEST(ScreenNames, Listed) {
    if (!std::getenv("VELORIN2_LIST_SCREENS")) GTEST_SKIP() << "run by the mixed-density test";
    for (const QScreen* screen : QGuiApplication::screens())
        std::printf("screen %s %d %d\n", screen->name().toUtf8().constData(),
                    screen->geometry().x(), screen->geometry().y());
}

TEST_F(EndToEnd, MixedDensityDesktopIsStoredInDevicePixels) {
    ASSERT_EQ(desktop_.grab_screen().size(), DESKTOP)
        << "the test command starts this desktop at 3840x1440 (DESKTOP_SIZE)";
    ASSERT_TRUE(show_desktop_with_mark(tmp_.path()));
    ASSERT_TRUE(split_into_mixed_monitors());
    const std::string factors = scale_factors_by_name();
    ASSERT_NE(factors.find("=2"), std::string::npos) << "screens seen by Qt: " << factors;
    ASSERT_NE(factors.find("=1"), std::string::npos) << "screens seen by Qt: " << factors;
    extra_env_["QT_SCREEN_SCALE_FACTORS"] = factors;
    ASSERT_TRUE(start_configured_app());
    ASSERT_TRUE(desktop_.move_mouse(QPoint(BIG.width() / 2, BIG.height() - 160)));
    const QImage before = desktop_.grab_screen().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(find_mark(before), MARK) << "the mark is on the desktop";

    // Whole and readable on the primary, scaled monitor: about twice its size in points.
    e2e::MainRoad road(desktop_, app_->pid());
    auto window = road.open_ticket_window();
    ASSERT_TRUE(window) << road.last_error();
    if (auto frame = desktop_.geometry(window->id)) window->frame = *frame;
    const QRect frame(window->frame.x, window->frame.y, window->frame.w, window->frame.h);
    save_shot("e2e_mixed_dpi_ticket_window", desktop_.grab(window->frame));
    EXPECT_TRUE(BIG.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_GE(frame.width(), 2 * 520);
    EXPECT_TRUE(desktop_.find_word(QStringLiteral("Description"), window->frame).has_value())
        << "the window's title line cannot be read";

    // A box drawn over the mark, where the review shows it.
    ASSERT_TRUE(road.fill({})) << road.last_error();
    auto review = e2e_test::open_review_by_keyboard(desktop_, app_->pid());
    ASSERT_TRUE(review) << desktop_.last_error();
    if (auto f = desktop_.geometry(review->id)) review->frame = *f;
    const QImage review_shot = desktop_.grab(review->frame);
    save_shot("e2e_mixed_dpi_review", review_shot);
    const auto shown = find_mark(review_shot);
    ASSERT_TRUE(shown) << "the mark is not seen in the review";
    const QPoint centre = shown->center() + QPoint(review->frame.x, review->frame.y);
    ASSERT_TRUE(desktop_.drag(centre - QPoint(12, 12), centre + QPoint(12, 12)))
        << desktop_.last_error();
    e2e::pause_ms(300);
    save_shot("e2e_mixed_dpi_review_box", desktop_.grab(review->frame));
    ASSERT_TRUE(desktop_.key(QStringLiteral("Return")));
    ASSERT_TRUE(desktop_.wait_no_window(REVIEW_TITLE, 10000, app_->pid()));
    e2e::pause_ms(500);
    ASSERT_TRUE(road.click_button(e2e_test::FIRST_BUTTON_COLOUR)) << road.last_error();
    ASSERT_TRUE(road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000)) << road.last_error();
    ASSERT_TRUE(desktop_.wait_no_window(e2e::TICKET_WINDOW_TITLE, 20000, app_->pid()));

    Json tickets = standin_->received("/create-ticket");
    ASSERT_EQ(tickets.size(), 1u);
    ASSERT_TRUE(tickets[0].contains("screenshot_file")) << tickets[0].dump();
    const QImage stored = ticket_picture(tickets[0]);
    save_shot("e2e_mixed_dpi_stored", stored);
    ASSERT_EQ(stored.size(), DESKTOP);
    // The mark is black to its last device pixel; the box stays near it.
    EXPECT_EQ(test::pixels_not(stored, MARK, qRgb(0, 0, 0)), 0);
    const QRect box = [&] {
        QRect changed;
        for (int y = 0; y < stored.height(); ++y)
            for (int x = 0; x < stored.width(); ++x)
                if ((stored.pixel(x, y) & 0xffffff) != (before.pixel(x, y) & 0xffffff))
                    changed |= QRect(x, y, 1, 1);
        return changed;
    }();
    EXPECT_TRUE(MARK.adjusted(-80, -80, 80, 80).contains(box))
        << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    EXPECT_EQ(test::pixels_not(stored, box, qRgb(0, 0, 0)), 0) << "one solid box";

    // Each monitor left out in turn: the other one, exactly.
    const struct {
        const char* name;
        int back_tabs;  // from the picture back to that screen's box
        QRect sent;
    } cases[] = {
        {"scaled-down monitor left out", 2, BIG},
        {"scaled monitor left out", 3, SMALL},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        e2e::MainRoad next(desktop_, app_->pid());
        ASSERT_TRUE(next.open_ticket_window()) << next.last_error();
        ASSERT_TRUE(next.fill({})) << next.last_error();
        auto r = e2e_test::open_review_by_keyboard(desktop_, app_->pid());
        ASSERT_TRUE(r) << desktop_.last_error();
        for (int tab = 0; tab < c.back_tabs; ++tab)
            ASSERT_TRUE(desktop_.key(QStringLiteral("shift+Tab")));
        ASSERT_TRUE(desktop_.key(QStringLiteral("space")));
        e2e::pause_ms(300);
        if (auto f = desktop_.geometry(r->id)) r->frame = *f;
        save_shot("e2e_mixed_dpi_left_out_" + std::to_string(i + 1), desktop_.grab(r->frame));
        ASSERT_TRUE(desktop_.key(QStringLiteral("Return")));
        ASSERT_TRUE(desktop_.wait_no_window(REVIEW_TITLE, 10000, app_->pid()));
        e2e::pause_ms(500);
        ASSERT_TRUE(next.click_button(e2e_test::FIRST_BUTTON_COLOUR)) << next.last_error();
        ASSERT_TRUE(next.wait_card(e2e::SUCCESS_CARD_TEXT, 40000)) << next.last_error();
        ASSERT_TRUE(desktop_.wait_no_window(e2e::TICKET_WINDOW_TITLE, 20000, app_->pid()));
        tickets = standin_->received("/create-ticket");
        ASSERT_EQ(tickets.size(), i + 2);
        const QImage part = ticket_picture(tickets[i + 1]);
        ASSERT_EQ(part.size(), c.sent.size());
        EXPECT_EQ(test::differing(part, before.copy(c.sent), QRect(QPoint(), c.sent.size())), 0);
    }
}
