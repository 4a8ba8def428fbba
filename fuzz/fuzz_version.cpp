// Version texts and their order: two versions separated by a line "----". The order must be
// consistent: a version equals itself, and swapping the two reverses the result.
#include <string>

#include "core/version.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::parts(fuzz::as_text(data, size), 2);
    const auto a = version::parse(parts[0]);
    const auto b = version::parse(parts[1]);
    if (a && version::compare(*a, *a) != 0) __builtin_trap();
    if (a && b && version::compare(*a, *b) != -version::compare(*b, *a)) __builtin_trap();
    return 0;
}
