// The picture under the user's control on the real program: a black box dragged in the review
// is what the service stores, solid, and the rest is the desktop as it was.
#include <QImage>
#include <QRect>

#include "support/e2e_fixture.h"

using e2e_test::EndToEnd;
using e2e_test::Json;
using e2e_test::show_made_up_desktop;

namespace {

using e2e_test::REVIEW_TITLE;

// The bounding box of the pixels that differ between two pictures of the same size.
QRect changed_area(const QImage& a, const QImage& b) {
    QRect area;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff)) area |= QRect(x, y, 1, 1);
    return area;
}

int pixels_not_black(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += (image.pixel(x, y) & 0xffffff) != 0;
    return count;
}

}  // namespace

TEST_F(EndToEnd, BlackBoxDrawnInTheReviewIsWhatTheServiceStores) {
    ASSERT_TRUE(show_made_up_desktop(tmp_.path()));
    ASSERT_TRUE(start_configured_app());
    e2e::MainRoad road(desktop_, app_->pid());
    const QImage before = desktop_.grab_screen();
    ASSERT_TRUE(road.open_ticket_window()) << road.last_error();
    ASSERT_TRUE(road.fill({})) << road.last_error();
    auto review = e2e_test::open_review_by_keyboard(desktop_, app_->pid());
    ASSERT_TRUE(review) << desktop_.last_error();
    save_shot("e2e_review_open", desktop_.grab(review->frame));
    // The middle of the dialog is the picture, whatever its margins.
    const e2e::Rect& f = review->frame;
    const QPoint from(f.x + f.w * 40 / 100, f.y + f.h * 45 / 100);
    const QPoint to(f.x + f.w * 60 / 100, f.y + f.h * 65 / 100);
    ASSERT_TRUE(desktop_.drag(from, to)) << desktop_.last_error();
    e2e::pause_ms(300);
    save_shot("e2e_review_black_box", desktop_.grab(review->frame));
    ASSERT_TRUE(desktop_.key(QStringLiteral("Return")));
    ASSERT_TRUE(desktop_.wait_no_window(REVIEW_TITLE, 10000, app_->pid()));
    e2e::pause_ms(500);
    ASSERT_TRUE(road.click_button(e2e_test::FIRST_BUTTON_COLOUR)) << road.last_error();
    ASSERT_TRUE(road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000)) << road.last_error();

    const Json tickets = standin_->received("/create-ticket");
    ASSERT_EQ(tickets.size(), 1u);
    ASSERT_TRUE(tickets[0].contains("screenshot_file")) << tickets[0].dump();
    const QImage stored =
        QImage(QString::fromStdString(tickets[0]["screenshot_file"].get<std::string>()))
            .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(stored.size(), before.size());
    save_shot("e2e_review_stored", stored);
    // What changed is one box, solid black, about the size of the drag scaled to the desktop
    // (the review shows the desktop smaller than it is).
    const QRect box = changed_area(stored, before.convertToFormat(QImage::Format_RGB32));
    ASSERT_FALSE(box.isEmpty()) << "nothing was blacked out";
    EXPECT_EQ(pixels_not_black(stored, box), 0)
        << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    EXPECT_GT(box.width(), (to.x() - from.x()) / 2);
    EXPECT_GT(box.height(), (to.y() - from.y()) / 2);
    EXPECT_LT(box.width(), before.width() / 2);
}
