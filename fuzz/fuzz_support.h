#pragma once
// Small helpers shared by the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at each line "----" (so one corpus file can hold several documents).
inline std::vector<std::string> parts(std::string_view text, std::size_t count) {
    std::vector<std::string> out;
    constexpr std::string_view kSeparator = "\n----\n";
    while (out.size() + 1 < count) {
        const auto at = text.find(kSeparator);
        if (at == std::string_view::npos) break;
        out.emplace_back(text.substr(0, at));
        text.remove_prefix(at + kSeparator.size());
    }
    out.emplace_back(text);
    out.resize(count);
    return out;
}

}  // namespace fuzz
