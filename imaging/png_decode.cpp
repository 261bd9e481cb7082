#include "imaging/png_decode.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "formats/bytes.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"

namespace vardello {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Chunk framing: length and type before the data, CRC after it.
constexpr std::size_t kChunkFrame = 12;
// The chunks we keep beside the core ones are a few bytes each; a larger allocation for one
// chunk is a hostile length.
constexpr png_alloc_size_t kChunkMallocMax = 64 * 1024;
constexpr png_uint_32 kChunkCacheMax = 16;

bool IsType(const std::uint8_t* chunk, const char* type) { return std::memcmp(chunk + 4, type, 4) == 0; }

// The chunks up to IEND (or the end of the data), each starting with its length field.
template <typename Visit>
void ForEachChunk(std::span<const std::uint8_t> data, Visit visit) {
    std::uint64_t at = kSignature.size();
    while (at + 8 <= data.size()) {
        const std::uint64_t length = LoadBe32(data.data() + at);
        if (at + kChunkFrame + length > data.size()) throw EInvalidGraphic(msg::IconPngBroken);
        const std::uint8_t* chunk = data.data() + at;
        visit(chunk, static_cast<std::size_t>(kChunkFrame + length));
        if (IsType(chunk, "IEND")) return;
        at += kChunkFrame + length;
    }
}

// Refuses, before anything is inflated, a stream whose chunks run past the data or whose
// pixel-carrying chunks are damaged: libpng would find a bad CRC only after inflating all the
// image data before it, and the caller may read the image a second time.
void CheckChunks(std::span<const std::uint8_t> data) {
    ForEachChunk(data, [](const std::uint8_t* chunk, std::size_t size) {
        if (!IsType(chunk, "IHDR") && !IsType(chunk, "PLTE") && !IsType(chunk, "IDAT")) return;
        const uLong crc = crc32_z(crc32_z(0, nullptr, 0), chunk + 4, size - 8);
        if (crc != LoadBe32(chunk + size - 4)) throw EInvalidGraphic(msg::IconPngBroken);
    });
}

struct Progress {
    TIconImage* image;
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
    const TIconImage& image = *progress->image;
    if (png_get_image_width(png, info) != png_uint_32(image.Width) ||
        png_get_image_height(png, info) != png_uint_32(image.Height) ||
        png_get_rowbytes(png, info) != 4 * std::size_t(image.Width))
        png_error(png, "unexpected row layout");
}

void OnRow(png_structp png, png_bytep row, png_uint_32 number, int pass) {
    auto* progress = static_cast<Progress*>(png_get_progressive_ptr(png));
    TIconImage& image = *progress->image;
    if (number >= png_uint_32(image.Height)) png_error(png, "row out of range");
    auto* target = reinterpret_cast<png_bytep>(image.Colour.data() + std::size_t(number) * image.Width);
    png_progressive_combine_row(png, target, row);
    // With interlace handling libpng hands every row of every pass, so the last row of pass 6
    // is the last call; without it there is pass 0 only.
    if (number + 1 == png_uint_32(image.Height) && pass == (progress->interlaced ? 6 : 0)) progress->complete = true;
}

// Hands libpng the signature and then whole chunks until the image's rows are complete; what
// follows (the rest of the image data, later chunks) is never given to it, so never inflated.
// No C++ object lives in this frame: libpng's errors jump back into it.
bool Feed(png_structp png, png_infop info, std::span<const std::uint8_t> data, Progress& progress) {
    if (setjmp(png_jmpbuf(png))) return false;
    auto* bytes = const_cast<png_bytep>(data.data());
    png_process_data(png, info, bytes, kSignature.size());
    std::uint64_t at = kSignature.size();
    while (!progress.complete && at + 8 <= data.size()) {
        const std::uint64_t size = kChunkFrame + LoadBe32(bytes + at);
        png_process_data(png, info, bytes + at, static_cast<std::size_t>(size));
        if (IsType(bytes + at, "IEND")) break;
        at += size;
    }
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
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    // Text, profiles and every other ancillary chunk are skipped unread (never inflated); of
    // the known ones only those that change the pixels are handled.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static constexpr png_byte kUsed[] = {'g', 'A', 'M', 'A', '\0', 's', 'R', 'G', 'B', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsed, 2);
}

}  // namespace

bool IsPng(std::span<const std::uint8_t> data) {
    return data.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), data.begin());
}

TIconImage DecodePngImage(std::span<const std::uint8_t> data) {
    if (data.size() < kSignature.size() + kChunkFrame + 13 || !std::equal(kSignature.begin(), kSignature.end(), data.begin()))
        throw EInvalidGraphic(msg::IconPngBroken);
    const std::uint8_t* header = data.data() + kSignature.size();
    if (LoadBe32(header) != 13 || !IsType(header, "IHDR")) throw EInvalidGraphic(msg::IconPngBroken);
    const std::uint32_t width = LoadBe32(header + 8), height = LoadBe32(header + 12);
    // Sides that libpng itself refuses by default give its refusal, as they always have.
    if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX)
        throw EInvalidGraphic(msg::IconPngBroken);
    if (width > std::uint32_t(kMaxImageSide) || height > std::uint32_t(kMaxImageSide)) throw EInvalidGraphic(msg::IconImageSize);
    CheckChunks(data);

    TIconImage image(static_cast<int>(width), static_cast<int>(height));
    image.HasAlpha = true;
    Progress progress{&image};
    Reader reader;
    HoldToIconNeeds(reader.Png());
    png_set_progressive_read_fn(reader.Png(), &progress, OnInfo, OnRow, nullptr);
    if (!Feed(reader.Png(), reader.Info(), data, progress)) throw EInvalidGraphic(msg::IconPngBroken);
    return image;
}

}  // namespace vardello
