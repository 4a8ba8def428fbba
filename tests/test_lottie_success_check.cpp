/*
 * Draws the success animation and checks it by pixels, image sizes and the identity of the
 * returned frame lists. The fixture points the resource folder at a temporary one, and each test
 * writes its own animation file there before asking for frames. The loaded animation, its frames
 * and a refusal are state shared by the whole process, so a test that needs a changed file to be
 * read again after a successful or refused parse must reset that state first.
 */
#include <QImage>
#include <QPainter>

#include <QString>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/ticket/lottie_success_check.h"

using Json = nlohmann::json;

namespace {

// A 100 × 100 composition: a blue disc (radius floor 132.258 scaled to 20 %) around (50, 50)
// and, above it, a red horizontal check stroke from (20, 50) to (80, 50) drawn over frames 0-10.
Json composition(int w = 100, int h = 100) {
    Json doc = Json::parse(R"({
      "fr": 25, "ip": 0, "op": 11,
      "layers": [
        {"ty": 4, "ind": 1,
         "ks": {"p": {"k": [0, 0]}, "a": {"k": [0, 0]}, "s": {"k": [100, 100]}},
         "shapes": [
           {"ty": "gr", "it": [
             {"ty": "sh", "ks": {"k": {"v": [[20, 50], [80, 50]]}}},
             {"ty": "st", "w": {"k": 6}, "c": {"k": [1, 0, 0]}}]},
           {"ty": "tm", "e": {"a": 1, "k": [{"t": 0, "s": [0]}, {"t": 10, "s": [100]}]}}]},
        {"ty": 4, "ind": 2,
         "ks": {"p": {"k": [50, 50]}, "a": {"k": [0, 0, 0]}, "s": {"k": [20, 20]}},
         "shapes": [
           {"ty": "gr", "it": [
             {"ty": "sh", "ks": {"k": {"v": [[10, 0], [0, 10]]}}},
             {"ty": "fl", "c": {"k": [0, 0, 1, 1]}}]}]}]})");
    // The size is set after parsing so that a test can ask for another one; the shapes keep their
    // coordinates.
    doc["w"] = w;
    doc["h"] = h;
    return doc;
}

class LottieFile : public ::testing::Test {
  protected:
    // The reset comes first, so that an animation kept by an earlier test cannot hide the file
    // this one writes.
    void SetUp() override {
        reset_success_check_for_tests();
        set_resource_dir_for_tests(QString::fromStdString(dir_.path().string()));
    }
    // Runs while dir_ still exists, so the resource folder no longer names it when it is
    // destroyed.
    void TearDown() override {
        set_resource_dir_for_tests(QString());
        reset_success_check_for_tests();
    }
    void write(const std::string& text) {
        test::write_file(dir_ / "assets" / "success_check.json", text);
    }

    test::TempDir dir_;
};

// Leaves room for faint smoothing at the edges: a pixel counts as white when each channel is above
// 240.
bool is_white(QRgb c) {
    return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240;
}

}  // namespace

TEST(LottieDrawing, TrimmedPolylineFollowsThePathLength) {
    // Two segments of 30 and 70 px: right, then down.
    const std::vector<QPointF> path = {{10, 10}, {40, 10}, {40, 80}};
    // Each call starts from a blank image, so the trims cannot draw over one another.
    auto draw = [&](double trim) {
        QImage img(100, 100, QImage::Format_RGB32);
        img.fill(Qt::white);
        lottie_success_check::draw_trimmed_polyline(img, path, trim, Qt::black, 1);
        return img;
    };
    const QImage half = draw(50);  // 30 + 2/7 of 70 = 50: ends at (40, 30)
    EXPECT_FALSE(is_white(half.pixel(25, 10)));
    // The pixels stand on either side of the end at y = 30: 28 is still drawn, 34 is not.
    EXPECT_FALSE(is_white(half.pixel(40, 28)));
    EXPECT_TRUE(is_white(half.pixel(40, 34)));
    const QImage none = draw(0);
    EXPECT_TRUE(is_white(none.pixel(25, 10)));
    // A trim above 100 draws the whole path, just as 100 does.
    for (double trim : {100.0, 150.0}) {
        const QImage all = draw(trim);
        EXPECT_FALSE(is_white(all.pixel(40, 78))) << trim;
    }
}

TEST_F(LottieFile, ComposesLayersBottomFirst) {
    write(composition().dump());
    // Frame 5 is half of the trim's 10 frames, so 50 % of the 60 px stroke is drawn and it ends at
    // x = 50. That is why x = 30 is red and x = 60 still shows the disc.
    const QImage mid = render_success_check_frame(5);
    ASSERT_FALSE(mid.isNull()) << success_check_last_error();
    EXPECT_EQ(mid.size(), QSize(100, 100));
    // Disc: radius 132.258 × 20 % ≈ 26 around (50, 50), blue.
    EXPECT_EQ(mid.pixel(50, 30), qRgb(0, 0, 255));
    // 30 px above the centre, outside the radius of about 26; the pixel at y = 30 is only 20 px
    // away and inside.
    EXPECT_TRUE(is_white(mid.pixel(50, 20)));
    // The red check, over the disc, is half drawn at frame 5.
    EXPECT_EQ(mid.pixel(30, 50), qRgb(255, 0, 0));
    EXPECT_EQ(mid.pixel(60, 50), qRgb(0, 0, 255));
    // At frame 10 the trim reaches 100 %, so the stroke now covers x = 60 too.
    EXPECT_EQ(render_success_check_frame(10).pixel(60, 50), qRgb(255, 0, 0));
    EXPECT_EQ(success_check_fps(), 25.0);
}

