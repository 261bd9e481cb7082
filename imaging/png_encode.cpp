#include "imaging/png_encode.h"

#include <new>

#include <png.h>

#include "platform/errors.h"

namespace vardello {

namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        // No exception may unwind through libpng's C frames.
        png_error(png, "out of memory");
    }
}

void Flush(png_structp) {}

[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

Bytes EncodePng(const TIconImage& image) {
    std::vector<std::uint8_t> rgba(std::size_t(image.Width) * image.Height * 4);
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const std::uint32_t c = image.At(x, y);
            std::uint8_t* p = rgba.data() + (std::size_t(y) * image.Width + x) * 4;
            p[0] = static_cast<std::uint8_t>(RedOf(c));
            p[1] = static_cast<std::uint8_t>(GreenOf(c));
            p[2] = static_cast<std::uint8_t>(BlueOf(c));
            p[3] = image.HasAlpha ? static_cast<std::uint8_t>(c >> 24) : image.MaskAt(x, y) ? 0 : 255;
        }
    std::vector<png_bytep> rows(image.Height);
    for (int y = 0; y < image.Height; ++y) rows[y] = rgba.data() + std::size_t(y) * image.Width * 4;

    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw EOutOfMemory(msg::OutOfMemory);
    }
    // No C++ object is made between here and the end: a longjmp out of libpng skips nothing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw EOutOfMemory(msg::OutOfMemory);
    }
    png_set_write_fn(png, &out, Append, Flush);
    // Icons are small and a thumbnailer's output is read at once: the fastest deflate costs a
    // few percent of size and saves most of the encoding time.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_IHDR(png, info, image.Width, image.Height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace vardello
