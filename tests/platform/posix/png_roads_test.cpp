// The two roads of PNG decoding held to each other: wherever the fast road decodes, libpng decodes
// the same stream to the same pixels, over every PNG entry of the corpus and over streams made
// here with each filter type, row layout and chunk that could set the two apart.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/png_roads.h"
#include "support/png_builder.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Each byte is widened to 32 bits before its shift; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A stream split as the imaging core splits it: the header's fields and the chunks to IEND.
struct Split {
    // Stays false when the header is missing, a chunk runs past the end or the size is out of
    // range. True does not promise an IEND: the chunks may simply run out before one.
    bool ok = false;
    PngHeader header;
    // Each chunk views its whole extent, from length field through CRC, inside the bytes given to
    // SplitPng. Those bytes must outlive the Split.
    std::vector<PngChunk> chunks;
};

Split SplitPng(const Bytes& data) {
    Split s;
    // 33 bytes are the 8-byte signature plus a whole IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC), so the type stands at offset 12 and the fields at 16. The signature itself is not
    // compared here.
    if (data.size() < 33 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return s;
    std::size_t at = 8;
    while (at + 12 <= data.size()) {
        // Counted in 64 bits because the length comes from the stream: 0xFFFFFFFF plus 12 would
        // wrap to 11 in 32 bits and pass the bounds check below.
        const std::uint64_t size = 12 + std::uint64_t(Be32(data.data() + at));
        if (at + size > data.size()) return s;
        s.chunks.push_back(PngChunk{std::span<const std::uint8_t>(data).subspan(at, size)});
        // Bytes after IEND are ignored, which lets CorpusPngs hand over everything from a
        // signature to the end of its file.
        if (s.chunks.back().Is("IEND")) break;
        at += size;
    }
    const std::uint8_t* h = data.data() + 16;
    // From offset 16: width, height, then bit depth (h[8]), colour type (h[9]) and interlace
    // method (h[12]). The compression and filter methods, h[10] and h[11], are not among the
    // fields, so a road can learn of them only from the IHDR chunk.
    s.header = PngHeader{Be32(h), Be32(h + 4), h[8], h[9], h[12]};
    // The 2048 limit also bounds the buffers of BothRoads to 2048 * 2048 * 4 bytes, 16 MB each.
    s.ok = s.header.Width > 0 && s.header.Height > 0 && s.header.Width <= 2048 && s.header.Height <= 2048;
    return s;
}

struct Outcome {
    bool fast = false;
    bool libpng = false;
};

// Both roads over one stream; a failure of the test when the fast road decodes what libpng does
// not, or to other pixels.
Outcome BothRoads(const Bytes& png) {
    const Split s = SplitPng(png);
    if (!s.ok) {
        ADD_FAILURE() << "not a stream the imaging core would hand on";
        return {};
    }
    const std::size_t size = std::size_t(s.header.Width) * s.header.Height * 4;
    // Three different fills, so that a pixel which a road reports as decoded but never writes
    // shows up as a difference instead of matching by chance.
    std::vector<std::uint8_t> fast(size, 0xA5), slow(size, 0x5A), either(size, 0x3C);
    Outcome o{DecodePngFast(s.header, s.chunks, fast.data()), DecodePngWithLibpng(s.header, s.chunks, slow.data())};
    // The check runs one way only: the fast road may refuse what libpng decodes. Tests that need
    // the fast road to have run must look at the returned `fast` themselves.
    if (o.fast) {
        EXPECT_TRUE(o.libpng) << "decoded by the fast road only";
        EXPECT_EQ(fast, slow) << "other pixels than libpng's";
    }
    // The combined entry has to succeed exactly when libpng does, whichever road it took.
    EXPECT_EQ(DecodePngPixels(s.header, s.chunks, either.data()), o.libpng);
    if (o.libpng) {
        EXPECT_EQ(either, slow) << "DecodePngPixels gives other pixels than libpng";
    }
    return o;
}

// Rows filtered with the filter type that `filterOf(y)` names, as an encoder does it.
Bytes FilteredRows(int width, int height, int channels, const std::function<int(int)>& filterOf) {
    // `channels` is really the bytes per pixel: Make passes 8 for 16-bit RGBA. PNG filters work on
    // bytes and look back one whole pixel, so the stride and the left neighbour both depend on it.
    const std::size_t stride = std::size_t(width) * channels;
    std::vector<std::uint8_t> image(stride * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                image[y * stride + x * channels + c] = std::uint8_t(test::Pattern(x, y, c));
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        const int f = filterOf(y);
        raw.push_back(std::uint8_t(f));
        for (std::size_t i = 0; i < stride; ++i) {
            // The neighbours come from the unfiltered image, since a decoder predicts from bytes
            // it has already restored. Left (a), above (b) and above left (c) count as 0 outside
            // the image.
            const int x = image[y * stride + i];
            const int a = i >= std::size_t(channels) ? image[y * stride + i - channels] : 0;
            const int b = y > 0 ? image[(y - 1) * stride + i] : 0;
            const int c = y > 0 && i >= std::size_t(channels) ? image[(y - 1) * stride + i - channels] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Takes the neighbour nearest to a + b - c, with ties going to a, then b. For a = 50,
            // b = 60, c = 52 the estimate is 58, the distances are 8, 2 and 6, and b is chosen.
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            // The average is summed as int, so 200 and 100 give 150 rather than a wrapped 22. Type
            // 0 and any type above 4 predict 0: an invalid type 5 is written over plain bytes.
            const int predictor = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? paeth : 0;
            // The difference is kept modulo 256: 3 less a predictor of 5 is stored as 254, and the
            // decoder's addition wraps back to 3.
            raw.push_back(std::uint8_t(x - predictor));
        }
    }
    return raw;
}

// A zlib stream with the given window (its header says so) at the best compression.
Bytes DeflateWindow(const Bytes& raw, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // deflateBound gives room for the worst case, so a single call with Z_FINISH can write the
    // whole stream; the resize below then trims the unused tail.
    Bytes out(deflateBound(&z, raw.size()));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

Bytes Be32Bytes(std::uint32_t v) {
    Bytes b;
    test::BigEndian(b, v);
    return b;
}

struct Made {
    int width = 16, height = 16, colourType = 6, depth = 8;
    // Rows cycle through all five valid filter types, so even the plain image exercises each of
    // them.
    std::function<int(int)> filterOf = [](int y) { return y % 5; };
    std::vector<std::pair<std::string, Bytes>> before;  // chunks between IHDR and the image data
    std::function<Bytes(Bytes)> stream = [](Bytes raw) { return test::Deflate(raw); };
    // An upper limit, not an exact count: Make rounds the piece size up.
    std::size_t idatPieces = 1;
    std::vector<std::pair<std::string, Bytes>> between;  // after the first piece of image data
    std::uint8_t compressionMethod = 0;
};

Bytes Make(const Made& m) {
    test::PngWriter png;
    Bytes fields = Be32Bytes(m.width);
    const Bytes h = Be32Bytes(m.height);
    fields.insert(fields.end(), h.begin(), h.end());
    fields.insert(fields.end(), {std::uint8_t(m.depth), std::uint8_t(m.colourType), m.compressionMethod, 0, 0});
    png.Chunk("IHDR", fields);
    for (const auto& [type, data] : m.before) png.Chunk(type, data);
    const Bytes data = m.stream(FilteredRows(m.width, m.height, test::ChannelsOf(m.colourType) * m.depth / 8, m.filterOf));
    // Rounding up keeps a piece at one byte or more, without which the loop would never advance.
    // 10 bytes in 4 pieces go out as 3, 3, 3 and 1; 9 bytes fill only three chunks.
    const std::size_t piece = (data.size() + m.idatPieces - 1) / m.idatPieces;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        png.Chunk("IDAT", Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + piece)));
        // Written once, straight after the first piece, so these chunks interrupt the image data
        // only if a second piece follows.
        if (at == 0)
            for (const auto& [type, d] : m.between) png.Chunk(type, d);
    }
    return png.End().Data();
}

