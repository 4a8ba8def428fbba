// The success check animation file, read and drawn as the program does (first and middle frame).
#include <string>

#include "fuzz_support.h"
#include "ui/ticket/lottie_success_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::as_text(data, size));
    lottie_success_check::render_bytes(bytes, 0);
    lottie_success_check::render_bytes(bytes, 17.5);
    return 0;
}
