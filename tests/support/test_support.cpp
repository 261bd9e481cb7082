/*
 * Gives tests a throwaway folder, checked access to numbers inside byte buffers, whole-file
 * reading and writing, and sorted listings of the corpus. Reads and pokes at an offset pass
 * through one bounds-checking reader, so a wrong offset surfaces as an exception instead of
 * touching stray memory. The scratch folder lives as long as its object: the constructor claims a
 * new one and the destructor removes it with its contents.
 */
#include "support/test_support.h"

#include "platform/file_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <random>
#include <stdexcept>

namespace vardello::test {

ScratchDir::ScratchDir() {
    std::random_device random;
    // Only a name already taken leads to another attempt; other failures, such as a missing temp
    // folder, throw from create_directory at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[9];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
        path_ = std::filesystem::temp_directory_path() / (std::string("vardello-test-") + tag);
        // Made here or taken by someone else: only a new folder is ours.
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot make a scratch folder");
}

std::string ScratchDir::operator/(const std::string& name) const {
    return path_.string() + kPathSeparator + Native(name);
}

ScratchDir::~ScratchDir() {
    // The error_code overloads keep filesystem failures from throwing out of the destructor. Links
    // are skipped because changing permissions through one would alter its target, perhaps outside
    // this folder.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    // The walk visits only what lies below the root, so the root gets its rights here, before
    // remove_all has to delete entries from it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {
// Local to this file, so a test catches it as std::out_of_range.
struct PastTheEnd : std::out_of_range {
    explicit PastTheEnd(const char* what) : std::out_of_range(what) {}
};
using Reader = ByteReader<PastTheEnd>;
constexpr const char* kPastTheEnd = "read past the end of the test's bytes";
}  // namespace

std::uint16_t LittleU16(const Bytes& b, std::size_t at) { return Reader(b, kPastTheEnd).U16(at); }
std::uint32_t LittleU32(const Bytes& b, std::size_t at) { return Reader(b, kPastTheEnd).U32(at); }
std::uint32_t BigU32(const Bytes& b, std::size_t at) { return LoadBe32(Reader(b, kPastTheEnd).Slice(at, 4).data()); }
void Poke16(Bytes& b, std::size_t at, std::uint32_t v) {
    // StoreLe gets a bare pointer, so the range has to be checked first.
    Reader(b, kPastTheEnd).Require(at, 2);
    // The cast selects the two-byte store and drops higher bits: 0x12345 is written as 45 23.
    StoreLe(b.data() + at, static_cast<std::uint16_t>(v));
}
void Poke32(Bytes& b, std::size_t at, std::uint32_t v) {
    Reader(b, kPastTheEnd).Require(at, 4);
    StoreLe(b.data() + at, v);
}

std::string Native(std::string path) {
    // Byte by byte: a path object would re-encode non-ASCII names into the code page.
    std::replace(path.begin(), path.end(), '/', kPathSeparator);
    return path;
}

bool WindowsNames() { return IsPathDelimiter('\\'); }

void WriteBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open shows here too, since the stream stays in its failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    // A file that cannot be opened reads as empty text, whereas ReadBytes throws.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string CorpusPath(const std::string& relative) {
    return (std::filesystem::path(VARDELLO_CORPUS_DIR) / relative).make_preferred().string();
}

std::vector<std::string> CorpusFiles(const std::string& subfolder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusPath(subfolder)))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    // Directory iteration has no specified order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vardello::test
