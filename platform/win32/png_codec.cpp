#include "platform/png_codec.h"

#include <cstring>
#include <vector>

#include <zlib.h>

#include "platform/win32/system.h"
#include <wincodec.h>

namespace vardello {

namespace {

constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kChunkFrame = 12;

std::uint32_t BigEndian32(const std::uint8_t* at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    const uLong crc = crc32_z(crc32_z(0, nullptr, 0), out.data() + typeAt, 4 + size);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// The bytes of filtered rows that the header's image needs, passes of an interlaced one included.
std::uint64_t RawSize(const std::uint8_t* header) {
    const std::uint64_t width = BigEndian32(header), height = BigEndian32(header + 4);
    const unsigned depth = header[8], type = header[9];
    static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint64_t bits = depth * (type < 7 ? kChannels[type] : 0);
    auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8); };
    if (header[12] == 0) return rows(width, height);
    static constexpr unsigned kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& p : kPass)
        total += rows(width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0, height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0);
    return total;
}

// The stream as the decoder is handed it: the chunks that make the pixels, up to IEND, with
// the image data cut at the image's last row. Text, profiles and image data past the last row
// (which could inflate to gigabytes, all of it read by the decoder) never reach it. The caller
// has checked that every chunk lies inside the data.
std::vector<std::uint8_t> PixelChunks(std::span<const std::uint8_t> data) {
    static const char* const kKept[] = {"IHDR", "PLTE", "tRNS", "gAMA", "sRGB"};
    std::vector<std::uint8_t> out(data.begin(), data.begin() + kSignatureSize);
    std::vector<std::uint8_t> compressed;
    std::uint64_t at = kSignatureSize;
    const std::uint8_t* header = nullptr;
    while (at + 8 <= data.size()) {
        const std::uint64_t size = kChunkFrame + BigEndian32(data.data() + at);
        if (at + size > data.size()) break;
        const std::uint8_t* chunk = data.data() + at;
        if (std::memcmp(chunk + 4, "IHDR", 4) == 0) header = chunk + 8;
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0) compressed.insert(compressed.end(), chunk + 8, chunk + size - 4);
        for (const char* type : kKept)
            if (std::memcmp(chunk + 4, type, 4) == 0 && compressed.empty()) out.insert(out.end(), chunk, chunk + size);
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
        at += size;
    }
    if (!header) return out;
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

bool DecodePngPixels(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height, std::uint8_t* bgra) {
    ComScope com;
    if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) return false;
    std::vector<std::uint8_t> stream = PixelChunks(data);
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

}  // namespace vardello