TEST_F(LottieFile, FramesAreCachedPerSize) {
    write(composition().dump());
    const auto* a = get_success_check_frames(112);
    ASSERT_NE(a, nullptr) << success_check_last_error();
    EXPECT_EQ(a->size(), 11u);
    for (const QImage& f : *a) EXPECT_EQ(f.size(), QSize(112, 112));
    // The same address means the frames were not built again. The list stays with the cache, and
    // the caller only borrows it.
    EXPECT_EQ(get_success_check_frames(112), a);
    const auto* b = get_success_check_frames(64);
    ASSERT_NE(b, nullptr);
    // Another size has a list of its own.
    EXPECT_NE(b, a);
    EXPECT_EQ(b->front().size(), QSize(64, 64));
}

TEST_F(LottieFile, FrameRangeAndNonSquareComposition) {
    Json doc = composition(500, 400);
    doc.erase("fr");
    // An empty range, 7 - 7 = 0, still gives one frame.
    doc["ip"] = 7;
    doc["op"] = 7;
    write(doc.dump());
    const auto* frames = get_success_check_frames(50);
    ASSERT_NE(frames, nullptr) << success_check_last_error();
    ASSERT_EQ(frames->size(), 1u);
    // The cached frames are square whatever the shape of the composition, while the direct render
    // below keeps its 500 × 400.
    EXPECT_EQ(frames->front().size(), QSize(50, 50));
    EXPECT_EQ(render_success_check_frame(0).size(), QSize(500, 400));
    EXPECT_EQ(success_check_fps(), 30.0);
    doc.erase("ip");
    doc.erase("op");
    // Without this the animation parsed above would still be in use and the new text would not be
    // read.
    reset_success_check_for_tests();
    write(doc.dump());
    ASSERT_NE(get_success_check_frames(20), nullptr);
    EXPECT_EQ(get_success_check_frames(20)->size(), 60u);
}

TEST_F(LottieFile, ReadFailuresAreRetriedOnTheNextCall) {
    // No file has been written yet. Neither this failure nor the malformed text after it is
    // remembered, so the valid file is picked up at the end without a reset.
    EXPECT_EQ(get_success_check_frames(112), nullptr);
    EXPECT_FALSE(success_check_fps().has_value());
    EXPECT_FALSE(success_check_last_error().empty());
    write("{not json");
    EXPECT_EQ(get_success_check_frames(112), nullptr);
    write(composition().dump());
    EXPECT_NE(get_success_check_frames(112), nullptr);
}

TEST_F(LottieFile, FilesOutsideTheSubsetFailAndStayFailed) {
    // Each change leaves valid JSON that the parser refuses. Unlike a file that cannot be read,
    // such a refusal is kept until the next reset.
    const std::vector<std::function<void(Json&)>> breakers = {
        [](Json& d) { d["layers"][0]["shapes"][1]["e"]["k"][1].erase("s"); },  // keyframe without s
        [](Json& d) {
            d["layers"][1]["ks"]["p"] = {{"a", 1}, {"k", Json::array()}};
        },                                                            // moving
        [](Json& d) { d["layers"][0]["shapes"][1]["e"]["k"] = 50; },  // trim not keyframes
        [](Json& d) { d.erase("w"); },
        [](Json& d) { d.erase("layers"); },
    };
    for (std::size_t i = 0; i < breakers.size(); ++i) {
        // Needed on each round, since the refusal of the round before would otherwise answer for
        // this one and its change would go untested.
        reset_success_check_for_tests();
        Json doc = composition();
        breakers[i](doc);
        write(doc.dump());
        EXPECT_EQ(get_success_check_frames(32), nullptr) << i;
        // The direct render fails as well, with a null image in place of a null pointer.
        EXPECT_TRUE(render_success_check_frame(3).isNull()) << i;
        // Parsed and kept: a repaired file on disk is not read again.
        write(composition().dump());
        EXPECT_EQ(get_success_check_frames(32), nullptr) << i;
    }
}

TEST(LottieShippedFile, DrawsAGreenDiscWithAWhiteCheck) {
    // This test does not use the fixture, so it clears the kept state and sets the resource folder
    // itself, and undoes both at its end.
    reset_success_check_for_tests();
    set_resource_dir_for_tests(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources"));
    const auto* frames = get_success_check_frames(112);
    ASSERT_NE(frames, nullptr) << success_check_last_error();
    EXPECT_EQ(frames->size(), 60u);
    EXPECT_EQ(success_check_fps(), 30.0);
    EXPECT_TRUE(is_white(frames->front().pixel(56, 56)));  // nothing yet
    const QImage last = frames->back();
    const QRgb edge = last.pixel(56, 20);  // inside the disc, off the check
    // Each channel may differ by up to 4 from the expected green, 0x16a34a.
    EXPECT_NEAR(qRed(edge), 0x16, 4);
    EXPECT_NEAR(qGreen(edge), 0xa3, 4);
    EXPECT_NEAR(qBlue(edge), 0x4a, 4);
    EXPECT_TRUE(is_white(last.pixel(2, 2)));
    // VELORIN2_SHOT_DIR set: keep a strip of every 6th frame to look at.
    if (const char* shots = std::getenv("VELORIN2_SHOT_DIR")) {
        QImage strip(112 * 10, 112, QImage::Format_RGB32);
        QPainter painter(&strip);
        // The indexes run 5, 11, ... 59, so the tenth picture is the last of the 60 frames.
        for (int i = 0; i < 10; ++i) painter.drawImage(112 * i, 0, (*frames)[i * 6 + 5]);
        // Ends the painting before the image is saved, while the painter is still in scope.
        painter.end();
        strip.save(QString::fromLocal8Bit(shots) + QStringLiteral("/check_frames.png"));
    }
    set_resource_dir_for_tests(QString());
    reset_success_check_for_tests();
}
