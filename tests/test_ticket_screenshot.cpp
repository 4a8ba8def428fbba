// labels: threads
// The screenshot of a ticket window arrives while the user types: a click waits for it only
// when it is not there yet, sends that very picture, turns a failed encoding into an error in
// the status line (nothing sent), and closing the window gives an unclaimed encoding up.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "capture/pending_screenshot.h"
#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/ticket_submission.h"
#include "support/find_child.h"
#include "support/pictures.h"
#include "support/settle.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "support/ticket_window_fixture.h"
#include "ui/ticket/submission_flow.h"
#include "ui/ticket/ticket_window.h"

using json_fields::Json;

namespace {

// A real PNG, so that the stand-in stores it as the ticket's capture.
QByteArray png_of(QRgb colour) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return test::png_of(image);
}

class TicketScreenshot : public test::TicketWindowFixture {
  protected:
    void SetUp() override {
        TicketWindowFixture::SetUp();
        cfg->set(settings::DISTRIBUTOR_NAME, "Marivane Informatique");
    }
    void open() {
        open_window(QImage());
        QObject::connect(window, &TicketWindow::closed, [this] { ++closed; });
        test::run_events_for(30);
        test::child<QPlainTextEdit>(window, "description")->setFocus();
        test::child<QPlainTextEdit>(window, "description")
            ->setPlainText(QStringLiteral("Écran noir"));
        test::child<QLineEdit>(window, "firstName")->setText(QStringLiteral("Zoé"));
    }
    void click() { window->submit(window->get_buttons()[0]); }
    std::string sent_screenshot() {
        const Json got = srv.received("/create-ticket");
        return got.size() == 1 ? got[0]["body"]["screenshot"].get<std::string>() : "<none>";
    }

    int closed = 0;
};

}  // namespace

TEST_F(TicketScreenshot, ClickBeforeTheEncodingEndsWaitsForThatPicture) {
    open();
    click();
    EXPECT_TRUE(test::child<QFrame>(window, "overlay")->isVisible());
    test::run_events_for(300);
    EXPECT_TRUE(srv.received("/create-ticket").empty());  // nothing goes without the picture

    window->close();  // closing meanwhile gives up neither the picture nor the request
    EXPECT_FALSE(pending->abandoned());
    const QByteArray picture = png_of(qRgb(0, 120, 200));
    pending->finish(picture);
    ASSERT_TRUE(test::wait_until([&] { return srv.received("/create-ticket").size() == 1u; }));
    EXPECT_EQ(sent_screenshot(), picture.toBase64().toStdString());
}

TEST_F(TicketScreenshot, FinishedPictureIsHandedToTheWindowAndSentAsIs) {
    open();
    const QByteArray picture = png_of(qRgb(200, 30, 30));
    pending->finish(picture);
    ASSERT_TRUE(
        test::wait_until([&] { return !window->submission()->screenshot_png().isEmpty(); }));
    EXPECT_EQ(window->submission()->screenshot_png(), picture);
    click();
    ASSERT_TRUE(test::wait_until([&] {
        return window && test::child<QLabel>(window, "status")->text().isEmpty() &&
               srv.received("/create-ticket").size() == 1u;
    }));
    EXPECT_EQ(sent_screenshot(), picture.toBase64().toStdString());
}

TEST_F(TicketScreenshot, FailedEncodingIsTheClickErrorAndNothingIsSent) {
    // Before the click (handed to the window) and during the wait (seen by the submission).
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "fails while the click waits" : "failed before the click");
        srv.reset();
        pending = std::make_shared<PendingScreenshot>();
        delete window;
        open();
        if (!during) {
            pending->fail("out of memory");
            test::run_events_for(50);
        }
        click();
        if (during) pending->fail("out of memory");
        ASSERT_TRUE(test::wait_until(
            [&] { return !test::child<QLabel>(window, "status")->text().isEmpty(); }));
        EXPECT_TRUE(test::child<QLabel>(window, "status")
                        ->text()
                        .startsWith(QStringLiteral(
                            "❌  Erreur : La capture d’écran n’a pas pu être préparée.")))
            << test::child<QLabel>(window, "status")->text().toStdString();
        EXPECT_FALSE(test::child<QFrame>(window, "overlay")->isVisible());
        EXPECT_TRUE(window->action_buttons().front()->isEnabled());
        EXPECT_EQ(window->get_description(), "Écran noir");  // the form keeps what was typed
        test::run_events_for(200);
        EXPECT_TRUE(srv.received("/create-ticket").empty());
    }
}

TEST_F(TicketScreenshot, ClosingTheWindowGivesUpItsEncoding) {
    open();
    window->close();
    test::run_events_for(30);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(pending->abandoned());
}
