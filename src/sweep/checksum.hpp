// CRC-32C (Castagnoli), the checksum of the resume record, of the spool's
// entries and of the part of FILE the record vouches for. Extended a piece
// at a time, so that FILE's checksum follows its lines as they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The checksum of the bytes so far, `crc` (0 for none), extended by more.
std::uint32_t crc32c_extend(std::uint32_t crc, const char* data, std::size_t size);

// The same by tables alone, as on a processor without SSE 4.2's crc32.
std::uint32_t crc32c_extend_portably(std::uint32_t crc, const char* data, std::size_t size);

inline std::uint32_t crc32c_extend(std::uint32_t crc, std::string_view text) {
    return crc32c_extend(crc, text.data(), text.size());
}
