// The review on a desktop of two real monitors: the display (2560 x 720, set by the test
// command) is split by RandR into two monitors of 1280 x 720, as a graphics driver reports two
// outputs. A screen left out in the review, with the keyboard only, is missing from what the
// service stores: the picture is the other monitor, pixel for pixel.
#include <QImage>

#include <QRect>
#include <fstream>

#include "support/e2e_fixture.h"
#include "support/pixel_counts.h"

using e2e_test::EndToEnd;
using e2e_test::Json;
using e2e_test::show_made_up_desktop;

namespace {

using e2e_test::REVIEW_TITLE;
const QSize MONITOR(1280, 720);

e2e::CommandResult xrandr(const QStringList& args) {
    return e2e::run_command(QStringLiteral("xrandr"), args, 10000);
}

// Two monitors side by side, the left one the real head.
::testing::AssertionResult split_into_two_monitors() {
    if (auto available = test::program_available("xrandr"); !available) return available;
    // An earlier test of this desktop split it already (the output keeps its monitor).
    if (xrandr({QStringLiteral("--listmonitors")}).out.startsWith("Monitors: 2"))
        return ::testing::AssertionSuccess();
    const QString size = QStringLiteral("%1/338x%2/190").arg(MONITOR.width()).arg(MONITOR.height());
    return e2e_test::set_monitors(
        {{QStringLiteral("VELORIN2-LEFT"), size + "+0+0", QStringLiteral("screen")},
         {QStringLiteral("VELORIN2-RIGHT"), size + QStringLiteral("+%1+0").arg(MONITOR.width()),
          QStringLiteral("none")}});
}

}  // namespace

TEST_F(EndToEnd, ScreenLeftOutInTheReviewIsMissingFromTheStoredPicture) {
    const QImage desktop = desktop_.grab_screen();
    ASSERT_EQ(desktop.size(), QSize(2 * MONITOR.width(), MONITOR.height()))
        << "the test command starts this desktop at 2560x720 (DESKTOP_SIZE)";
    // Painted over the whole display first, so each monitor shows its own part of it.
    ASSERT_TRUE(show_made_up_desktop(tmp_.path()));
    ASSERT_TRUE(split_into_two_monitors());
    ASSERT_TRUE(start_configured_app());
    // The user works on the first monitor, where the ticket window opens.
    ASSERT_TRUE(desktop_.move_mouse(QPoint(MONITOR.width() / 2, MONITOR.height() - 80)));
    const QImage before = desktop_.grab_screen().convertToFormat(QImage::Format_RGB32);
    const QRect left(QPoint(0, 0), MONITOR), right(QPoint(MONITOR.width(), 0), MONITOR);
    ASSERT_GT(test::differing(before.copy(left), before.copy(right), QRect(QPoint(), MONITOR)),
              MONITOR.width() * MONITOR.height() / 4)
        << "the two monitors show the same picture: a mix-up would not show";

    const struct {
        const char* name;
        int back_tabs;  // from the picture, back to that screen's box
        QRect sent;
    } cases[] = {
        // Back over the mark tools (one stop for the group; undo and clear are off while
        // nothing is drawn).
        {"screen 2 left out", 2, left},
        {"screen 1 left out", 3, right},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        e2e::MainRoad road(desktop_, app_->pid());
        ASSERT_TRUE(road.open_ticket_window()) << road.last_error();
        ASSERT_TRUE(road.fill({})) << road.last_error();
        auto review = e2e_test::open_review_by_keyboard(desktop_, app_->pid());
        ASSERT_TRUE(review) << desktop_.last_error();
        if (auto frame = desktop_.geometry(review->id)) review->frame = *frame;
        // In sight, not under the ticket window that stays on top.
        bool seen = false;
        for (int look = 0; look < 10 && !seen; ++look, e2e::pause_ms(300))
            seen = desktop_.find_word(QStringLiteral("Voici"), review->frame).has_value();
        ASSERT_TRUE(seen) << "the review is not seen on the screen";
        for (int tab = 0; tab < c.back_tabs; ++tab)
            ASSERT_TRUE(desktop_.key(QStringLiteral("shift+Tab")));
        ASSERT_TRUE(desktop_.key(QStringLiteral("space")));
        e2e::pause_ms(300);
        save_shot("e2e_two_screens_review_" + std::to_string(i + 1), desktop_.grab(review->frame));
        save_shot("e2e_two_screens_desktop_" + std::to_string(i + 1), desktop_.grab_screen());
        ASSERT_TRUE(desktop_.key(QStringLiteral("Return")));
        ASSERT_TRUE(desktop_.wait_no_window(REVIEW_TITLE, 10000, app_->pid()));
        e2e::pause_ms(500);

        ASSERT_TRUE(road.click_button(e2e_test::FIRST_BUTTON_COLOUR)) << road.last_error();
        ASSERT_TRUE(road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000)) << road.last_error();
        // The success card closes the window by itself.
        ASSERT_TRUE(desktop_.wait_no_window(e2e::TICKET_WINDOW_TITLE, 20000, app_->pid()));

        const Json tickets = standin_->received("/create-ticket");
        ASSERT_EQ(tickets.size(), i + 1);
        ASSERT_TRUE(tickets[i].contains("screenshot_file")) << tickets[i].dump();
        const QImage stored =
            QImage(QString::fromStdString(tickets[i]["screenshot_file"].get<std::string>()))
                .convertToFormat(QImage::Format_RGB32);
        save_shot("e2e_two_screens_stored_" + std::to_string(i + 1), stored);
        ASSERT_EQ(stored.size(), MONITOR);
        EXPECT_EQ(test::differing(stored, before.copy(c.sent), QRect(QPoint(), MONITOR)), 0);
    }
}

