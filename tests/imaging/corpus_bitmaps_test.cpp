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

}  // namespace
}  // namespace vardello
