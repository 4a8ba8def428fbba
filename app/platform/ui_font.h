#pragma once
// The system's UI font: the family names the toolkit asks for, and the font files for text drawn
// into images (not through the toolkit).
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Families for ordinary text, best first; the colour emoji face is named so that pictograms
// inside a text are not drawn in monochrome.
std::vector<std::string> ui_font_families();
// Families for pictograms meant in colour: the colour emoji face first.
std::vector<std::string> emoji_font_families();
// Families for symbols drawn in the text colour (plain glyphs): no colour emoji face.
std::vector<std::string> symbol_font_families();
// Candidate bold font files, best first; they need not exist.
std::vector<std::filesystem::path> ui_font_candidates();

}  // namespace platform
