// labels: threads
// The screenshot encoded on a worker while the ticket window is open: a newer grab supersedes
// an older encoding (never two at once, never a stale picture handed out), a picture claimed by
// a submission is finished for it, a reader waits only while the encoding runs, failures become
// outcomes, and the buffers go back once nothing is left to encode.
#include <gtest/gtest.h>
#include <QImage>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/png_encoder.h"
#include "capture/screenshot_encoder.h"
#include "capture/screenshot_manager.h"
#include "support/settle.h"

using namespace std::chrono_literals;

namespace {

QImage filled(QRgb colour) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

QRgb colour_of(const PendingScreenshot::Result& result) {
    QImage back;
    if (!back.loadFromData(result.png, "PNG")) return 0;
    return back.pixel(10, 10);
}

// An encoder that holds each encoding until the test opens the gate (or the encoding is told to
// stop), and records how many ran at once and in which order.
struct HeldEncoder {
    std::atomic<bool> open{false};
    std::atomic<int> active{0};
    std::atomic<int> most_at_once{0};
    std::atomic<int> releases{0};
    std::mutex mutex;
    std::vector<QRgb> started;

    ScreenshotEncoder::Encode encode() {
        return [this](const QImage& image, const std::function<bool()>& stop) {
            const int now = ++active;
            int most = most_at_once.load();
            while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
            }
            {
                std::lock_guard lock(mutex);
                started.push_back(image.pixel(0, 0));
            }
            while (!open && !stop()) std::this_thread::sleep_for(1ms);
            QByteArray png = stop() ? QByteArray() : encode_png(image);
            --active;
            return png;
        };
    }
    ScreenshotEncoder::Release release() {
        return [this] { ++releases; };
    }
};

}  // namespace

TEST(ScreenshotEncoder, NewerGrabSupersedesTheRunningEncoding) {
    HeldEncoder held;
    ScreenshotEncoder encoder(held.encode(), held.release());
    auto first = encoder.start(filled(qRgb(200, 0, 0)));
    ASSERT_TRUE(test::wait_until([&] { return held.active == 1; }));

    auto second = encoder.start(filled(qRgb(0, 0, 200)));
    const PendingScreenshot::Result stale = first->wait(5s);
    EXPECT_TRUE(first->finished());  // ended by the newer grab, not by the time limit
    EXPECT_FALSE(stale.ok);
    EXPECT_TRUE(stale.png.isEmpty());
    EXPECT_FALSE(stale.error.empty());

    held.open = true;
    const PendingScreenshot::Result fresh = second->wait(5s);
    ASSERT_TRUE(fresh.ok) << fresh.error;
    EXPECT_EQ(colour_of(fresh), qRgb(0, 0, 200));
    EXPECT_EQ(held.most_at_once, 1);
}

TEST(ScreenshotEncoder, GrabsInQuickSuccessionEncodeOnlyTheLast) {
    HeldEncoder held;
    ScreenshotEncoder encoder(held.encode(), held.release());
    std::vector<std::shared_ptr<PendingScreenshot>> pending;
    for (int i = 0; i < 5; ++i) pending.push_back(encoder.start(filled(qRgb(i * 40, 0, 0))));
    held.open = true;
    ASSERT_TRUE(pending.back()->wait(5s).ok);
    EXPECT_EQ(colour_of(pending.back()->wait(0ms)), qRgb(160, 0, 0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(pending[i]->wait(5s).ok) << i;
        EXPECT_TRUE(pending[i]->finished()) << i;
    }
    EXPECT_EQ(held.most_at_once, 1);
    std::lock_guard lock(held.mutex);
    EXPECT_LE(held.started.size(), 2u);  // at most the one already running, then the last
}

TEST(ScreenshotEncoder, ClaimedPictureIsFinishedBeforeTheNextEncodingStarts) {
    HeldEncoder held;
    ScreenshotEncoder encoder(held.encode(), held.release());
    auto sent = encoder.start(filled(qRgb(0, 150, 0)));
    ASSERT_TRUE(test::wait_until([&] { return held.active == 1; }));
    sent->claim();    // a submission waits for it
    sent->abandon();  // its window closing changes nothing now
    auto next = encoder.start(filled(qRgb(0, 0, 150)));
    held.open = true;

    const PendingScreenshot::Result a = sent->wait(5s), b = next->wait(5s);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(colour_of(a), qRgb(0, 150, 0));
    EXPECT_EQ(colour_of(b), qRgb(0, 0, 150));
    EXPECT_EQ(held.most_at_once, 1);
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.started, (std::vector<QRgb>{qRgb(0, 150, 0), qRgb(0, 0, 150)}));
}

