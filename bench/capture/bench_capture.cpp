// Benchmarks of the capture path on realistic desktop screenshots.
//   bench_capture [benchmark flags] [image.png|image.ppm ...]
// Without images it uses the set made by tools/screenshots/generate.sh. The whole-capture case
// runs when DISPLAY names an X server.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/lanczos.h"
#include "capture/png_encoder.h"
#include "capture/screenshot_manager.h"
#include "platform/memory_release.h"

namespace {

// Times encoding alone: the image is already loaded, and one encoder serves all the iterations.
void encode(benchmark::State& state, const QImage& image) {
    PngEncoder encoder;
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray png = encoder.encode(image, 6);
        size = png.size();
        // Keeps the compiler from dropping work whose result is otherwise unused.
        benchmark::DoNotOptimize(png.constData());
    }
    // The size comes from the last round; image and level are the same in each.
    state.counters["png_bytes"] = static_cast<double>(size);
    state.counters["MPix/s"] = benchmark::Counter(
        static_cast<double>(image.width()) * image.height() / 1e6, benchmark::Counter::kIsRate);
}

void reduce(benchmark::State& state, const QImage& image) {
    // The cast drops the fraction: 1920 x 1080 becomes 1632 x 918, and a width of 1366 becomes
    // 1161.
    const int w = static_cast<int>(image.width() * 0.85);
    const int h = static_cast<int>(image.height() * 0.85);
    for (auto _ : state) {
        const QImage out = lanczos_resize(image, w, h);
        benchmark::DoNotOptimize(out.constBits());
    }
}

// Times the whole capture through to the PNG. The manager is built before the loop, so its
// construction is not measured.
void capture(benchmark::State& state) {
    ScreenshotManager manager;
    for (auto _ : state) {
        auto result = manager.capture();
        if (!result) {
            // A failed capture marks the benchmark as failed with the manager's message, and the
            // function returns at once rather than timing further failures.
            state.SkipWithError(manager.last_error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->png.constData());
    }
}

// The grab alone, as the key press pays it: with the buffers kept from the last grab (warm), or
// with everything given back in between as after a closed ticket window of a large desktop.
void grab(benchmark::State& state, bool warm) {
    ScreenshotManager manager(ScreenshotManager::MAX_PAYLOAD_BYTES, warm ? SIZE_MAX : 0);
    for (auto _ : state) {
        const QImage image = manager.grab();
        // A null image is how a failed grab shows; the reason is in last_error().
        if (image.isNull()) {
            state.SkipWithError(manager.last_error().c_str());
            return;
        }
        benchmark::DoNotOptimize(image.constBits());
        if (!warm) {
            // Giving the memory back is preparation for the next cold grab, so the clock is
            // stopped meanwhile.
            state.PauseTiming();
            manager.release_buffers();
            platform::release_free_memory();
            state.ResumeTiming();
        }
    }
}

std::vector<QString> default_images() {
    std::vector<QString> out;
    const QDir dir(QStringLiteral(VELORIN2_SCREENSHOT_DIR));
    // Sorted by name, so that the benchmarks are registered in the same order from run to run. A
    // missing or empty directory gives an empty list.
    for (const QFileInfo& f :
         dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        out.push_back(f.absoluteFilePath());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Removes the benchmark flags it knows from argv, so it must run before the loop below takes
    // what is left as image paths.
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    std::vector<QString> paths;
    for (int i = 1; i < argc; ++i) paths.push_back(QString::fromLocal8Bit(argv[i]));
    if (paths.empty()) paths = default_images();
    // Not fatal: the display benchmarks below can still run without images.
    if (paths.empty()) {
        std::fprintf(stderr,
                     "no images: pass PNG/PPM paths or run tools/screenshots/generate.sh "
                     "<fake_desktop> %s\n",
                     VELORIN2_SCREENSHOT_DIR);
    }
    static std::vector<QImage> images;  // alive for the whole run
    // The benchmarks keep pointers to the elements, so the vector must not reallocate while it is
    // being filled. Room for every path is reserved up front.
    images.reserve(paths.size());
    for (const QString& path : paths) {
        QImage img(path);
        if (img.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        // Converted once here, so that the timed code gets a 32-bit image and the conversion
        // itself is not measured.
        images.push_back(img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                   : QImage::Format_RGB32));
        const std::string name = QFileInfo(path).fileName().toStdString();
        const QImage* image = &images.back();
        // Only registered here; the lambda runs later, from RunSpecifiedBenchmarks, and captures
        // the pointer by value. Real time means the wall clock is used, so waiting and work on
        // other threads count too.
        benchmark::RegisterBenchmark(("encode_png/" + name).c_str(),
                                     [image](benchmark::State& s) { encode(s, *image); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("lanczos_0.85/" + name).c_str(),
                                     [image](benchmark::State& s) { reduce(s, *image); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    if (std::getenv("DISPLAY")) {
        benchmark::RegisterBenchmark("capture/display", capture)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("grab_warm/display",
                                     [](benchmark::State& s) { grab(s, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("grab_cold/display",
                                     [](benchmark::State& s) { grab(s, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
