#include "platform/png_codec.h"

#include <cstring>
#include <vector>

#include "platform/win32/system.h"
#include <wincodec.h>

namespace vardello {

namespace {

constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kChunkFrame = 12;

std::uint32_t BigEndian32(const std::uint8_t* at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// The chunks that make the pixels, up to IEND: the decoder is never handed text, profiles or
// anything after the image (which could inflate to gigabytes), only the chunks that change a
// pixel. The caller has checked that every chunk lies inside the data.
std::vector<std::uint8_t> PixelChunks(std::span<const std::uint8_t> data) {
    static const char* const kKept[] = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "gAMA", "sRGB"};
    std::vector<std::uint8_t> out(data.begin(), data.begin() + kSignatureSize);
    std::uint64_t at = kSignatureSize;
    while (at + 8 <= data.size()) {
        const std::uint64_t size = kChunkFrame + BigEndian32(data.data() + at);
        if (at + size > data.size()) break;
        const std::uint8_t* chunk = data.data() + at;
        for (const char* type : kKept)
            if (std::memcmp(chunk + 4, type, 4) == 0) out.insert(out.end(), chunk, chunk + size);
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
        at += size;
    }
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
