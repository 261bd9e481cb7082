#include "platform/png_codec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <zlib.h>

#include "platform/errors.h"
#include "platform/win32/system.h"
#include <wincodec.h>

namespace vardello {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    const uLong crc = crc32_z(crc32_z(0, nullptr, 0), out.data() + typeAt, 4 + size);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// The bytes of filtered rows that the image needs, passes of an interlaced one included.
std::uint64_t RawSize(const PngHeader& header) {
    static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint64_t bits = std::uint64_t(header.BitDepth) * (header.ColourType < 7 ? kChannels[header.ColourType] : 0);
    auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8); };
    const std::uint64_t width = header.Width, height = header.Height;
    if (header.Interlace == 0) return rows(width, height);
    static constexpr unsigned kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& p : kPass)
        total += rows(width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0, height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0);
    return total;
}

// The stream as the decoder is handed it: the chunks that make the pixels, with the image data
// cut at the image's last row and IEND. Text, profiles and image data past the last row (which
// could inflate to gigabytes, all of it read by the decoder) never reach it.
std::vector<std::uint8_t> PixelChunks(const PngHeader& header, std::span<const PngChunk> chunks) {
    static const char* const kKept[] = {"IHDR", "PLTE", "tRNS", "gAMA", "sRGB"};
    std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
    std::vector<std::uint8_t> compressed;
    for (const PngChunk& chunk : chunks) {
        if (chunk.Is("IDAT")) compressed.insert(compressed.end(), chunk.Data().begin(), chunk.Data().end());
        for (const char* type : kKept)
            if (chunk.Is(type) && compressed.empty()) out.insert(out.end(), chunk.Whole.begin(), chunk.Whole.end());
    }
    // Inflated only as far as the rows go (at most 2048 x 2048 pixels of 8 bytes).
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(RawSize(header)));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = compressed.data();
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    const int result = inflate(&z, Z_SYNC_FLUSH);
    const bool whole = z.avail_out == 0;
    inflateEnd(&z);
    if (!whole || (result != Z_OK && result != Z_STREAM_END)) {
        // Fewer rows than the image needs: the decoder finds it so, and says no.
        PutChunk(out, "IDAT", compressed.data(), compressed.size());
    } else {
        std::vector<std::uint8_t> again(compressBound(static_cast<uLong>(raw.size())));
        uLongf size = static_cast<uLongf>(again.size());
        if (compress2(again.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK) return out;
        PutChunk(out, "IDAT", again.data(), size);
    }
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// COM for this thread for as long as the decoding takes; a thread that has it already (in
// either apartment) keeps it.
struct ComScope {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() {
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
};

}  // namespace

bool DecodePngPixels(const PngHeader& header, std::span<const PngChunk> chunks, std::uint8_t* bgra) {
    const std::uint32_t width = header.Width, height = header.Height;
    ComScope com;
    if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) return false;
    std::vector<std::uint8_t> stream = PixelChunks(header, chunks);
    Com<IWICImagingFactory> factory;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory))))
        return false;
    Com<IWICStream> input;
    if (FAILED(factory->CreateStream(&input)) ||
        FAILED(input->InitializeFromMemory(stream.data(), static_cast<DWORD>(stream.size()))))
        return false;
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(input.p, &GUID_ContainerFormatPng, WICDecodeMetadataCacheOnDemand, &decoder)))
        return false;
    Com<IWICBitmapFrameDecode> frame;
    UINT w = 0, h = 0;
    if (FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&w, &h)) || w != width || h != height) return false;
    Com<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return false;
    const UINT stride = 4 * width;
    return SUCCEEDED(converter->CopyPixels(nullptr, stride, stride * height, bgra));
}

std::vector<std::uint8_t> EncodePngPixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    // Not the imaging component's encoder: under Wine its files decoded to other pixels. The file is
    // framed here and its rows deflated by zlib, as libpng does it on POSIX: each row filtered
    // by the row above it, the fastest level.
    const std::size_t stride = std::size_t(width) * 4;
    std::vector<std::uint8_t> rows;
    try {
        rows.reserve((stride + 1) * height);
        for (std::uint32_t y = 0; y < height; ++y) {
            rows.push_back(2);  // Up
            const std::uint8_t* row = rgba.data() + y * stride;
            for (std::size_t i = 0; i < stride; ++i) rows.push_back(static_cast<std::uint8_t>(row[i] - (y ? row[i - stride] : 0)));
        }
        std::vector<std::uint8_t> compressed(compressBound(static_cast<uLong>(rows.size())));
        uLongf size = static_cast<uLongf>(compressed.size());
        if (compress2(compressed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 1) != Z_OK)
            throw EOutOfMemory(msg::OutOfMemory);
        std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
        std::uint8_t header[13];
        for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
        const std::uint8_t rest[5] = {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, adaptive filters, not interlaced
        std::copy(std::begin(rest), std::end(rest), header + 8);
        PutChunk(out, "IHDR", header, sizeof header);
        PutChunk(out, "IDAT", compressed.data(), size);
        PutChunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(msg::OutOfMemory);
    }
}

}  // namespace vardello
