/*
 * Keeps a PNG copy of the distributor's logo on disk and records its path in the settings. The
 * refresh reads the logo address from the stored record, has the image fetched, converted and
 * written, then stores the updated record and saves. The file is handled before the record, so the
 * path written reflects what is on disk at that moment.
 */
#include "service/branding_cache.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>

#include <system_error>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/qt_text.h"
#include "platform/paths.h"
#include "service/http.h"
#include "service/image_fetch.h"

namespace {

// Formats that are written as they are. Others, such as palette or greyscale images, are converted
// to ARGB32 first.
bool is_rgb_or_rgba(QImage::Format format) {
    switch (format) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGB888:
        case QImage::Format_BGR888:
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied:
            return true;
        default:
            return false;
    }
}

QString qpath(const std::filesystem::path& p) {
    return to_qstring(platform::path_to_utf8(p));
}

}  // namespace

std::filesystem::path branding_dir(const ConfigManager& store) {
    std::filesystem::path dir = store.config_dir() / BRANDING_FOLDER;
    // The error code keeps a failed creation from throwing. The path is returned regardless, and a
    // later write into a missing folder fails when the file is opened.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// Exceptions from fetching, path handling or writing end as false, so callers need only test the
// result.
bool download_image(const std::string& url, const std::filesystem::path& dest, double timeout) {
    try {
        const std::string trimmed = json_fields::trim(url);
        if (trimmed.empty()) return false;
        QImage image = image_fetch::fetch_image(trimmed, timeout);
        if (image.isNull()) return false;
        if (!is_rgb_or_rgba(image.format())) image = image.convertToFormat(QImage::Format_ARGB32);
        // Checked again because a conversion that fails, for instance for lack of memory, returns
        // a null image.
        if (image.isNull()) return false;

        std::filesystem::path target = dest;
        // The content is PNG whatever the source was, so "logo.jpg" is written as "logo.png".
        target.replace_extension(".png");
        // Written beside the target and renamed over it: readers never see half a file, and a
        // failed write leaves the earlier logo in place.
        QSaveFile file(qpath(target));
        if (!file.open(QIODevice::WriteOnly)) return false;
        QImageWriter writer(&file, "png");
        writer.setCompression(9);
        writer.setOptimizedWrite(true);
        if (!writer.write(image)) {
            file.cancelWriting();
            return false;
        }
        // The rename happens here, so success is known only from this result; a file that is never
        // committed is discarded.
        return file.commit();
    } catch (...) {
        return false;
    }
}

bool refresh_org_branding_assets(ConfigManager& store) {
    ConfigManager::Json about = store.value(settings::ABOUT_DISTRIBUTOR);
    // A stored value of another type is replaced by an empty object, since the keyed writes below
    // need one.
    if (!about.is_object()) about = ConfigManager::Json::object();
    const std::string logo_url =
        json_fields::trim(json_fields::as_text(json_fields::field(about, "logo_url")));
    const std::filesystem::path cached = branding_dir(store) / BRANDING_LOGO_FILE;
    std::error_code ec;
    if (!logo_url.empty()) {
        // The file on disk is looked for only when the download fails; if it is there, the earlier
        // logo stays in use.
        if (download_image(logo_url, cached) || std::filesystem::is_regular_file(cached, ec))
            about["logo_local_path"] = platform::path_to_utf8(cached);
        else
            about["logo_local_path"] = "";
    } else {
        about["logo_local_path"] = "";
        // With no address configured the old logo must not linger. The error code makes a file
        // that is already absent harmless.
        std::filesystem::remove(cached, ec);
    }
    // Must come before save, which would otherwise write the record without its new path.
    store.set(settings::ABOUT_DISTRIBUTOR, about);
    return store.save();
}
