// Writing the board's picture as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Writes width x height pixels of 0xAARRGGBB colours as an opaque 8-bit RGB
// PNG. Returns false, with the reason in *error, when the file cannot be written.
bool WritePng(const std::filesystem::path& file, const uint32_t* pixels, int width, int height,
              std::string* error);
