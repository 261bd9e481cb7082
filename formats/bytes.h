#pragma once
// Bytes in and out. ByteReader is a bounded view of outside bytes: every read is checked, offsets
// are computed in 64 bits, and a read past the end throws the error the caller chose for this
// kind of data. ByteWriter appends. Both read and write a record (formats/records.h) field by
// field from the one list of its fields.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace vardello {

// A little-endian integer of any width at p, and the same stored; the compiler makes one load or
// store of each.
template <typename T>
T LoadLe(const std::uint8_t* p) {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>(v | static_cast<U>(U(p[i]) << (8 * i)));
    return static_cast<T>(v);
}

template <typename T>
void StoreLe(std::uint8_t* p, T value) {
    using U = std::make_unsigned_t<T>;
    const U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// PNG's numbers are big-endian.
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

namespace detail {
template <typename T>
struct IsArray : std::false_type {};
template <typename T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

// Each integer of a field, in file order.
template <typename Field, typename Visit>
constexpr void EachInteger(Field& field, Visit&& visit) {
    if constexpr (IsArray<std::remove_const_t<Field>>::value) {
        for (auto& element : field) visit(element);
    } else {
        visit(field);
    }
}
}  // namespace detail

// A record's size as its fields add up: each record asserts this against the format's table.
template <typename Record>
constexpr std::size_t RecordSize() {
    Record r{};
    std::size_t size = 0;
    Record::Fields(r, [&](auto& field) { detail::EachInteger(field, [&](auto& v) { size += sizeof(v); }); });
    return size;
}

// Where a field lies in its record: FieldOffset(&BITMAPINFOHEADER::biBitCount) is 14.
template <typename Record, typename T>
constexpr std::size_t FieldOffset(T Record::*member) {
    Record r{};
    std::size_t at = 0, found = 0;
    Record::Fields(r, [&](auto& field) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, T>)
            if (&field == &(r.*member)) found = at;
        detail::EachInteger(field, [&](auto& v) { at += sizeof(v); });
    });
    return found;
}

// A record from bytes already known to hold it, and stored into room made for it: for loops over
// a table checked whole beforehand.
template <typename Record>
Record LoadRecord(const std::uint8_t* p) {
    Record r{};
    Record::Fields(r, [&](auto& field) {
        detail::EachInteger(field, [&](auto& v) {
            v = LoadLe<std::remove_reference_t<decltype(v)>>(p);
            p += sizeof(v);
        });
    });
    return r;
}

template <typename Record>
void StoreRecord(std::uint8_t* p, const Record& record) {
    Record::Fields(record, [&](const auto& field) {
        detail::EachInteger(field, [&](const auto& v) {
            StoreLe(p, v);
            p += sizeof(v);
        });
    });
}

template <typename Error>
class ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> bytes, const char* cutShortMessage = "")
        : bytes_(bytes), cutShort_(cutShortMessage) {}

    std::size_t Size() const { return bytes_.size(); }
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    void Require(std::uint64_t offset, std::uint64_t length) const {
        if (!Holds(offset, length)) throw Error(cutShort_);
    }
    std::uint8_t U8(std::uint64_t at) const { return Read<std::uint8_t>(at); }
    std::uint16_t U16(std::uint64_t at) const { return Read<std::uint16_t>(at); }
    std::uint32_t U32(std::uint64_t at) const { return Read<std::uint32_t>(at); }
    std::int32_t I32(std::uint64_t at) const { return Read<std::int32_t>(at); }
    std::uint32_t U32Be(std::uint64_t at) const {
        Require(at, 4);
        return LoadBe32(bytes_.data() + at);
    }
    std::span<const std::uint8_t> Slice(std::uint64_t offset, std::uint64_t length) const {
        Require(offset, length);
        return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

    // The record at `at`, whole or not at all.
    template <typename Record>
    Record Read(std::uint64_t at) const
        requires requires(Record r) { Record::kSize; }
    {
        Require(at, Record::kSize);
        return LoadRecord<Record>(bytes_.data() + at);
    }

    template <typename Integer>
    Integer Read(std::uint64_t at) const
        requires std::is_integral_v<Integer>
    {
        Require(at, sizeof(Integer));
        return LoadLe<Integer>(bytes_.data() + at);
    }

private:
    std::span<const std::uint8_t> bytes_;
    const char* cutShort_;
};

// Appends little-endian numbers, records and raw bytes to a growing buffer.
class ByteWriter {
public:
    ByteWriter() = default;
    // Room for the whole output at once, so that appending never moves it.
    explicit ByteWriter(std::size_t capacity) { data_.reserve(capacity); }

    ByteWriter& U8(std::uint32_t v) { return Put(static_cast<std::uint8_t>(v)); }
    ByteWriter& U16(std::uint32_t v) { return Put(static_cast<std::uint16_t>(v)); }
    ByteWriter& U32(std::uint32_t v) { return Put(v); }
    ByteWriter& I32(std::int32_t v) { return Put(v); }
    ByteWriter& Raw(std::span<const std::uint8_t> b) {
        data_.insert(data_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& Raw(std::initializer_list<std::uint8_t> b) {
        data_.insert(data_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& Fill(std::size_t n, std::uint8_t v = 0) {
        data_.insert(data_.end(), n, v);
        return *this;
    }
    ByteWriter& Text(const std::string& s) {
        data_.insert(data_.end(), s.begin(), s.end());
        return *this;
    }

    // n zero bytes appended for the caller to fill in place: a table or the pixels. The pointer
    // holds until the next append.
    std::uint8_t* Extend(std::size_t n) {
        const std::size_t at = data_.size();
        data_.resize(at + n);
        return data_.data() + at;
    }

    template <typename Integer>
    ByteWriter& Put(Integer v)
        requires std::is_integral_v<Integer>
    {
        StoreLe(Extend(sizeof(Integer)), v);
        return *this;
    }

    // A record, field by field in file order.
    template <typename Record>
    ByteWriter& Put(const Record& record)
        requires requires { Record::kSize; }
    {
        StoreRecord(Extend(Record::kSize), record);
        return *this;
    }

    const std::vector<std::uint8_t>& Data() const { return data_; }
    std::size_t Size() const { return data_.size(); }
    std::vector<std::uint8_t> Take() { return std::move(data_); }

private:
    std::vector<std::uint8_t> data_;
};

}  // namespace vardello
