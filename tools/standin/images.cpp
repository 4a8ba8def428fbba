/*
 * Draws simple PNG pictures from descriptions in the seed. draw_seed_images walks the entries,
 * skips those with an unacceptable name or shape, and has draw_one render and save the rest. The
 * name check comes before the path is joined, so an entry cannot place its file outside the target
 * folder through its name.
 */
#include "images.h"

#include <algorithm>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

namespace standin {

bool safe_file_name(const std::string& name) {
    if (name.empty() || name.size() > 128 || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return name.front() != '.';
}

namespace {

bool draw_one(const std::filesystem::path& file, const nlohmann::ordered_json& shape_desc) {
    // Sizes outside 1 to 2048 are pulled to the nearest limit: 0 becomes 1 and 5000 becomes 2048.
    const int width = std::clamp(shape_desc.value("width", 64), 1, 2048);
    const int height = std::clamp(shape_desc.value("height", 64), 1, 2048);
    QColor colour(QString::fromStdString(shape_desc.value("color", std::string("#ea580c"))));
    if (!colour.isValid()) colour = QColor(0xea, 0x58, 0x0c);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QRectF all(0, 0, width, height);
    if (shape_desc.value("shape", std::string("square")) == "circle") {
        painter.drawEllipse(all);
    } else {
        // The corner radius follows the shorter side: 64 by 32 gives about 5.3.
        const qreal r = std::min(width, height) / 6.0;
        painter.drawRoundedRect(all, r, r);
    }
    // A white inner mark so the picture is recognisable when shown.
    painter.setBrush(Qt::white);
    // Insets of 30% leave the middle 40%: at a width of 64 the mark runs from 19.2 to 44.8.
    painter.drawEllipse(all.adjusted(width * 0.3, height * 0.3, -width * 0.3, -height * 0.3));
    painter.end();
    return image.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

int draw_seed_images(const nlohmann::ordered_json& images, const std::filesystem::path& dir) {
    if (!images.is_object()) return 0;
    std::error_code ec;
    // An error here is not reported directly; the saves then fail and the returned count stays
    // low.
    std::filesystem::create_directories(dir, ec);
    int written = 0;
    for (const auto& [name, shape_desc] : images.items()) {
        if (!safe_file_name(name) || !shape_desc.is_object()) continue;
        // value() throws when a field has the wrong type, for instance a width given as text.
        try {
            if (draw_one(dir / name, shape_desc)) ++written;
        } catch (const std::exception&) {
            // A malformed entry only loses its own picture.
        }
    }
    return written;
}

}  // namespace standin
