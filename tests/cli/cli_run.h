#pragma once
// Runs the converter in this process on C streams that the test reads back.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/convert_cli.h"
#include "support/test_support.h"

namespace vardello::test {

struct CliRun {
    int status;
    std::string out, err;
};

// A C stream on a file in a scratch folder of its own, and what it received (open_memstream and
// fmemopen are POSIX only, and Windows' tmpfile makes its files in the drive's root, where
// parallel tests collide).
class Captured {
public:
    explicit Captured(const Bytes& content = {}) {
        if (!content.empty()) WriteBytes(dir_ / "stream", content);
        stream_ = std::fopen((dir_ / "stream").c_str(), content.empty() ? "w+b" : "r+b");
        if (!stream_) throw std::runtime_error("cannot capture a stream");
    }
    ~Captured() { std::fclose(stream_); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::FILE* Stream() const { return stream_; }
    std::string Text() {
        std::fflush(stream_);
        std::rewind(stream_);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream_)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    ScratchDir dir_;
    std::FILE* stream_ = nullptr;
};

// The converter's answer to the arguments, with `input` as its standard input.
inline CliRun Convert(const std::vector<std::string>& args, const Bytes& input = {}) {
    Captured out, err, in(input);
    const int status = RunConvertCli(args, out.Stream(), err.Stream(), in.Stream());
    return {status, out.Text(), err.Text()};
}

}  // namespace vardello::test
