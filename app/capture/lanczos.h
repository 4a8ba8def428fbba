#pragma once

#include <QImage>

// Separable Lanczos-3 resampling. The filter support widens with the downscale factor so every
// source pixel contributes, and the fixed-point arithmetic reproduces the usual imaging-library
// results exactly. Images with alpha are filtered premultiplied (no colour bleeding from fully
// transparent pixels) and come back straight (ARGB32); images without alpha stay opaque
// (RGB32). A null image or a non-positive size gives a null image. Uses two threads.
QImage lanczos_resize(const QImage& src, int width, int height);
