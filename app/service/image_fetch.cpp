#include "service/image_fetch.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <QString>

#include <string_view>
#include <system_error>

#include "core/json_fields.h"
#include "core/qt_text.h"
#include "core/web_url.h"
#include "platform/paths.h"
#include "service/http.h"

namespace image_fetch {

std::optional<std::string> fetch_bytes(const std::string& url, double timeout_s) {
    const std::string target = json_fields::trim(url);
    // Only web addresses: a number or a bare word would reach a made-up host, a share path
    // would hand the user's credentials to its server.
    if (!web_url::is_web_url(target)) return std::nullopt;
    http::Request request;
    request.url = target;
    // The limit covers the whole transfer, not the silence between two bytes: a server that
    // trickles a picture never holds its caller longer.
    request.timeout_s = timeout_s;
    request.stall_timeout_s = 0;
    request.max_body_bytes = MAX_IMAGE_BYTES;
    http::Response response = http::perform(request);
    if (!response.answered() || response.status != 200 || response.body.empty())
        return std::nullopt;
    return std::move(response.body);
}

namespace {

// The format by the file's first bytes; empty for anything the program does not read.
QByteArray sniff_format(const std::string& bytes) {
    const auto starts = [&bytes](std::string_view magic) {
        return bytes.compare(0, magic.size(), magic) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "png";
    if (starts("\xff\xd8\xff")) return "jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "gif";
    if (starts("BM")) return "bmp";
    if (starts(std::string_view("\0\0\1\0", 4))) return "ico";
    return {};
}

}  // namespace

QImage decode(const std::string& bytes) {
    const QByteArray format = sniff_format(bytes);
    if (format.isEmpty()) return {};
    QByteArray data = QByteArray::fromStdString(bytes);
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    // The format is given: no other decoder is ever asked whether it could read these bytes.
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Refused by the size its header announces, before any pixel is allocated.
    const QSize size = reader.size();
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() > MAX_IMAGE_PIXELS)
        return {};
    QImage image = reader.read();
    if (static_cast<long long>(image.width()) * image.height() > MAX_IMAGE_PIXELS) return {};
    return image;
}

QImage decode_file(const std::filesystem::path& file) {
    QFile in(to_qstring(platform::path_to_utf8(file)));
    if (!in.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = in.read(static_cast<qint64>(MAX_IMAGE_BYTES) + 1);
    if (bytes.size() > static_cast<qsizetype>(MAX_IMAGE_BYTES)) return {};
    return decode(bytes.toStdString());
}

void limit_decoders() {
    QImageReader::setAllocationLimit(DECODER_ALLOCATION_LIMIT_MB);
}

QImage fetch_image(const std::string& url, double timeout_s) {
    const std::optional<std::string> bytes = fetch_bytes(url, timeout_s);
    return bytes ? decode(*bytes) : QImage();
}

bool fetch_to_file(const std::string& url, const std::filesystem::path& file, double timeout_s) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return true;
    const std::optional<std::string> bytes = fetch_bytes(url, timeout_s);
    if (!bytes) return false;
    std::filesystem::create_directories(file.parent_path(), ec);
    QSaveFile out(to_qstring(platform::path_to_utf8(file)));
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(bytes->data(), static_cast<qint64>(bytes->size())) !=
        static_cast<qint64>(bytes->size())) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

}  // namespace image_fetch
