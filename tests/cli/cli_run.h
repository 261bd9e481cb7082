#pragma once
// Runs the converter in this process on C streams that the test reads back.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/convert_cli.h"
#include "support/test_support.h"

namespace vardello::test {

struct CliRun {
    int status;
    std::string out, err;
};

// What a C stream received.
class Captured {
public:
    Captured() : stream_(open_memstream(&buffer_, &size_)) {}
    ~Captured() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::FILE* Stream() const { return stream_; }
    std::string Text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// The converter's answer to the arguments, with `input` as its standard input.
inline CliRun Convert(const std::vector<std::string>& args, const Bytes& input = {}) {
    Captured out, err;
    Bytes copy = input;
    copy.push_back(0);  // fmemopen wants a buffer of at least one byte
    std::FILE* in = fmemopen(copy.data(), input.size(), "rb");
    if (!in) in = fmemopen(copy.data(), 1, "rb");
    const int status = RunConvertCli(args, out.Stream(), err.Stream(), in);
    std::fclose(in);
    return {status, out.Text(), err.Text()};
}

}  // namespace vardello::test
