#pragma once
// The recorded bitmaps of the corpus: for each real file and depth, a digest of the BMP bytes our
// conversion gives (or the message of its failure), so that a change of any pixel shows. One table
// a shrink rule: tests/fixtures/corpus_bitmaps.tsv for the averaging, corpus_bitmaps_and.tsv for
// the AND. Running corpus_bitmaps_test with VARDELLO_RECORD_BITMAPS set to a folder writes new
// ones there, to be looked at before they replace the old.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "imaging/image_choice.h"
#include "support/test_support.h"

namespace vardello::test {

// 64-bit FNV-1a of the bytes, in hex.
inline std::string BytesDigest(const Bytes& bytes) {
    std::uint64_t digest = 1469598103934665603ull;
    for (std::uint8_t b : bytes) digest = (digest ^ b) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// A corpus file's name as the table keys it: "ico/name.ico", "exe/name.exe".
inline std::string CorpusKey(const std::string& path) {
    const std::filesystem::path p(path);
    return p.parent_path().filename().string() + "/" + p.filename().string();
}

using BitmapTable = std::map<std::pair<std::string, int>, std::string>;  // (key, depth) -> outcome

inline constexpr TShrink kShrinkRules[] = {TShrink::Average, TShrink::And};

// The converter's option for the rule.
inline const char* ShrinkName(TShrink shrink) { return shrink == TShrink::And ? "and" : "average"; }

inline std::string BitmapTableName(TShrink shrink) {
    return shrink == TShrink::And ? "corpus_bitmaps_and.tsv" : "corpus_bitmaps.tsv";
}

inline std::string BitmapTablePath(TShrink shrink) { return std::string(VARDELLO_FIXTURES) + "/" + BitmapTableName(shrink); }

// Lines of key, depth and outcome, separated by tabs.
inline BitmapTable ReadBitmapTable(TShrink shrink) {
    BitmapTable table;
    std::ifstream in(BitmapTablePath(shrink));
    std::string key, depth, outcome;
    while (std::getline(in, key, '\t') && std::getline(in, depth, '\t') && std::getline(in, outcome))
        table[{key, std::stoi(depth)}] = outcome;
    return table;
}

inline void WriteBitmapTable(const std::string& path, const BitmapTable& table) {
    std::ofstream out(path);
    for (const auto& [at, outcome] : table) out << at.first << '\t' << at.second << '\t' << outcome << '\n';
}

}  // namespace vardello::test
