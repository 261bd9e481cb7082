#pragma once
// Little-endian numbers put into a buffer already sized for them: the writers of both file
// formats lay out their headers this way.

#include <cstdint>

#include "platform/files.h"

namespace vardello {

inline void PutU16(Bytes& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutU32(Bytes& out, std::size_t at, std::uint32_t v) {
    PutU16(out, at, v);
    PutU16(out, at + 2, v >> 16);
}

}  // namespace vardello
