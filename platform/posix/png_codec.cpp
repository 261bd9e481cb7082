#include "platform/png_codec.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <png.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <zlib.h>

#include "platform/errors.h"
#include "platform/posix/png_roads.h"

namespace vardello {

namespace {

constexpr png_byte kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The chunks we keep beside the core ones are a few bytes each; a larger allocation for one
// chunk is a hostile length.
constexpr png_alloc_size_t kChunkMallocMax = 64 * 1024;
constexpr png_uint_32 kChunkCacheMax = 16;
// The caller refuses larger sides; libpng is held to them too.
constexpr png_uint_32 kMaxSide = 2048;

struct Progress {
    std::uint32_t width, height;
    std::uint8_t* pixels;
    bool interlaced = false;
    bool complete = false;
};

void OnError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void OnWarning(png_structp, png_const_charp) {}

void OnInfo(png_structp png, png_infop info) {
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    // As libpng's simplified reader takes a file without gamma information: 16-bit samples as
    // linear, 8-bit ones as sRGB; the output is 8-bit sRGB.
    const bool gammaKnown = png_get_valid(png, info, PNG_INFO_gAMA | PNG_INFO_sRGB) != 0;
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, depth == 16 && !gammaKnown ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
    png_set_expand(png);
    if (depth == 16) png_set_scale_16(png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_GAMMA_sRGB);
    auto* progress = static_cast<Progress*>(png_get_progressive_ptr(png));
    progress->interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    if (png_get_image_width(png, info) != progress->width || png_get_image_height(png, info) != progress->height ||
        png_get_rowbytes(png, info) != 4 * std::size_t(progress->width))
        png_error(png, "unexpected row layout");
}

void OnRow(png_structp png, png_bytep row, png_uint_32 number, int pass) {
    auto* progress = static_cast<Progress*>(png_get_progressive_ptr(png));
    if (number >= progress->height) png_error(png, "row out of range");
    png_bytep target = progress->pixels + std::size_t(number) * 4 * progress->width;
    png_progressive_combine_row(png, target, row);
    // With interlace handling libpng hands every row of every pass, so the last row of pass 6
    // is the last call; without it there is pass 0 only.
    if (number + 1 == progress->height && pass == (progress->interlaced ? 6 : 0)) progress->complete = true;
}

// Hands libpng the signature and then whole chunks until the image's rows are complete; what
// follows (the rest of the image data, later chunks) is never given to it, so never inflated.
// No C++ object lives in this frame: libpng's errors jump back into it.
bool Feed(png_structp png, png_infop info, std::span<const PngChunk> chunks, Progress& progress) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_process_data(png, info, const_cast<png_bytep>(kSignature), sizeof kSignature);
    for (std::size_t i = 0; i < chunks.size() && !progress.complete; ++i)
        png_process_data(png, info, const_cast<png_bytep>(chunks[i].Whole.data()), chunks[i].Whole.size());
    return progress.complete;
}

class Reader {
public:
    Reader() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) {
            png_destroy_read_struct(&png_, &info_, nullptr);
            throw EOutOfMemory(msg::OutOfMemory);
        }
    }
    ~Reader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    png_structp Png() const { return png_; }
    png_infop Info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

void HoldToIconNeeds(png_structp png) {
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    // Text, profiles and every other ancillary chunk are skipped unread (never inflated); of
    // the known ones only those that change the pixels are handled.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static constexpr png_byte kUsed[] = {'g', 'A', 'M', 'A', '\0', 's', 'R', 'G', 'B', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsed, 2);
    // The caller has checked the CRC of every chunk that carries pixels, which covers each byte
    // of the compressed stream: zlib need not add up the stream's own Adler-32 as well (a tenth
    // of the decoding's work), which the rows, complete before the stream's end, often never
    // reach anyway.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A chunk's length, type and data laid down at `at` (its data already there when `data` is
// null), then its CRC; where the next chunk begins.
std::size_t PutChunk(std::uint8_t* out, std::size_t at, const char* type, const std::uint8_t* data, std::size_t size) {
    PutBe32(out + at, static_cast<std::uint32_t>(size));
    std::memcpy(out + at + 4, type, 4);
    if (data && size) std::memcpy(out + at + 8, data, size);
    PutBe32(out + at + 8 + size, static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), out + at + 4, 4 + size)));
    return at + 12 + size;
}

struct Compressor {
    libdeflate_compressor* c;
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Compressor() {
        if (c) libdeflate_free_compressor(c);
    }
};

}  // namespace

bool DecodePngWithLibpng(const PngHeader& header, std::span<const PngChunk> chunks, std::uint8_t* bgra) {
    Progress progress{header.Width, header.Height, bgra};
    Reader reader;
    HoldToIconNeeds(reader.Png());
    png_set_progressive_read_fn(reader.Png(), &progress, OnInfo, OnRow, nullptr);
    return Feed(reader.Png(), reader.Info(), chunks, progress);
}

bool DecodePngPixels(const PngHeader& header, std::span<const PngChunk> chunks, std::uint8_t* bgra) {
    return DecodePngFast(header, chunks, bgra) || DecodePngWithLibpng(header, chunks, bgra);
}

std::vector<std::uint8_t> EncodePngPixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    // Framed here and deflated by libdeflate at its fastest level, which takes half of zlib's
    // work at level 1 and over the corpus writes smaller files: icons are small and a
    // thumbnailer's output is read at once. Each row is filtered by the row above it.
    const std::size_t stride = std::size_t(width) * 4;
    const std::size_t rawSize = (stride + 1) * height;
    std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[rawSize]);
    Compressor deflater(1);
    if (!rows || !deflater.c) throw EOutOfMemory(msg::OutOfMemory);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = rows.get() + y * (stride + 1);
        const std::uint8_t* row = rgba.data() + y * stride;
        out[0] = 2;  // Up
        if (y == 0) {
            std::memcpy(out + 1, row, stride);
            continue;
        }
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= stride; i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - stride));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + i), _mm_sub_epi8(here, above));
        }
#endif
        for (; i < stride; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - row[i - stride]);
    }
    constexpr std::size_t kHeaderEnd = 8 + 12 + 13;
    const std::size_t bound = libdeflate_zlib_compress_bound(deflater.c, rawSize);
    // Framed in a buffer of the largest size it can take, which is mostly never written (so
    // never zeroed or faulted in), then copied out at its own size.
    std::unique_ptr<std::uint8_t[]> file(new (std::nothrow) std::uint8_t[kHeaderEnd + 12 + bound + 12]);
    if (!file) throw EOutOfMemory(msg::OutOfMemory);
    const std::size_t size = libdeflate_zlib_compress(deflater.c, rows.get(), rawSize, file.get() + kHeaderEnd + 8, bound);
    if (size == 0) throw EOutOfMemory(msg::OutOfMemory);
    std::memcpy(file.get(), kSignature, sizeof kSignature);
    std::uint8_t fields[13];
    PutBe32(fields, width);
    PutBe32(fields + 4, height);
    const std::uint8_t rest[5] = {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, adaptive filters, not interlaced
    std::memcpy(fields + 8, rest, sizeof rest);
    std::size_t at = PutChunk(file.get(), sizeof kSignature, "IHDR", fields, sizeof fields);
    at = PutChunk(file.get(), at, "IDAT", nullptr, size);
    at = PutChunk(file.get(), at, "IEND", nullptr, 0);
    try {
        return std::vector<std::uint8_t>(file.get(), file.get() + at);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(msg::OutOfMemory);
    }
}

}  // namespace vardello
