// Every real icon file and executable of the corpus converted at every depth under each shrink
// rule, its BMP bytes against the digest recorded for it: a changed pixel anywhere in the corpus
// fails here.

#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "platform/errors.h"
#include "support/bitmap_digests.h"

namespace vardello {
namespace {

constexpr int kDepths[] = {32, 24, 16, 8, 4, 1};

// What converting the file gives at the depth: the digest of the BMP bytes, or the message. An
// executable is told by its first bytes, as the converter tells it, so that the converter's
// output is checked against the same table; a "ZM" program is read as an icon file.
std::string Converted(const std::string& path, int depth, TShrink shrink) {
    const TDisplay display{32, 32, depth};
    try {
        const test::Bytes head = test::ReadBytes(path);
        const bool executable = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
        const TIcon icon = executable ? ExtractFirstIcon(path, display, shrink)
                                      : LoadIconFile(path, display, TImageChoice::BySize, shrink);
        return test::BytesDigest(EncodeBmp(BitmapOfIcon(icon)));
    } catch (const Exception& e) {
        return e.Message();
    }
}

TEST(CorpusBitmaps, EveryFileConvertsToTheRecordedBitmapAtEveryDepth) {
    const char* record = std::getenv("VARDELLO_RECORD_BITMAPS");
    for (TShrink shrink : test::kShrinkRules) {
        const char* rule = test::ShrinkName(shrink);
        test::BitmapTable now;
        for (const char* folder : {"ico", "exe"})
            for (const auto& path : test::CorpusFiles(folder))
                for (int depth : kDepths) now[{test::CorpusKey(path), depth}] = Converted(path, depth, shrink);
        if (record) {
            test::WriteBitmapTable(std::string(record) + "/" + test::BitmapTableName(shrink), now);
            continue;
        }
        const test::BitmapTable recorded = test::ReadBitmapTable(shrink);
        ASSERT_FALSE(recorded.empty()) << test::BitmapTablePath(shrink);
        for (const auto& [at, outcome] : now) {
            auto it = recorded.find(at);
            if (it == recorded.end()) {
                ADD_FAILURE() << at.first << " at " << at.second << " is not recorded (" << rule << ")";
                continue;
            }
            EXPECT_EQ(outcome, it->second) << at.first << " at " << at.second << " (" << rule << ")";
        }
        for (const auto& [at, outcome] : recorded)
            EXPECT_TRUE(now.count(at)) << at.first << " is recorded but no longer in the corpus (" << rule << ")";
    }
    if (record) GTEST_SKIP() << "recorded the bitmaps of both rules in " << record;
}

// The converter's file of a large icon is drawn a row at a time; the window's and the tests'
// through the whole bitmap. Both must give the same bytes (or the same error) for every icon,
// size and depth: sides that are no multiple of a row's padding, icons of alpha and of masks, an
// empty icon.
TEST(CorpusBitmaps, RowByRowFileIsTheWholeBitmapsFile) {
    auto both = [](const TIcon& icon) {
        std::string whole, rows;
        try {
            whole = test::BytesDigest(EncodeBmp(BitmapOfIcon(icon)));
        } catch (const Exception& e) {
            whole = e.Message();
        }
        try {
            rows = test::BytesDigest(BmpOfIcon(icon));
        } catch (const Exception& e) {
            rows = e.Message();
        }
        return std::pair{whole, rows};
    };
    int compared = 0;
    for (const char* folder : {"ico", "exe"})
        for (const auto& path : test::CorpusFiles(folder))
            for (int depth : kDepths)
                for (auto [w, h] : {std::pair{32, 32}, {17, 17}, {48, 31}, {1, 1}, {64, 64}, {67, 65}, {256, 256}}) {
                    if (w == 256 && depth != 32 && depth != 1) continue;
                    const TDisplay display{w, h, depth};
                    const test::Bytes head = test::ReadBytes(path);
                    const bool executable = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
                    TIcon icon;
                    try {
                        icon = executable ? ExtractFirstIcon(path, display) : LoadIconFile(path, display);
                    } catch (const Exception&) {
                        continue;
                    }
                    const auto [whole, rows] = both(icon);
                    EXPECT_EQ(rows, whole) << path << " at " << w << "x" << h << ", " << depth << " bits";
                    ++compared;
                }
    EXPECT_GT(compared, 2000);
    for (int depth : kDepths)
        for (int side : {32, 64, 256}) {
            const auto [whole, rows] = both(TIcon(TDisplay{side, side, depth}));
            EXPECT_EQ(rows, whole) << "empty icon at " << side << ", " << depth;
        }
}

}  // namespace
}  // namespace vardello
