#pragma once
// Helpers shared by the tests: scratch folders, little-endian bytes, corpus paths.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace vardello::test {

using Bytes = std::vector<std::uint8_t>;

// Built with AddressSanitizer: it holds freed memory back and reserves terabytes of address
// space, so resident-memory checks and address-space caps do not hold there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    // `name` may use '/' between its parts; they become the system's separator.
    std::string operator/(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The product's appending writer: fixtures are built with the code the program writes with.
using vardello::ByteWriter;

// Little-endian numbers at an offset of bytes the test holds; a read past the end fails the test
// by throwing.
std::uint16_t LittleU16(const Bytes& b, std::size_t at);
std::uint32_t LittleU32(const Bytes& b, std::size_t at);
std::uint32_t BigU32(const Bytes& b, std::size_t at);
// The same written over bytes already there: a field of a fixture made hostile.
void Poke16(Bytes& b, std::size_t at, std::uint32_t v);
void Poke32(Bytes& b, std::size_t at, std::uint32_t v);

// A path written with '/' in the system's own form ('\\' on Windows).
std::string Native(std::string path);
// Whether file names follow Windows rules (backslash and colon delimiters, the system code page).
bool WindowsNames();

void WriteBytes(const std::string& path, const Bytes& data);
Bytes ReadBytes(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
// The file's bytes as text; empty when it cannot be read.
std::string ReadText(const std::string& path);

// The message of the error of kind Kind that `action` raises; "no error" or "wrong kind: ..."
// otherwise, so that a mismatch shows what happened.
template <typename Kind>
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Kind& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong kind: ") + e.what();
    }
    return "no error";
}

// Runs `body` in a child process, as a user without the right to write other users' files when
// `unprivileged` (root may write any file), and hands back the answer it gives.
std::string InChildProcess(const std::function<std::string()>& body, bool unprivileged);
// What `body` answers, run in a child process that is killed when it takes longer than `limit`
// ("hung"), so that a read that blocks fails the test instead of stopping it.
std::string WithinTime(const std::function<std::string()>& body, std::chrono::milliseconds limit);
// `body` as such a user: in a child process when running as root, here otherwise.
std::string AsUnprivileged(const std::function<std::string()>& body);

// The process's peak resident memory so far, in KiB.
long PeakMemoryKb();

// Path of a file in the corpus of real inputs: tests/corpus, or the folder VARDELLO_CORPUS names.
std::string CorpusPath(const std::string& relative);
// Every corpus file under a subfolder ("ico" or "exe"), sorted.
std::vector<std::string> CorpusFiles(const std::string& subfolder);

}  // namespace vardello::test
