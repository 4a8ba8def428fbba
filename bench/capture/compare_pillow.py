#!/usr/bin/python3
"""Our PNG encoder, Lanczos reduction and capture against Pillow, side by side on the same images.

    compare_pillow.py <bench_capture binary> [image.png ...]

Without images it uses the screenshots made by tools/screenshots/generate.sh (the folder the
benchmark was built with). The capture row needs DISPLAY (an Xvfb is fine).
"""
import io
import json
import os
import subprocess
import sys
import time

from PIL import Image, ImageGrab


def best_of(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 2] * 1000.0  # median, ms


def pillow_encode(img):
    buf = io.BytesIO()
    img.save(buf, format="PNG", compress_level=6)
    return buf.getbuffer().nbytes


def ours(binary, images):
    args = [binary, "--benchmark_format=json", "--benchmark_min_time=1"] + images
    out = subprocess.run(args, check=True, capture_output=True, text=True, timeout=900).stdout
    return {b["name"].removesuffix("/real_time"): b for b in json.loads(out)["benchmarks"]}


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = sys.argv[1]
    images = sys.argv[2:]
    results = ours(binary, images)
    names = sorted({n.split("/", 1)[1] for n in results if "/" in n and n.startswith("encode_png")})
    if not images:
        # The benchmark found its default set; read the same files here.
        folder = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))),
                              "screenshots")
        images = [os.path.join(folder, n) for n in names]
    by_name = {os.path.basename(p): p for p in images}

    print(f"{'image':28} {'case':12} {'Pillow ms':>10} {'ours ms':>9} {'speed-up':>9}"
          f" {'Pillow bytes':>13} {'our bytes':>11} {'size':>7}")
    for name in names:
        img = Image.open(by_name[name]).convert("RGB")
        img.load()
        pil_size = pillow_encode(img)
        pil_ms = best_of(lambda: pillow_encode(img), 7)
        enc = results[f"encode_png/{name}"]
        our_ms = enc["real_time"]
        our_size = int(enc["png_bytes"])
        print(f"{name:28} {'encode_png':12} {pil_ms:10.1f} {our_ms:9.1f} {pil_ms / our_ms:8.2f}x"
              f" {pil_size:13d} {our_size:11d} {100.0 * (our_size - pil_size) / pil_size:+6.1f}%")
        size = (int(img.width * 0.85), int(img.height * 0.85))
        pil_ms = best_of(lambda: img.resize(size, Image.LANCZOS), 5)
        our_ms = results[f"lanczos_0.85/{name}"]["real_time"]
        print(f"{name:28} {'lanczos_0.85':12} {pil_ms:10.1f} {our_ms:9.1f} {pil_ms / our_ms:8.2f}x")
    if "capture/display" in results and os.environ.get("DISPLAY"):
        def pil_capture():
            shot = ImageGrab.grab(all_screens=True)
            return pillow_encode(shot)
        try:
            pil_ms = best_of(pil_capture, 7)
            our_ms = results["capture/display"]["real_time"]
            print(f"{'display ' + os.environ['DISPLAY']:28} {'capture':12} {pil_ms:10.1f}"
                  f" {our_ms:9.1f} {pil_ms / our_ms:8.2f}x")
        except OSError as e:
            print(f"capture: Pillow cannot grab this display ({e})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
