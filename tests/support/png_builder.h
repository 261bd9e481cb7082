#pragma once
// Builds PNG streams chunk by chunk, hostile ones included: text chunks that inflate to
// megabytes, image data that goes on past the last row, damaged CRCs.

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vardello::test {

inline void BigEndian(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

inline Bytes Deflate(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

// A zlib stream whose first `raw` bytes are followed by `extraMb` megabytes of zeros, made
// without compressing them: one fully flushed block of a megabyte of zeros repeated, so that a
// stream inflating to gigabytes is built in milliseconds.
inline Bytes DeflateWithZerosAfter(const Bytes& raw, std::size_t extraMb) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    auto run = [&](const Bytes& in, int flush) {
        Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const Bytes zeros(1 << 20, 0);
    Bytes stream = {0x78, 0xDA};
    const Bytes first = run(raw, Z_FULL_FLUSH);
    stream.insert(stream.end(), first.begin(), first.end());
    const Bytes block = run(zeros, Z_FULL_FLUSH);
    uLong check = adler32_z(adler32_z(0, nullptr, 0), raw.data(), raw.size());
    const uLong zerosCheck = adler32_z(adler32_z(0, nullptr, 0), zeros.data(), zeros.size());
    for (std::size_t i = 0; i < extraMb; ++i) {
        stream.insert(stream.end(), block.begin(), block.end());
        check = adler32_combine(check, zerosCheck, static_cast<z_off_t>(zeros.size()));
    }
    const Bytes end = run({}, Z_FINISH);
    stream.insert(stream.end(), end.begin(), end.end());
    deflateEnd(&z);
    BigEndian(stream, static_cast<std::uint32_t>(check));
    return stream;
}

class PngWriter {
public:
    PngWriter() { bytes_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

    PngWriter& Chunk(const std::string& type, const Bytes& data, bool badCrc = false) {
        BigEndian(bytes_, static_cast<std::uint32_t>(data.size()));
        const std::size_t typeAt = bytes_.size();
        bytes_.insert(bytes_.end(), type.begin(), type.end());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        std::uint32_t crc = static_cast<std::uint32_t>(crc32_z(0, bytes_.data() + typeAt, 4 + data.size()));
        BigEndian(bytes_, badCrc ? ~crc : crc);
        return *this;
    }
    PngWriter& Header(std::uint32_t width, std::uint32_t height, int depth, int colourType, bool interlaced = false) {
        Bytes d;
        BigEndian(d, width);
        BigEndian(d, height);
        d.insert(d.end(), {std::uint8_t(depth), std::uint8_t(colourType), 0, 0, std::uint8_t(interlaced ? 1 : 0)});
        return Chunk("IHDR", d);
    }
    PngWriter& End() { return Chunk("IEND", {}); }
    // A chunk that says it is longer than what follows it.
    PngWriter& CutChunk(const std::string& type, std::uint32_t claimedLength) {
        BigEndian(bytes_, claimedLength);
        bytes_.insert(bytes_.end(), type.begin(), type.end());
        bytes_.insert(bytes_.end(), 16, 0);
        return *this;
    }
    const Bytes& Data() const { return bytes_; }

private:
    Bytes bytes_;
};

// Samples of `channels` per pixel at `depth` bits, rows with filter byte 0; each sample from
// `sample(x, y, channel)`, masked to the depth. Rows of an interlaced image come pass by pass.
template <typename Sample>
Bytes RawImage(int width, int height, int depth, int channels, bool interlaced, Sample sample) {
    Bytes raw;
    auto rows = [&](int x0, int y0, int dx, int dy) {
        for (int y = y0; y < height; y += dy) {
            if (x0 >= width) return;
            raw.push_back(0);
            std::uint32_t acc = 0;
            int bits = 0;
            for (int x = x0; x < width; x += dx)
                for (int c = 0; c < channels; ++c) {
                    const std::uint32_t v = sample(x, y, c) & ((1u << depth) - 1);
                    if (depth == 16) {
                        raw.push_back(std::uint8_t(v >> 8));
                        raw.push_back(std::uint8_t(v));
                        continue;
                    }
                    acc = (acc << depth) | v;
                    bits += depth;
                    if (bits == 8) raw.push_back(std::uint8_t(acc)), acc = 0, bits = 0;
                }
            if (bits > 0) raw.push_back(std::uint8_t(acc << (8 - bits)));
        }
    };
    if (!interlaced) {
        rows(0, 0, 1, 1);
        return raw;
    }
    static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : kPass) rows(p[0], p[1], p[2], p[3]);
    return raw;
}

// A simple picture for a given colour type: distinct values across the image.
inline std::uint32_t Pattern(int x, int y, int c) { return std::uint32_t(x * 37 + y * 101 + c * 53 + x * y * 7) * 2654435761u >> 7; }

inline int ChannelsOf(int colourType) {
    switch (colourType) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        default: return 4;
    }
}

// A whole PNG of the given kind with the pattern, optionally with a palette (type 3) and tRNS.
inline Bytes PatternPng(int width, int height, int depth, int colourType, bool interlaced, bool withTrns,
                        const std::vector<std::pair<std::string, Bytes>>& extraChunks = {}) {
    PngWriter png;
    png.Header(width, height, depth, colourType, interlaced);
    for (const auto& [type, data] : extraChunks) png.Chunk(type, data);
    if (colourType == 3) {
        Bytes palette;
        for (int i = 0; i < (1 << depth); ++i) palette.insert(palette.end(), {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3)});
        png.Chunk("PLTE", palette);
        if (withTrns) {
            Bytes alpha;
            for (int i = 0; i < (1 << depth) / 2 + 1; ++i) alpha.push_back(std::uint8_t(i * 13));
            png.Chunk("tRNS", alpha);
        }
    } else if (withTrns) {
        Bytes key;
        const int n = colourType == 0 ? 1 : 3;
        for (int c = 0; c < n; ++c) {
            const std::uint32_t v = Pattern(1, 1, c) & ((1u << depth) - 1);
            key.push_back(std::uint8_t(v >> 8));
            key.push_back(std::uint8_t(v));
        }
        png.Chunk("tRNS", key);
    }
    png.Chunk("IDAT", Deflate(RawImage(width, height, depth, ChannelsOf(colourType), interlaced, Pattern)));
    return png.End().Data();
}

}  // namespace vardello::test
