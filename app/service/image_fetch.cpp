#include "service/image_fetch.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSaveFile>
#include <QString>

#include <system_error>

#include "core/json_fields.h"
#include "core/web_url.h"
#include "platform/paths.h"
#include "service/http.h"

namespace image_fetch {

std::optional<std::string> fetch_bytes(const std::string& url, double timeout_s) {
    const std::string target = values::trim(url);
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

QImage decode(const std::string& bytes) {
    if (bytes.empty()) return {};
    QByteArray data = QByteArray::fromStdString(bytes);
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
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
    QSaveFile out(QString::fromStdString(platform::path_to_utf8(file)));
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(bytes->data(), static_cast<qint64>(bytes->size())) !=
        static_cast<qint64>(bytes->size())) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

}  // namespace image_fetch
