// Writing the board's picture as a PNG file, or as PNG bytes in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Writes width x height pixels of 0xAARRGGBB colours as an opaque 8-bit RGB
// PNG. Returns false, with the reason in *error, when the file cannot be written.
bool WritePng(const std::filesystem::path& file, const uint32_t* pixels, int width, int height,
              std::string* error);

// The same PNG as bytes (a saved state's thumbnail). Empty only when the
// encoder runs out of memory.
std::vector<uint8_t> EncodePng(const uint32_t* pixels, int width, int height);
