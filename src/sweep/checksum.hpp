// CRC-32C (Castagnoli), the checksum of the resume record, of the spool's
// entries and of the part of FILE the record vouches for. Extended a piece
// at a time, so that FILE's checksum follows its lines as they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The checksum of the bytes so far, `crc` (0 for none), extended by more.
std::uint32_t crc32c_extend(std::uint32_t crc, const char* data, std::size_t size);

// Two checksums extended by the same bytes at once, in one pass over them.
void crc32c_extend_both(std::uint32_t& a, std::uint32_t& b, const char* data, std::size_t size);

// The same by tables alone, as on a processor without SSE 4.2's crc32.
std::uint32_t crc32c_extend_portably(std::uint32_t crc, const char* data, std::size_t size);

// A part's share in the checksum of that part followed by `size` more
// bytes: the checksum of the whole is the shares of its parts, each
// carried past the bytes after it, added (xor) together. So parts checked
// apart, on several threads, give the checksum of all.
std::uint32_t crc32c_carry(std::uint32_t crc, std::uint64_t size);

// The checksum of A followed by B, from A's, B's and B's size.
inline std::uint32_t crc32c_join(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b) {
    return crc32c_carry(crc_a, size_b) ^ crc_b;
}

inline std::uint32_t crc32c_extend(std::uint32_t crc, std::string_view text) {
    return crc32c_extend(crc, text.data(), text.size());
}
