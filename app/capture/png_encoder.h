#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

// PNG writer for screenshots: 8-bit RGB (RGBA when the image has alpha), per-row adaptive
// filtering (the filter whose output has the smallest sum of absolute values, as the common
// imaging libraries choose it) and zlib compression at the given level. Large images are split
// in two halves filtered and deflated in parallel and joined into one zlib stream, so the file
// is an ordinary PNG any decoder reads.
//
// An encoder keeps its work buffers between calls (fresh multi-megabyte buffers cost page
// faults on every capture); one encoder must not be used by two threads at once.
class PngEncoder {
  public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Empty result for a null image.
    QByteArray encode(const QImage& image, int level = 6);
    // Gives the work buffers back; the next encoding makes them again.
    void release();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// One-off encoding with a temporary encoder.
QByteArray encode_png(const QImage& image, int level = 6);
