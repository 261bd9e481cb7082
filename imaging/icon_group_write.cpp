#include "imaging/icon_group_write.h"

#include "imaging/icon_decode.h"
#include "platform/errors.h"

namespace vardello {

namespace {

// Appends little-endian fields in order, each under its record's field name at the call.
class Appender {
public:
    explicit Appender(Bytes& out) : out_(out) {}
    Appender& U8(unsigned v) {
        out_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Appender& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    Appender& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }

private:
    Bytes& out_;
};

// An ICONDIRENTRY keeps a side of 256 as 0.
unsigned SideByte(int side) { return side >= 256 ? 0 : unsigned(side); }

}  // namespace

Bytes WholeGroupIconFile(const std::vector<ExeIconImage>& images) {
    if (images.empty()) throw EInvalidGraphic(msg::IconInvalid);
    Bytes out;
    Appender w(out);
    w.U16(0).U16(1).U16(static_cast<unsigned>(images.size()));  // idReserved, idType, idCount
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const ExeIconImage& image : images) {
        std::optional<TIconImageInfo> info = ProbeIconImage(image.Data);
        const unsigned width = info ? SideByte(info->Width) : image.Width;
        const unsigned height = info ? SideByte(info->Height) : image.Height;
        const unsigned bits = info ? unsigned(info->BitCount) : image.BitCount;
        const unsigned colours = info && !info->Png && info->BitCount < 8 ? (1u << info->BitCount) : 0;
        const auto bytes = static_cast<std::uint32_t>(image.Data.size());
        w.U8(width).U8(height).U8(colours).U8(0);       // bWidth, bHeight, bColorCount, bReserved
        w.U16(1).U16(bits).U32(bytes).U32(offset);      // wPlanes, wBitCount, dwBytesInRes, dwImageOffset
        offset += bytes;
    }
    for (const ExeIconImage& image : images) out.insert(out.end(), image.Data.begin(), image.Data.end());
    return out;
}

}  // namespace vardello
