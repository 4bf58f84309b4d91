/*
 * Packs 0xAARRGGBB pixels into 8-bit RGB rows, dropping alpha, and encodes them through libpng.
 * The output goes either to an open FILE or, through a write callback, into a byte vector. libpng
 * reports errors by calling OnPngError, which saves the message in the caller's PngErrorState and
 * longjmps back to the setjmp in Encode. For that reason Encode holds only plain pointers while
 * libpng runs. WritePng closes the file whatever happens and deletes it if encoding or closing
 * failed.
 */
#include "headless/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct PngErrorState {
    std::string message;
};

// libpng's error handler must not return, so it records the message and jumps back to the setjmp
// in Encode.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    static_cast<PngErrorState*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// Warnings are dropped; encoding goes on.
void OnPngWarning(png_structp, png_const_charp) {}

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

// Nothing is buffered outside the vector, so a flush has no work to do.
void FlushNothing(png_structp) {}

// The libpng calls, apart so that nothing with a destructor lives across its
// longjmp. Writes to the file out, or to *bytes when out is null.
bool Encode(std::FILE* out, std::vector<uint8_t>* bytes, const std::vector<uint8_t>& rgb, int width,
            int height, PngErrorState* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (png == nullptr) {
        state->message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when OnPngError jumps back. That path and a failed info struct share
    // this cleanup, and an empty message there means an allocation failed.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (state->message.empty()) state->message = "out of memory";
        return false;
    }
    if (out != nullptr)
        png_init_io(png, out);
    else
        png_set_write_fn(png, bytes, AppendToVector, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows lie width x 3 bytes apart in the packed buffer.
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<uint8_t> Rgb(const uint32_t* pixels, int width, int height) {
    std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height); ++i) {
        // Example: 0xFF123456 becomes the bytes 0x12, 0x34, 0x56; the top byte is ignored.
        rgb[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
    }
    return rgb;
}

}  // namespace

std::vector<uint8_t> EncodePng(const uint32_t* pixels, int width, int height) {
    const std::vector<uint8_t> rgb = Rgb(pixels, width, height);
    std::vector<uint8_t> bytes;
    PngErrorState state;
    // A failed encode may leave partial output, so it is cleared and callers see either a whole
    // PNG or nothing.
    if (!Encode(nullptr, &bytes, rgb, width, height, &state)) bytes.clear();
    return bytes;
}

bool WritePng(const std::filesystem::path& file, const uint32_t* pixels, int width, int height,
              std::string* error) {
    const std::vector<uint8_t> rgb = Rgb(pixels, width, height);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        *error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    PngErrorState state;
    const bool encoded = Encode(out, nullptr, rgb, width, height, &state);
    // The file is closed even when encoding failed. When only the close fails, the error text
    // comes from errno as fclose left it.
    const bool closed = std::fclose(out) == 0;
    if (!encoded || !closed) {
        *error = file.string() + ": " + (encoded ? std::string(std::strerror(errno)) : state.message);
        // The incomplete file is deleted, so a failed write leaves no file behind.
        std::filesystem::remove(file);
        return false;
    }
    return true;
}
