// Little-endian values in byte buffers: the fields of RIFF chunks, wave format
// records and codec blocks. They are read and written byte by byte, so neither
// the host's byte order nor the buffer's alignment matters.
//
// Nothing is checked: p must point at 2 or 4 readable (Get) or writable (Set)
// bytes. Put appends to a byte vector.
#pragma once

#include <cstdint>
#include <vector>

namespace rtl {

constexpr std::uint16_t GetLE16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::int16_t GetLE16s(const std::uint8_t* p) noexcept { return static_cast<std::int16_t>(GetLE16(p)); }
constexpr std::uint32_t GetLE32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The low 16 (32) bits of v.
constexpr void SetLE16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void SetLE32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void PutLE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace rtl
