#pragma once
// Where the bold UI font files live, for text drawn into images (not through the toolkit).
#include <filesystem>
#include <vector>

namespace platform {

// Candidate font files, best first; they need not exist.
std::vector<std::filesystem::path> ui_font_candidates();

}  // namespace platform
