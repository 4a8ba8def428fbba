// labels: threads
// A screen that came out black on the real X display, through the real grab and encoding worker:
// the ticket window names it, and says nothing for a desktop that shows something.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPointer>

#include "capture/screenshot_encoder.h"
#include "capture/screenshot_manager.h"
#include "core/config_manager.h"
#include "service/api_client.h"
#include "support/find_child.h"
#include "support/programs.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/ticket/screenshot_preview.h"
#include "ui/ticket/ticket_window.h"

namespace {

void set_root_colour(const char* colour) {
    ASSERT_TRUE(test::program_available("xsetroot"));
    ASSERT_TRUE(test::run_program(QStringLiteral("xsetroot"),
                                  {QStringLiteral("-solid"), QLatin1String(colour)}));
}

class X11ScreenshotNotice : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(test::x_display_available()); }
    void TearDown() override { delete window; }

    // The key's road: grab, then the window, while the worker looks at the grab and encodes it.
    void press_key() {
        const QImage image = manager->grab();
        ASSERT_FALSE(image.isNull()) << manager->last_error();
        auto pending = encoder.start(image, manager->last_screens());
        window = new TicketWindow(image, pending, Services{.config = cfg, .api = api});
        ASSERT_TRUE(test::wait_until([&] {
            return test::child<ScreenshotPreview>(window, "screenshotPreview")->isVisible();
        }));
        // The preview keeps its place from the start; what the worker found comes after it.
        ASSERT_TRUE(pending->wait(std::chrono::seconds(20)).ok);
        test::run_events_for(300);
    }
    QLabel* notice() { return test::child<QLabel>(window, "screenshotNotice"); }

    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 1);
    std::shared_ptr<ScreenshotManager> manager = std::make_shared<ScreenshotManager>();
    ScreenshotEncoder encoder{
        [m = manager](const QImage& image, const std::function<bool()>& stop) {
            return m->encode(image, stop);
        },
        [m = manager] { m->release_buffers(); }};
    QPointer<TicketWindow> window;
};

}  // namespace

TEST_F(X11ScreenshotNotice, ABlackScreenIsNamedInTheTicketWindow) {
    set_root_colour("#000000");
    test::run_events_for(300);
    press_key();
    EXPECT_TRUE(notice()->isVisible());
    EXPECT_EQ(notice()->text(),
              QStringLiteral("La capture est noire ou d’une seule couleur : appuyez de nouveau sur "
                             "la touche de capture, ou décrivez ce que l’écran affichait."));
}

TEST_F(X11ScreenshotNotice, ADesktopThatShowsSomethingGetsNoNotice) {
    set_root_colour("#000000");
    QWidget marker;
    marker.setStyleSheet(QStringLiteral("background: #ea580c"));
    marker.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    marker.setGeometry(100, 200, 50, 40);
    marker.show();
    test::run_events_for(500);
    press_key();
    EXPECT_FALSE(notice()->isVisible());
}