// The administrator's "capture" policy "primary": whatever the other monitor shows never
// leaves, and the review has no screens to choose from.
TEST_F(EndToEnd, PrimaryScreenPolicySendsThePrimaryScreenAlone) {
    // Painted over the whole display while it is one screen; a split display keeps its picture.
    if (!xrandr({QStringLiteral("--listmonitors")}).out.startsWith("Monitors: 2")) {
        ASSERT_TRUE(show_made_up_desktop(tmp_.path()));
    }
    ASSERT_TRUE(split_into_two_monitors());
    // The left monitor holds the display's output: made the primary one, as on a desk.
    ASSERT_TRUE(
        xrandr({QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--primary")})
            .ok());
    const auto policy_file = tmp_.path() / "policy.json";
    {
        std::ofstream out(policy_file);
        out << R"({"mandatory": {"capture": "primary"}})";
    }
    extra_env_["VELORIN2_TEST_POLICY_FILE"] = policy_file.string();
    ASSERT_TRUE(start_configured_app());
    ASSERT_TRUE(desktop_.move_mouse(QPoint(MONITOR.width() / 2, MONITOR.height() - 80)));
    const QImage before = desktop_.grab_screen().convertToFormat(QImage::Format_RGB32);
    const QRect left(QPoint(0, 0), MONITOR), right(QPoint(MONITOR.width(), 0), MONITOR);
    ASSERT_GT(test::differing(before.copy(left), before.copy(right), QRect(QPoint(), MONITOR)),
              MONITOR.width() * MONITOR.height() / 4);

    e2e::MainRoad road(desktop_, app_->pid());
    ASSERT_TRUE(send_request(road));
    ASSERT_TRUE(road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000)) << road.last_error();
    ASSERT_EQ(standin_->received("/create-ticket").size(), 1u);
    const QImage stored = stored_picture(0);
    save_shot("e2e_two_screens_primary_policy", stored);
    ASSERT_EQ(stored.size(), MONITOR);
    EXPECT_EQ(test::differing(stored, before.copy(left), QRect(QPoint(), MONITOR)), 0);
}
