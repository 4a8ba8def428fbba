// labels: threads
// The picture under the user's control in the ticket window: the small picture fills its place
// once the grab was looked at, moving nothing (and names a screen that came out black), and the
// review's black boxes and left-out screens are what the service receives; Escape sends the picture
// as it was.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "capture/grab_summary.h"
#include "capture/pending_screenshot.h"
#include "capture/screenshot_encoder.h"
#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/ticket_submission.h"
#include "support/find_child.h"
#include "support/pictures.h"
#include "support/pixel_counts.h"
#include "support/settle.h"
#include "support/shots.h"
#include "support/smtp_server.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "support/ticket_window_fixture.h"
#include "ui/ticket/review_canvas.h"
#include "ui/ticket/screenshot_preview.h"
#include "ui/ticket/screenshot_review.h"
#include "ui/ticket/submission_flow.h"
#include "ui/ticket/ticket_window.h"

using json_fields::Json;

namespace {

using test::noise;
using test::png_of;

// The button is the left one for each event, while `held` is the state after the event: the
// release therefore passes NoButton. sendEvent() delivers at once, so the widget has handled the
// event on return.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// A drag with the left button across the canvas, between two points of the grab.
void drag(ReviewCanvas* canvas, QPoint grab_from, QPoint grab_to, QSize grab) {
    // The canvas shows the grab scaled, so points are converted from grab pixels to the view. With
    // a view of 600 x 300 at (10, 20) for a grab of 1200 x 600, the point (200, 100) lands at
    // (110, 70).
    const QRect view = canvas->view_rect();
    const auto at = [&](QPoint p) {
        return view.topLeft() +
               QPoint(p.x() * view.width() / grab.width(), p.y() * view.height() / grab.height());
    };
    send_mouse(canvas, QEvent::MouseButtonPress, at(grab_from), Qt::LeftButton);
    // A move halfway comes before the final one, so the canvas sees a drag in progress and not
    // just a jump to its end.
    send_mouse(canvas, QEvent::MouseMove, (at(grab_from) + at(grab_to)) / 2, Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseMove, at(grab_to), Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseButtonRelease, at(grab_to), Qt::NoButton);
}

void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Only the press is sent, with no release. It goes straight to the given widget, whether or
    // not that widget has the focus.
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &down);
}

// Two screens of 600 x 600 side by side.
const QSize GRAB(1200, 600);
const std::vector<QRect> SCREENS = {QRect(0, 0, 600, 600), QRect(600, 0, 600, 600)};

