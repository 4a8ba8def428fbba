#pragma once
// The one downloader for the pictures the service points to (distributor logos, message logos,
// button icons): a GET with the caller's time limit, status 200, a non-empty body, and one size
// cap for all. Blocking: windows call it on their workers and show the result on the GUI thread.
#include <QImage>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace image_fetch {

// A logo or an icon is a small picture; a bigger body is not one we decode.
inline constexpr std::size_t MAX_IMAGE_BYTES = 5 * 1024 * 1024;
// Nor is a picture that would take more than this once decoded (4096 x 4096 at 4 bytes a pixel):
// a few kilobytes of PNG can announce gigabytes of pixels.
inline constexpr long long MAX_IMAGE_PIXELS = 4096LL * 4096;
// Qt's limit for every image decoder of the process (QImageReader::setAllocationLimit), in MB.
inline constexpr int DECODER_ALLOCATION_LIMIT_MB = 128;

// The body of the picture at `url`; nullopt on a URL that is not http(s) with a host, a transport
// failure, a status other than 200, an empty body or one over MAX_IMAGE_BYTES. Any thread.
std::optional<std::string> fetch_bytes(const std::string& url, double timeout_s);

// The picture at `url`, decoded; a null image on any failure. Any thread.
QImage fetch_image(const std::string& url, double timeout_s);

// Decodes picture bytes (EXIF orientation applied); a null image when they are not one. Only
// PNG, JPEG, GIF, BMP and ICO are read (told by their first bytes, whatever decoders Qt has), and
// nothing over MAX_IMAGE_PIXELS.
QImage decode(const std::string& bytes);
// The same for a file on disk (a cached copy), read up to MAX_IMAGE_BYTES.
QImage decode_file(const std::filesystem::path& file);
// Sets Qt's allocation limit for every image decoder of the process; called once at start.
void limit_decoders();

// Downloads the picture into `file` unless that file exists already: written beside it and
// renamed when whole, so a failure never leaves a file that passes for a cached one. True when
// `file` exists afterwards. Any thread.
bool fetch_to_file(const std::string& url, const std::filesystem::path& file, double timeout_s);

}  // namespace image_fetch
