#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vardello::test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vardello-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {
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
    Reader(b, kPastTheEnd).Require(at, 2);
    StoreLe(b.data() + at, static_cast<std::uint16_t>(v));
}
void Poke32(Bytes& b, std::size_t at, std::uint32_t v) {
    Reader(b, kPastTheEnd).Require(at, 4);
    StoreLe(b.data() + at, v);
}

void WriteBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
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
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

namespace {

// The answer of `body` run in a child process; a child that has not answered within `limitMs`
// (-1: no limit) is killed and "hung" is the answer.
std::string RunInChild(const std::function<std::string()>& body, bool unprivileged, int limitMs) {
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(channel[0]);
        bool dropped = !unprivileged || ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
        std::string answer = dropped ? body() : "could not drop rights";
        ssize_t written = ::write(channel[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string answer;
    pollfd ready{channel[0], POLLIN, 0};
    if (::poll(&ready, 1, limitMs) <= 0) {
        ::kill(pid, SIGKILL);
        answer = "hung";
    } else {
        char buffer[256];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    }
    ::close(channel[0]);
    ::waitpid(pid, nullptr, 0);
    return answer;
}

}  // namespace

std::string InChildProcess(const std::function<std::string()>& body, bool unprivileged) {
    return RunInChild(body, unprivileged, -1);
}

std::string WithinTime(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
    return RunInChild(body, false, static_cast<int>(limit.count()));
}

std::string AsUnprivileged(const std::function<std::string()>& body) {
    return ::geteuid() == 0 ? InChildProcess(body, true) : body();
}

std::string CorpusPath(const std::string& relative) { return std::string(VARDELLO_CORPUS_DIR) + "/" + relative; }

std::vector<std::string> CorpusFiles(const std::string& subfolder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusPath(subfolder)))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vardello::test
