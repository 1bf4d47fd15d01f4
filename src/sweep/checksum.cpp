// CRC-32C, eight bytes at a time by tables (checksum.hpp).
#include "checksum.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace {

// Eight tables, for eight bytes a step (slicing-by-8): the record's check
// of FILE reads up to a few gigabytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> crc_tables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = c & 1u ? c >> 1 ^ 0x82F63B78u : c >> 1; // the reflected Castagnoli polynomial
        }
        t[0][i] = c;
    }
    for (std::size_t j = 1; j < 8; ++j) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            t[j][i] = t[j - 1][i] >> 8 ^ t[0][t[j - 1][i] & 255u];
        }
    }
    return t;
}();

std::uint32_t crc_by_tables(std::uint32_t c, const unsigned char* p, std::size_t size) {
    const auto& t = crc_tables;
    for (; std::endian::native == std::endian::little && size >= 8; size -= 8, p += 8) {
        std::uint32_t lo = 0, hi = 0;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = t[7][lo & 255u] ^ t[6][lo >> 8 & 255u] ^ t[5][lo >> 16 & 255u] ^ t[4][lo >> 24] ^
            t[3][hi & 255u] ^ t[2][hi >> 8 & 255u] ^ t[1][hi >> 16 & 255u] ^ t[0][hi >> 24];
    }
    for (; size > 0; --size, ++p) {
        c = c >> 8 ^ t[0][(c ^ *p) & 255u];
    }
    return c;
}

#if defined(__x86_64__)
// SSE 4.2's crc32 instruction is this very checksum, eight bytes at a time.
__attribute__((target("sse4.2"))) std::uint32_t
crc_by_instruction(std::uint32_t c, const unsigned char* p, std::size_t size) {
    std::uint64_t c64 = c;
    for (; size >= 8; size -= 8, p += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
    }
    c = static_cast<std::uint32_t>(c64);
    for (; size > 0; --size, ++p) {
        c = __builtin_ia32_crc32qi(c, *p);
    }
    return c;
}

// The instruction takes three cycles and can start one a cycle: a second
// checksum of the same bytes runs beside the first.
__attribute__((target("sse4.2"))) void crc_both_by_instruction(std::uint32_t& a, std::uint32_t& b,
                                                               const unsigned char* p,
                                                               std::size_t size) {
    std::uint64_t a64 = a, b64 = b;
    for (; size >= 8; size -= 8, p += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, 8);
        a64 = __builtin_ia32_crc32di(a64, v);
        b64 = __builtin_ia32_crc32di(b64, v);
    }
    a = static_cast<std::uint32_t>(a64);
    b = static_cast<std::uint32_t>(b64);
    for (; size > 0; --size, ++p) {
        a = __builtin_ia32_crc32qi(a, *p);
        b = __builtin_ia32_crc32qi(b, *p);
    }
}

const bool has_crc_instruction = __builtin_cpu_supports("sse4.2");
#endif

// The reflected polynomial, as the tables use it: bit 31 is x^0.
constexpr std::uint32_t castagnoli = 0x82F63B78u;

// a times b modulo the polynomial, both reflected.
constexpr std::uint32_t multiply_modulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) {
            product ^= b;
        }
        b = (b & 1u) != 0 ? b >> 1 ^ castagnoli : b >> 1; // b times x
    }
    return product;
}

// x^(2^k) modulo the polynomial, for k up to 66: a carry past n bytes
// multiplies by x^(8n), made of these by n's 64 bits.
constexpr std::array<std::uint32_t, 67> x_to_two_to = [] {
    std::array<std::uint32_t, 67> t{};
    t[0] = 1u << 30; // x
    for (std::size_t k = 1; k < t.size(); ++k) {
        t[k] = multiply_modulo(t[k - 1], t[k - 1]);
    }
    return t;
}();

} // namespace

std::uint32_t crc32c_carry(std::uint32_t crc, std::uint64_t size) {
    // x^(8 size) = the product of x^(2^(k + 3)) over the bits k of size.
    for (std::size_t k = 3; size != 0; ++k, size >>= 1) {
        if ((size & 1u) != 0) {
            crc = multiply_modulo(x_to_two_to[k], crc);
        }
    }
    return crc;
}

std::uint32_t crc32c_extend(std::uint32_t crc, const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (has_crc_instruction) {
        return ~crc_by_instruction(~crc, p, size);
    }
#endif
    return ~crc_by_tables(~crc, p, size);
}

void crc32c_extend_both(std::uint32_t& a, std::uint32_t& b, const char* data, std::size_t size) {
#if defined(__x86_64__)
    if (has_crc_instruction) {
        a = ~a, b = ~b;
        crc_both_by_instruction(a, b, reinterpret_cast<const unsigned char*>(data), size);
        a = ~a, b = ~b;
        return;
    }
#endif
    a = crc32c_extend(a, data, size);
    b = crc32c_extend(b, data, size);
}

std::uint32_t crc32c_extend_portably(std::uint32_t crc, const char* data, std::size_t size) {
    return ~crc_by_tables(~crc, reinterpret_cast<const unsigned char*>(data), size);
}
