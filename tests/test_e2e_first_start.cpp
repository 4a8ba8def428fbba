// A first start on the real program: the wizard lists the service's distributors, configures
// the workstation, and the trigger key then works.
#include "support/e2e_fixture.h"

using e2e_test::EndToEnd;
using e2e_test::Json;

TEST_F(EndToEnd, WizardConfiguresTheWorkstationAndTheKeyThenWorks) {
    auto& app = start_app(/*with_bootstrap=*/false);
    auto wizard = desktop_.wait_window(e2e::WIZARD_TITLE, 30000, app.pid());
    ASSERT_TRUE(wizard) << desktop_.last_error();

    // The list comes from the service; the beta distributor is not offered.
    ASSERT_TRUE(desktop_.click_word(QStringLiteral("Choisir"), wizard->frame, 20000))
        << desktop_.last_error();
    e2e::pause_ms(800);
    const QString list = desktop_.read_text(desktop_.grab(wizard->frame));
    const Json seed = e2e_test::demo_seed();
    for (const Json& distributor : seed["distributors"]) {
        const QString name = QString::fromStdString(distributor["name"].get<std::string>());
        if (distributor.value("is_beta", 0) == 0)
            EXPECT_TRUE(list.contains(name)) << name.toStdString() << " not in:\n"
                                             << list.toStdString();
        else
            EXPECT_FALSE(list.contains(name)) << name.toStdString();
    }
    ASSERT_TRUE(desktop_.click_word(QStringLiteral("Marivane"), wizard->frame));
    e2e::pause_ms(400);
    // The picker keeps the focus once a distributor is chosen: Tab reaches the client number.
    ASSERT_TRUE(desktop_.key(QStringLiteral("Tab")));
    ASSERT_TRUE(desktop_.type(QStringLiteral("c1001")));
    // From the entry, Tab reaches "Configurer" (white on orange, which the reader misses).
    ASSERT_TRUE(desktop_.key(QStringLiteral("Tab space")));

    ASSERT_TRUE(app.wait_configured(30000)) << "the wizard did not configure the workstation";
    EXPECT_TRUE(desktop_.wait_no_window(e2e::WIZARD_TITLE, 20000, app.pid()));
    ASSERT_TRUE(desktop_.tray_icon(QStringLiteral("Velorin2"), 20000)) << desktop_.last_error();
    std::ifstream in(app.config_dir() / "app_config.json");
    const Json config = Json::parse(in, nullptr, false);
    EXPECT_EQ(config.value("client_number", ""), e2e_test::CLIENT);
    EXPECT_EQ(config.value("distributor", ""), e2e_test::DISTRIBUTOR);

    e2e::MainRoad road(desktop_, app.pid());
    ASSERT_TRUE(road.open_ticket_window()) << road.last_error();
    EXPECT_TRUE(e2e::find_colour(road.snapshot(), e2e_test::FIRST_BUTTON_COLOUR))
        << "the distributor's buttons are not in the ticket window";
}
