// Pictures from outside (distributor logos, message logos, button icons, icon files), decoded by
// the program's one decoder for downloaded pictures, then scaled as the windows show them: a
// button's image and a logo fitted into its frame. A decoded picture has a size, and scaling it
// gives a picture of exactly the size asked for.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <string>

#include "capture/lanczos.h"
#include "fuzz_support.h"
#include "service/image_fetch.h"

namespace {

constexpr int kButtonImage = 18;
constexpr int kLogoWidth = 280, kLogoHeight = 100;

void check_scaled(const QImage& source, int width, int height) {
    const QImage scaled = lanczos_resize(source, width, height);
    if (!scaled.isNull() && (scaled.width() != width || scaled.height() != height))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QImage image = image_fetch::decode(std::string(fuzz::as_text(data, size)));
    if (image.isNull()) return 0;
    if (image.width() < 1 || image.height() < 1) __builtin_trap();
    if (!image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_ARGB32);
    check_scaled(image, kButtonImage, kButtonImage);
    const double scale =
        std::min({1.0, double(kLogoWidth) / image.width(), double(kLogoHeight) / image.height()});
    if (scale < 1.0)
        check_scaled(image, std::max(1, int(std::lround(image.width() * scale))),
                     std::max(1, int(std::lround(image.height() * scale))));
    return 0;
}