TEST(ScreenshotEncoder, ClosedWindowStopsItsEncoding) {
    HeldEncoder held;
    ScreenshotEncoder encoder(held.encode(), held.release());
    auto pending = encoder.start(filled(qRgb(9, 9, 9)));
    ASSERT_TRUE(test::wait_until([&] { return held.active == 1; }));
    std::atomic<int> heard{0};
    pending->when_finished([&](const PendingScreenshot::Result& r) { heard = r.ok ? 1 : -1; });
    pending->abandon();
    ASSERT_TRUE(test::wait_until([&] { return heard != 0; }));
    EXPECT_EQ(heard, -1);
    EXPECT_TRUE(test::wait_until([&] { return !encoder.busy(); }));
}

TEST(ScreenshotEncoder, ReaderWaitsOnlyWhileTheEncodingRuns) {
    HeldEncoder held;
    ScreenshotEncoder encoder(held.encode(), held.release());
    auto pending = encoder.start(filled(qRgb(1, 2, 3)));

    const PendingScreenshot::Result early = pending->wait(20ms);  // time runs out: a failure
    EXPECT_FALSE(early.ok);
    EXPECT_FALSE(pending->finished());

    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        held.open = true;
    });
    const PendingScreenshot::Result waited = pending->wait(10s);
    opener.join();
    ASSERT_TRUE(waited.ok) << waited.error;
    EXPECT_EQ(colour_of(waited), qRgb(1, 2, 3));

    // Once finished, the outcome is there at once and a late listener still hears it.
    EXPECT_TRUE(pending->wait(0ms).ok);
    bool heard = false;
    pending->when_finished([&](const PendingScreenshot::Result& r) { heard = r.ok; });
    EXPECT_TRUE(heard);

    auto already = PendingScreenshot::ready("ABC");
    EXPECT_EQ(already->wait(0ms).png, QByteArray("ABC"));
}

TEST(ScreenshotEncoder, EncoderFailuresBecomeOutcomes) {
    const std::vector<std::pair<const char*, ScreenshotEncoder::Encode>> cases = {
        {"empty PNG", [](const QImage&, const std::function<bool()>&) { return QByteArray(); }},
        {"out of memory",
         [](const QImage&, const std::function<bool()>&) -> QByteArray { throw std::bad_alloc(); }},
        {"other error",
         [](const QImage&, const std::function<bool()>&) -> QByteArray { throw 42; }},
    };
    for (const auto& [name, encode] : cases) {
        ScreenshotEncoder encoder(encode, {});
        const PendingScreenshot::Result r = encoder.start(filled(qRgb(5, 5, 5)))->wait(5s);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_FALSE(r.error.empty()) << name;
        EXPECT_TRUE(r.png.isEmpty()) << name;
    }
}

TEST(ScreenshotEncoder, BuffersGoBackOnlyWhenNothingIsLeftToEncode) {
    HeldEncoder held;
    ScreenshotEncoder encoder(held.encode(), held.release());
    auto pending = encoder.start(filled(qRgb(7, 7, 7)));
    ASSERT_TRUE(test::wait_until([&] { return held.active == 1; }));
    encoder.release_when_idle();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(held.releases, 0);  // not under a running encoding

    held.open = true;
    ASSERT_TRUE(pending->wait(5s).ok);
    ASSERT_TRUE(test::wait_until([&] { return held.releases >= 1; }));
    const int after_encoding = held.releases;
    encoder.release_when_idle();  // a window closed later
    EXPECT_TRUE(test::wait_until([&] { return held.releases > after_encoding; }));
}

TEST(ScreenshotEncoder, EndsPromptlyWhileEncoding) {
    HeldEncoder held;
    std::shared_ptr<PendingScreenshot> pending;
    {
        ScreenshotEncoder encoder(held.encode(), held.release());
        pending = encoder.start(filled(qRgb(4, 4, 4)));
        ASSERT_TRUE(test::wait_until([&] { return held.active == 1; }));
    }  // the gate never opens: the encoding is told to stop
    EXPECT_TRUE(pending->finished());
    EXPECT_FALSE(pending->wait(0ms).ok);
}

TEST(ScreenshotEncoder, RealEncodingFollowsTheSizeRule) {
    QImage noise(900, 500, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xff, (x * y) & 0xff, (x ^ y) & 0xff));
    auto manager = std::make_shared<ScreenshotManager>(200'000);
    const QByteArray expected = ScreenshotManager(200'000).prepare_for_upload(noise);
    ScreenshotEncoder encoder(
        [manager](const QImage& image, const std::function<bool()>& stop) {
            return manager->encode(image, stop);
        },
        [manager] { manager->release_buffers(); });
    const PendingScreenshot::Result r = encoder.start(noise)->wait(30s);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.png, expected);

    // Told to stop before it starts, the size rule gives nothing.
    EXPECT_TRUE(manager->encode(noise, [] { return true; }).isEmpty());
}
