#pragma once
// A ticket window on a 1280 x 720 screen, sending to the stand-in service with one action button
// ("Panne"), its screenshot still being encoded in `pending`; the network counts as up.
#include <gtest/gtest.h>
#include <QImage>
#include <QPointer>
#include <memory>

#include "capture/pending_screenshot.h"
#include "core/config_manager.h"
#include "core/settings.h"
#include "service/api_client.h"
#include "service/services.h"
#include "service/ticket_submission.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "ui/ticket/ticket_window.h"

namespace test {

class TicketWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(srv.ok());
        TicketWindow::set_screen_size_for_tests(QSize(1280, 720));
        cfg->set(settings::BUTTONS, json_fields::Json::array(
                                        {{{"id", 101}, {"label", "Panne"}, {"is_active", true}}}));
        submission::set_connectivity_probe([] { return true; });
    }
    void TearDown() override {
        delete window;
        submission::set_connectivity_probe({});
        TicketWindow::set_screen_size_for_tests(std::nullopt);
    }
    void open_window(const QImage& grab) {
        window = new TicketWindow(grab, pending, Services{.config = cfg, .api = api});
    }

    StandIn srv;
    TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(srv.base_url(), 5);
    std::shared_ptr<PendingScreenshot> pending = std::make_shared<PendingScreenshot>();
    QPointer<TicketWindow> window;
};

}  // namespace test