class ScreenshotReviewTest : public test::TicketWindowFixture {
  protected:
    // Brings the window to the state most tests start from: form filled, summary published, PNG
    // finished and small picture shown. A failed ASSERT in here leaves this helper only, not the
    // test that called it.
    void open(const QImage& shown, const std::vector<QRect>& screens) {
        // Kept as the untouched original, against which the tests compare the picture that was
        // sent.
        grab = shown;
        open_window(grab);
        test::run_events_for(30);
        test::child<QPlainTextEdit>(window, "description")->setPlainText(QStringLiteral("Panne"));
        test::child<QLineEdit>(window, "firstName")->setText(QStringLiteral("Zoé"));
        // What the encoding worker does with a grab, in its order.
        pending->publish_summary(summarize_grab(grab, screens, ScreenshotEncoder::PREVIEW_BOX));
        pending->finish(png_of(grab));
        ASSERT_TRUE(test::wait_until([&] {
            return !test::child<QLabel>(window, "screenshotThumbnail")->pixmap().isNull();
        }));
    }
    ScreenshotPreview* preview() {
        return test::child<ScreenshotPreview>(window, "screenshotPreview");
    }
    // Opens the review and runs `act` in it once shown; the review has to end there.
    void review(const std::function<void(ScreenshotReview&)>& act) {
        // Queued before open_review(), because that call runs the dialog and returns only when it
        // ends. The lambda then runs inside the dialog's own event loop, where the dialog is the
        // active modal widget.
        QTimer::singleShot(0, window, [act] {
            auto* dialog = qobject_cast<ScreenshotReview*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // Lets the dialog be laid out before `act` uses canvas coordinates, since drag()
            // depends on the size of the view.
            test::run_events_for(50);
            act(*dialog);
        });
        preview()->open_review();
    }
    // The picture the service stored for the one request sent.
    QImage sent() {
        window->submit(window->get_buttons()[0]);
        // Waits for exactly one request. On a timeout the null image returned has an empty size,
        // so the caller's comparison of size or content fails.
        if (!test::wait_until([&] { return srv.received("/create-ticket").size() == 1u; }, 20000))
            return {};
        // The screenshot travels as base64 text in the request body. It is decoded and converted
        // to RGB32 so that its pixels can be compared with the grab.
        const Json got = srv.received("/create-ticket");
        return QImage::fromData(
                   QByteArray::fromBase64(QByteArray::fromStdString(got[0]["body"]["screenshot"])),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    QImage grab;
};

}  // namespace

TEST(ScreenshotPreviewText, TheNoticeNamesTheScreensThatCameOutFlat) {
    const struct {
        // Indexes count from 0 while the text counts from 1: {0, 2} gives "Les écrans 1 et 3".
        std::vector<int> flat;
        // The number of screens in the grab. With a single one the notice speaks of the whole
        // capture and gives no screen number.
        std::size_t screens;
        const char* expected;
    } cases[] = {
        {{}, 3, ""},
        {{0},
         1,
         "La capture est noire ou d’une seule couleur : appuyez de nouveau sur la touche de "
         "capture, ou décrivez ce que l’écran affichait."},
        {{1},
         2,
         "L’écran 2 est noir ou d’une seule couleur sur la capture : appuyez de nouveau sur la "
         "touche de capture, ou décrivez ce qu’il affichait."},
        {{0, 2},
         3,
         "Les écrans 1 et 3 sont noirs ou d’une seule couleur sur la capture : appuyez de nouveau "
         "sur la touche de capture, ou décrivez ce qu’ils affichaient."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenshotPreview::flat_notice(c.flat, c.screens).toStdString(), c.expected);
}

TEST_F(ScreenshotReviewTest, PreviewWaitsForTheWorkerThenNamesTheBlackScreen) {
    QImage shown = noise(GRAB);
    // Blackens columns 600 to 1199, which is the whole of the second screen, and leaves the noise
    // on the first.
    for (int y = 0; y < 600; ++y)
        for (int x = 600; x < 1200; ++x) shown.setPixel(x, y, qRgb(0, 0, 0));
    // The window is built directly because open() would publish the summary at once, and the state
    // before it is what is checked here.
    window = new TicketWindow(shown, pending, Services{.config = cfg, .api = api});
    test::run_events_for(50);
    // The window did not wait for the picture: its place is there, still empty.
    auto* thumbnail = test::child<QLabel>(window, "screenshotThumbnail");
    EXPECT_TRUE(preview()->isVisible());
    EXPECT_TRUE(thumbnail->pixmap().isNull());
    // Only the summary is published and finish() is not called: the small picture and the notice
    // must not depend on the full PNG being ready.
    pending->publish_summary(summarize_grab(shown, SCREENS, ScreenshotEncoder::PREVIEW_BOX));
    ASSERT_TRUE(test::wait_until([&] { return !thumbnail->pixmap().isNull(); }));
    auto* notice = test::child<QLabel>(window, "screenshotNotice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("L’écran 2 est noir")));
}

TEST_F(ScreenshotReviewTest, TheSmallPictureComesIntoItsPlaceWithoutMovingAnything) {
    const QImage shown = noise(QSize(1920, 1080));
    window = new TicketWindow(shown, pending, Services{.config = cfg, .api = api});
    test::run_events_for(50);
    // Positions are taken relative to the window, so they show movement within the layout. The
    // window's own geometry is compared separately.
    const auto where = [&](const QWidget* w) {
        return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    };
    auto* thumbnail = test::child<QLabel>(window, "screenshotThumbnail");
    QWidget* button = window->action_buttons().front();
    const QRect window_before = window->geometry();
    // Measured while the picture is still missing. A 1920 x 1080 grab scaled to a width of 168 is
    // 94.5 high, cut to 94, and the border adds one pixel on each side: 170 x 96.
    const QRect slot = where(thumbnail), button_before = where(button),
                cancel_before = where(window->cancel_button());
    // The slot already has the picture's shape (16:9 in the 168 x 96 box, with its border).
    EXPECT_EQ(slot.size(), QSize(168 + 2, 94 + 2));
    pending->publish_summary(summarize_grab(shown, {}, ScreenshotEncoder::PREVIEW_BOX));
    ASSERT_TRUE(test::wait_until([&] { return !thumbnail->pixmap().isNull(); }));
    // A layout pass set off by the new pixmap may run later, so events are processed before the
    // positions are measured again.
    test::run_events_for(50);
    EXPECT_EQ(where(thumbnail), slot);
    EXPECT_EQ(where(button), button_before);
    EXPECT_EQ(where(window->cancel_button()), cancel_before);
    EXPECT_EQ(window->geometry(), window_before);
}

TEST_F(ScreenshotReviewTest, ReviewAskedBeforeTheWorkerLookedOpensOnceItHas) {
    grab = noise(GRAB);
    open_window(grab);
    test::run_events_for(30);
    // The click has to be remembered: nothing clicks again below, and the review is still expected
    // once the summary arrives.
    preview()->review_link()->click();  // nothing to review yet: no screens known
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    bool opened = false;
    // The review opens as a modal dialog while events are being processed, so it has to be found
    // and closed from a timer that keeps firing inside the dialog's event loop.
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&opened] {
        if (auto* dialog = qobject_cast<ScreenshotReview*>(QApplication::activeModalWidget())) {
            opened = true;
            // Ends the dialog's event loop so that control can come back to the wait below.
            dialog->reject();
        }
    });
    watcher.start();
    pending->publish_summary(summarize_grab(grab, SCREENS, ScreenshotEncoder::PREVIEW_BOX));
    EXPECT_TRUE(test::wait_until([&] { return opened; }));
}

TEST_F(ScreenshotReviewTest, BlackBoxDrawnInTheReviewIsSentAsBlackPixels) {
    open(noise(GRAB), SCREENS);
    const QRect box(200, 100, 400, 300);
    review([&](ScreenshotReview& dialog) {
        // bottomRight() of a QRect is its last pixel, here (599, 399), not the point just past it.
        drag(dialog.canvas(), box.topLeft(), box.bottomRight(), GRAB);
        // Enter goes to the widget that has the focus, as a real key press would, and to the
        // dialog itself when none has it.
        press(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Return);
    });
    ASSERT_EQ(preview()->edit().shapes.size(), 1u);
    // A shape stores the two ends of its drag, which may lie in any direction, so normalized() is
    // needed before the rectangle can be used as an area.
    const QRect drawn =
        QRect(preview()->edit().shapes[0].from, preview()->edit().shapes[0].to).normalized();
    // The canvas is smaller than the grab: the box lands within a few grab pixels.
    EXPECT_LE((drawn.topLeft() - box.topLeft()).manhattanLength(), 8);
    const QImage picture = sent();
    // Both screens were left in, so drawing a box must not change the size of the picture.
    ASSERT_EQ(picture.size(), GRAB);
    EXPECT_EQ(test::pixels_not(picture, drawn, qRgb(0, 0, 0)), 0);
    // This area lies on the second screen, below and to the right of the box, so it must match the
    // grab pixel for pixel.
    EXPECT_EQ(test::differing(picture, grab, QRect(800, 420, 300, 150)), 0);
}

TEST_F(ScreenshotReviewTest, TheDegradedModeEmailCarriesTheEditedPicture) {
    test::SmtpServer smtp(test::SmtpServer::Options{});
    ASSERT_TRUE(smtp.started()) << smtp.error();
    cfg->set(settings::FALLBACK_SMTP, smtp.plain_settings());
    cfg->set(settings::BUTTONS, Json::array({{{"id", 101},
                                              {"label", "Panne"},
                                              {"is_active", true},
                                              {"fallbackEmail", "support@dist.test"}}}));
    // Both ticket addresses answer with an error, which leaves the fallback mail as the way out
    // for the ticket.
    for (const char* path : {"/create-ticket", "/create_ticket.php"}) srv.set_failure(path, "500");
    open(noise(GRAB), SCREENS);
    review([&](ScreenshotReview& dialog) {
        // Leaving out the first screen moves the origin of the sent picture: column 600 of the
        // grab becomes column 0.
        test::child<QCheckBox>(&dialog, "screen1")->setChecked(false);
        // The drag uses coordinates of the whole grab, so x from 700 to 1000 lies on the second
        // screen.
        drag(dialog.canvas(), QPoint(700, 100), QPoint(1000, 400), GRAB);
        press(&dialog, Qt::Key_Return);
    });
    window->submit(window->get_buttons()[0]);
    ASSERT_TRUE(smtp.wait_for_event("data", 20000));
    const auto mails = smtp.parsed_messages();
    ASSERT_EQ(mails.size(), 1u);
    ASSERT_EQ(mails[0]["parts"].size(), 2u);
    // The second part of the mail is the picture, and its payload is decoded to be compared byte
    // for byte with the submission's PNG.
    const QByteArray attached = QByteArray::fromBase64(
        QByteArray::fromStdString(mails[0]["parts"][1]["payload_b64"].get<std::string>()));
    // The very bytes the request carried: screen 2 alone, with its black box.
    ASSERT_TRUE(
        test::wait_until([&] { return !window->submission()->screenshot_png().isEmpty(); }));
    EXPECT_EQ(attached, window->submission()->screenshot_png());
    const QImage picture = QImage::fromData(attached, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(600, 600));
    const QRect drawn =
        QRect(preview()->edit().shapes[0].from, preview()->edit().shapes[0].to).normalized();
    // The shape is still in grab coordinates while the picture holds the second screen alone, so
    // the box is shifted left by 600: column 700 is looked up at column 100.
    EXPECT_EQ(test::pixels_not(picture, drawn.translated(-600, 0), qRgb(0, 0, 0)), 0);
    // Rows 450 to 599 lie below the box, which ends near row 400, and must equal the same rows of
    // the second screen.
    EXPECT_EQ(test::differing(picture, grab.copy(600, 0, 600, 600), QRect(0, 450, 600, 150)), 0);
}

TEST_F(ScreenshotReviewTest, LeavingTheSecondScreenOutSendsTheFirstScreenOnly) {
    open(noise(GRAB), SCREENS);
    review([&](ScreenshotReview& dialog) {
        test::child<QCheckBox>(&dialog, "screen2")->setChecked(false);
        // The last screen left cannot be left out too.
        EXPECT_FALSE(test::child<QCheckBox>(&dialog, "screen1")->isEnabled());
        press(&dialog, Qt::Key_Return);
    });
    const QImage picture = sent();
    ASSERT_EQ(picture.size(), QSize(600, 600));
    // The first screen starts at (0, 0) in both pictures, so the whole result can be compared
    // without a shift.
    EXPECT_EQ(test::differing(picture, grab, QRect(0, 0, 600, 600)), 0);
}

TEST_F(ScreenshotReviewTest, KeyboardAlonePlacesSizesAndAddsABlackBox) {
    open(noise(GRAB), SCREENS);
    review([&](ScreenshotReview& dialog) {
        QWidget* canvas = dialog.canvas();
        press(canvas, Qt::Key_Space);  // no frame yet: nothing to add
        EXPECT_TRUE(dialog.edit().shapes.empty());
        press(canvas, Qt::Key_Right);  // the frame shows in the middle
        // The first arrow key only brought up the frame. These three move it, and together they
        // must shift its centre by more than 20 grab pixels.
        for (int i = 0; i < 3; ++i) press(canvas, Qt::Key_Right);
        for (int i = 0; i < 2; ++i) press(canvas, Qt::Key_Down, Qt::ShiftModifier);
        press(canvas, Qt::Key_Space);
        press(canvas, Qt::Key_Return);  // Enter still sends the review
    });
    ASSERT_EQ(preview()->edit().shapes.size(), 1u);
    const ScreenshotEdit::Shape& shape = preview()->edit().shapes[0];
    // No tool was chosen in the review, so this also checks that blacking out is the mark used by
    // default.
    EXPECT_EQ(shape.mark, ScreenshotEdit::Mark::BlackOut);
    const QRect box = QRect(shape.from, shape.to).normalized();
    EXPECT_GT(box.center().x(), GRAB.width() / 2 + 20) << "moved right";
    EXPECT_GT(box.height(), GRAB.height() / 4) << "made taller";
    // A quarter of the grab is 300 pixels. Shift with Down may change the height only, so the
    // width has to be exactly that after the two presses.
    EXPECT_EQ(box.width(), GRAB.width() / 4) << "and no wider";
    const QImage picture = sent();
    ASSERT_EQ(picture.size(), GRAB);
    EXPECT_EQ(test::pixels_not(picture, box, qRgb(0, 0, 0)), 0);
    // Covers each column left of the box over the full height. The next check takes the single
    // column just right of it, where a fill one pixel too wide would show.
    EXPECT_EQ(test::differing(picture, grab, QRect(0, 0, box.left(), GRAB.height())), 0);
    EXPECT_EQ(test::differing(picture, grab, QRect(box.right() + 1, 0, 1, GRAB.height())), 0);
}

TEST_F(ScreenshotReviewTest, KeyboardFrameStaysInsideThePicture) {
    // The plain arrows must stop at the edge they push towards. With Shift, growing ends at the
    // right or bottom edge while the opposite edge stays off 0, and shrinking leaves at least 3
    // pixels.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool(const QRect&)> holds;
    } cases[] = {
        {"moved left", Qt::Key_Left, Qt::NoModifier, [](const QRect& r) { return r.left() == 0; }},
        {"moved up", Qt::Key_Up, Qt::NoModifier, [](const QRect& r) { return r.top() == 0; }},
        {"moved right", Qt::Key_Right, Qt::NoModifier,
         [](const QRect& r) { return r.right() == GRAB.width() - 1; }},
        {"moved down", Qt::Key_Down, Qt::NoModifier,
         [](const QRect& r) { return r.bottom() == GRAB.height() - 1; }},
        {"widened", Qt::Key_Right, Qt::ShiftModifier,
         [](const QRect& r) { return r.right() == GRAB.width() - 1 && r.left() > 0; }},
        {"made taller", Qt::Key_Down, Qt::ShiftModifier,
         [](const QRect& r) { return r.bottom() == GRAB.height() - 1 && r.top() > 0; }},
        {"narrowed", Qt::Key_Left, Qt::ShiftModifier,
         [](const QRect& r) { return r.width() >= 3 && r.width() < 60 && r.left() > 0; }},
        {"made flatter", Qt::Key_Up, Qt::ShiftModifier,
         [](const QRect& r) { return r.height() >= 3 && r.height() < 30 && r.top() > 0; }},
    };
    open(noise(GRAB), SCREENS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        review([&](ScreenshotReview& dialog) {
            QWidget* canvas = dialog.canvas();
            press(canvas, Qt::Key_Right);
            // Far more presses than the limits allow for, so the frame is held at its edge or
            // smallest size and the later presses must have no effect.
            for (int i = 0; i < 80; ++i) press(canvas, c.key, c.modifiers);
            press(canvas, Qt::Key_Space);
            ASSERT_EQ(dialog.edit().shapes.size(), 1u);
            const ScreenshotEdit::Shape& shape = dialog.edit().shapes[0];
            const QRect box = QRect(shape.from, shape.to).normalized();
            // Edges of a QRect are inclusive, so a box ending at column 1199 and row 599 is still
            // inside the grab.
            EXPECT_TRUE(QRect(QPoint(), GRAB).contains(box))
                << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
            EXPECT_TRUE(c.holds(box))
                << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
            // Rejecting drops the box just added. The window is shared by all the cases, and each
            // one expects to find exactly one shape of its own.
            dialog.reject();
        });
    }
}