TEST(PngRoads, EachFilterTypeAndRowLayoutGivesLibpngsPixels) {
    for (int colourType : {2, 6})
        for (int filter = 0; filter <= 5; ++filter)
            for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {3, 2}, {5, 9}, {16, 4}, {17, 17}, {33, 5}, {256, 3}}) {
                SCOPED_TRACE(testing::Message() << "type " << colourType << " filter " << (filter == 5 ? "mixed" : std::to_string(filter))
                                                << " " << w << "x" << h);
                Made m;
                m.width = w, m.height = h, m.colourType = colourType;
                // The mixed case runs 1, 4, 2, 0, 3 and repeats, so unlike the default it begins
                // with a filter that is not 0, on the row that has nothing above it.
                m.filterOf = [filter](int y) { return filter == 5 ? (y * 3 + 1) % 5 : filter; };
                const Outcome o = BothRoads(Make(m));
                // BothRoads accepts a refusal by the fast road; without this line the test would
                // pass even if that road decoded nothing.
                EXPECT_TRUE(o.fast) << "left to libpng";
            }
}

TEST(PngRoads, StreamsThatSetTheRoadsApartGoToLibpng) {
    // Every case built this way starts from the default 16x16 RGBA image and differs from "plain"
    // only by its change.
    auto with = [](std::function<void(Made&)> change) {
        Made m;
        change(m);
        return Make(m);
    };
    auto flipAdler = [](Bytes raw) {
        Bytes z = test::Deflate(raw);
        // A zlib stream ends with its Adler-32, so only the checksum is altered and the compressed
        // rows stay whole. Both roads are expected to decode it.
        z.back() ^= 0x55;
        return z;
    };
    auto moreRows = [](Bytes raw) {
        // 65 bytes are one row of the default image: a filter byte and 16 pixels of 4 bytes. This
        // lambda and fewerRows fit only that width and format.
        raw.insert(raw.end(), raw.begin(), raw.begin() + 65);
        return test::Deflate(raw);
    };
    auto fewerRows = [](Bytes raw) {
        raw.resize(raw.size() - 65);
        return test::Deflate(raw);
    };
    struct Case {
        std::string name;
        Bytes png;
        bool fast;  // decoded by the fast road
        // By libpng, and so also by DecodePngPixels, which BothRoads holds to the same answer.
        bool decoded;
    };
    // gAMA stores gamma times 100000, so 45455 is about 1/2.2. A capital first letter marks a
    // chunk as critical, hence ABCD is refused while caNv is skipped. For the windows, 15 rows of
    // 65 bytes make 975: within 1024, beyond 512. The 128x128 image has 128 * 513 = 65664 bytes,
    // well over 16384. The fast road is expected to take only the window that covers all the rows.
    const std::vector<Case> cases = {
        {"plain", with([](Made&) {}), true, true},
        {"gAMA of sRGB", with([](Made& m) { m.before = {{"gAMA", Be32Bytes(45455)}}; }), true, true},
        {"sRGB", with([](Made& m) { m.before = {{"sRGB", {0}}}; }), true, true},
        {"sRGB and its gAMA", with([](Made& m) { m.before = {{"sRGB", {0}}, {"gAMA", Be32Bytes(45455)}}; }), true, true},
        {"gAMA of 1.0", with([](Made& m) { m.before = {{"gAMA", Be32Bytes(100000)}}; }), false, true},
        {"gAMA of 0.5", with([](Made& m) { m.before = {{"gAMA", Be32Bytes(50000)}}; }), false, true},
        {"gAMA cut short", with([](Made& m) { m.before = {{"gAMA", {0, 0}}}; }), false, true},
        {"text and an unknown ancillary chunk", with([](Made& m) { m.before = {{"tEXt", {'a', 0, 'b'}}, {"caNv", {1, 2, 3}}}; }), true, true},
        {"tRNS of an RGB image",
         with([](Made& m) { m.colourType = 2, m.before = {{"tRNS", {0, 1, 0, 2, 0, 3}}}; }), false, true},
        {"PLTE of an RGB image", with([](Made& m) { m.colourType = 2, m.before = {{"PLTE", {1, 2, 3}}}; }), false, true},
        {"unknown critical chunk", with([](Made& m) { m.before = {{"ABCD", {1}}}; }), false, false},
        {"chunk type not of letters", with([](Made& m) { m.before = {{"a1cd", {1}}}; }), false, false},
        {"image data in 1000 chunks", with([](Made& m) { m.height = 64, m.idatPieces = 1000; }), true, true},
        {"image data in 3 chunks", with([](Made& m) { m.idatPieces = 3; }), true, true},
        {"a text chunk within the image data",
         with([](Made& m) { m.idatPieces = 3, m.between = {{"tEXt", {'a', 0, 'b'}}}; }), false, false},
        {"Adler-32 damaged", with([&](Made& m) { m.stream = flipAdler; }), true, true},
        {"1 KB window over 1 KB of rows",
         with([](Made& m) { m.height = 15, m.stream = [](Bytes raw) { return DeflateWindow(raw, 10); }; }), true, true},
        {"512-byte window over 1 KB of rows",
         with([](Made& m) { m.height = 15, m.stream = [](Bytes raw) { return DeflateWindow(raw, 9); }; }), false, true},
        {"16 KB window over 64 KB of rows",
         with([](Made& m) { m.width = 128, m.height = 128, m.stream = [](Bytes raw) { return DeflateWindow(raw, 14); }; }), false, true},
        {"one row more than the image", with([&](Made& m) { m.stream = moreRows; }), false, true},
        {"one row fewer than the image", with([&](Made& m) { m.stream = fewerRows; }), false, false},
        // Inflating stops at the rows' end; a stream many times their size is not even copied.
        {"the rows, then 1 MB of zeros", with([](Made& m) { m.stream = [](Bytes raw) { return test::DeflateWithZerosAfter(raw, 1); }; }),
         false, true},
        {"the rows, then 4 GB of zeros",
         with([](Made& m) { m.stream = [](Bytes raw) { return test::DeflateWithZerosAfter(raw, 4000); }; }), false, true},
        {"not deflate", with([](Made& m) { m.stream = [](Bytes) { return Bytes{0x78, 0x9C, 0xFF, 0xFF, 0xFF}; }; }), false, false},
        {"filter type 5 in a row", with([](Made& m) { m.filterOf = [](int y) { return y == 7 ? 5 : 0; }; }), false, false},
        {"compression method 1", with([](Made& m) { m.compressionMethod = 1; }), false, false},
        {"16-bit RGBA", with([](Made& m) { m.depth = 16; }), false, true},
        {"grey with alpha", with([](Made& m) { m.colourType = 4; }), false, true},
        {"interlaced", test::PatternPng(16, 16, 8, 6, true, false), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = BothRoads(c.png);
        EXPECT_EQ(o.fast, c.fast);
        EXPECT_EQ(o.libpng, c.decoded);
    }
}

// Every PNG stream in the corpus files (icon entries and executables' resources alike).
std::vector<Bytes> CorpusPngs() {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Bytes> found;
    for (const char* folder : {"ico", "exe"})
        for (const auto& entry : fs::directory_iterator(fs::path(VARDELLO_CORPUS) / folder)) {
            const Bytes file = test::ReadBytes(entry.path().string());
            // The signature is sought at every byte offset, so no icon or executable structure has
            // to be parsed. A match is always 8 bytes long, so resuming at + 8 cannot pass the
            // end.
            for (auto at = std::search(file.begin(), file.end(), std::begin(kSignature), std::end(kSignature)); at != file.end();
                 at = std::search(at + 8, file.end(), std::begin(kSignature), std::end(kSignature))) {
                Bytes png(at, file.end());
                const Split s = SplitPng(png);
                // The IEND test is needed beside `ok`, which SplitPng also sets for chunks that
                // end without one. A signature with no complete stream behind it is dropped here.
                if (s.ok && !s.chunks.empty() && s.chunks.back().Is("IEND")) found.push_back(png);
            }
        }
    return found;
}

TEST(PngRoads, EveryCorpusEntryGivesLibpngsPixels) {
    int fast = 0, decoded = 0;
    const std::vector<Bytes> pngs = CorpusPngs();
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "corpus PNG " << i);
        const Outcome o = BothRoads(pngs[i]);
        fast += o.fast;
        decoded += o.libpng;
    }
    // 24 of the corpus's streams are 8-bit RGBA, one of them interlaced.
    EXPECT_GE(pngs.size(), 30u);
    // The 24 RGBA streams less the interlaced one, which the fast road leaves to libpng. The floor
    // catches a fast road that starts refusing ordinary streams, which BothRoads would let pass.
    EXPECT_GE(fast, 23);
    EXPECT_EQ(decoded, static_cast<int>(pngs.size()));
}

}  // namespace
}  // namespace vardello
