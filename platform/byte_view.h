#pragma once
// A bounded view of outside bytes: every read is checked, offsets are computed in 64 bits, and a
// read past the end throws the error the caller chose for this kind of data.

#include <cstdint>
#include <span>
#include <string>

namespace vardello {

template <typename Error>
class ByteView {
public:
    ByteView(std::span<const std::uint8_t> bytes, const char* cutShortMessage)
        : bytes_(bytes), cutShort_(cutShortMessage) {}

    std::size_t Size() const { return bytes_.size(); }
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    void Require(std::uint64_t offset, std::uint64_t length) const {
        if (!Holds(offset, length)) throw Error(cutShort_);
    }
    std::uint8_t U8(std::uint64_t at) const {
        Require(at, 1);
        return bytes_[at];
    }
    std::uint16_t U16(std::uint64_t at) const {
        Require(at, 2);
        return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
    }
    std::uint32_t U32(std::uint64_t at) const {
        Require(at, 4);
        return std::uint32_t(bytes_[at]) | (std::uint32_t(bytes_[at + 1]) << 8) |
               (std::uint32_t(bytes_[at + 2]) << 16) | (std::uint32_t(bytes_[at + 3]) << 24);
    }
    std::int32_t I32(std::uint64_t at) const { return static_cast<std::int32_t>(U32(at)); }
    std::span<const std::uint8_t> Slice(std::uint64_t offset, std::uint64_t length) const {
        Require(offset, length);
        return bytes_.subspan(offset, length);
    }

private:
    std::span<const std::uint8_t> bytes_;
    const char* cutShort_;
};

}  // namespace vardello