TEST_F(ScreenshotReviewTest, EscapeSendsThePictureAsItWas) {
    open(noise(GRAB), SCREENS);
    review([&](ScreenshotReview& dialog) {
        // A mark is really drawn before Escape, otherwise the empty edit and the unchanged picture
        // below would prove nothing.
        drag(dialog.canvas(), QPoint(10, 10), QPoint(500, 500), GRAB);
        press(&dialog, Qt::Key_Escape);
    });
    EXPECT_TRUE(preview()->edit().shapes.empty());
    const QImage picture = sent();
    EXPECT_EQ(picture, grab);
}

TEST_F(ScreenshotReviewTest, UndoAndClearTakeMarksBack) {
    open(noise(GRAB), SCREENS);
    review([&](ScreenshotReview& dialog) {
        // Three separate boxes, at columns 100 to 180, 300 to 380 and 500 to 580, each a mark of
        // its own.
        for (int i = 0; i < 3; ++i)
            drag(dialog.canvas(), QPoint(100 + 200 * i, 100), QPoint(180 + 200 * i, 300), GRAB);
        EXPECT_EQ(dialog.edit().shapes.size(), 3u);
        test::child<QPushButton>(&dialog, "undoMark")->click();
        EXPECT_EQ(dialog.edit().shapes.size(), 2u);
        test::child<QPushButton>(&dialog, "clearMarks")->click();
        EXPECT_TRUE(dialog.edit().shapes.empty());
        // Clearing leaves no mark to take back, so the undo button has to be disabled as well.
        EXPECT_FALSE(test::child<QPushButton>(&dialog, "undoMark")->isEnabled());
        dialog.reject();
    });
}

