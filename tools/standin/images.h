#pragma once
// Small PNG pictures (logos, button icons) that the seed's image URLs point at, drawn at start.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// True for a plain file name ("logo_marivane.png"): letters, digits, '.', '_' and '-', no "..".
bool safe_file_name(const std::string& name);
// Draws every entry of the seed's "images" object ({"name.png": {"width", "height", "color",
// "shape": "circle"|"square"}}) into `dir`. Returns the number written.
int draw_seed_images(const nlohmann::ordered_json& images, const std::filesystem::path& dir);

}  // namespace standin