// Pictures to look at (VELORIN2_SHOT_DIR): the window with its preview and the review, on the
// two common screen sizes, with one and with three screens.
TEST_F(ScreenshotReviewTest, Shots) {
    const struct {
        const char* name;
        QSize screen;
        int screens;
    } cases[] = {{"1280x720_1", {1280, 720}, 1},
                 {"1920x1080_1", {1920, 1080}, 1},
                 {"1280x720_3", {1280, 720}, 3},
                 {"1920x1080_3", {1920, 1080}, 3}};
    for (const auto& c : cases) {
        // Set before open() builds the window, so that the window is created for this case's
        // screen size.
        TicketWindow::set_screen_size_for_tests(c.screen);
        std::vector<QRect> screens;
        for (int i = 0; i < c.screens; ++i)
            screens.emplace_back(i * c.screen.width(), 0, c.screen.width(), c.screen.height());
        QImage shown = noise(QSize(c.screen.width() * c.screens, c.screen.height()));
        // With three screens the outer two stay black, so the pictures also show the notice naming
        // screens 1 and 3.
        if (c.screens == 3) shown.fill(qRgb(0, 0, 0));  // the middle one is painted below
        if (c.screens == 3)
            for (int y = 0; y < c.screen.height(); ++y)
                for (int x = 0; x < c.screen.width(); ++x)
                    shown.setPixel(c.screen.width() + x, y, qRgb(x & 0xff, y & 0xff, 90));
        delete window;
        // Each case needs its own pending screenshot, since open() publishes a summary and
        // finishes it. It has to be replaced before open() hands it to the new window.
        pending = std::make_shared<PendingScreenshot>();
        open(shown, screens);
        test::settle_widgets(100);
        test::save_shot(window, QStringLiteral("preview_%1").arg(QLatin1String(c.name)));
        review([&](ScreenshotReview& dialog) {
            // The dialog gets the size meant for a screen 40 pixels less high: 1280 x 680 for a
            // screen of 1280 x 720.
            dialog.resize(ScreenshotReview::size_for(c.screen - QSize(0, 40)));
            test::settle_widgets(100);
            // Points are in grab pixels and stay on the first screen: on 1280 x 720 the box runs
            // from (160, 90) to (640, 240). The full grab size is passed because the canvas shows
            // all the screens.
            drag(dialog.canvas(), QPoint(c.screen.width() / 8, c.screen.height() / 8),
                 QPoint(c.screen.width() / 2, c.screen.height() / 3), shown.size());
            auto* arrow = test::child<QPushButton>(&dialog, "markArrow");
            arrow->click();
            // Drawn with the arrow tool, up and to the left: on 1280 x 720 from (640, 540) to
            // (426, 360).
            drag(dialog.canvas(), QPoint(c.screen.width() / 2, c.screen.height() * 3 / 4),
                 QPoint(c.screen.width() / 3, c.screen.height() / 2), shown.size());
            if (c.screens == 3) test::child<QCheckBox>(&dialog, "screen3")->setChecked(false);
            press(dialog.canvas(), Qt::Key_Down);  // the keyboard's frame, not added
            test::settle_widgets(100);
            test::save_shot(&dialog, QStringLiteral("review_%1").arg(QLatin1String(c.name)));
            // Accepting keeps the marks and the left-out screen, which the last picture of the
            // window is there to show.
            dialog.accept();
        });
        test::settle_widgets(300);
        test::save_shot(window, QStringLiteral("preview_edited_%1").arg(QLatin1String(c.name)));
    }
}
