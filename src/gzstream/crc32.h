// CRC-32 of the gzip trailer (reflected polynomial 0xEDB88320).
//
// The register is kept uncomplemented: a fresh register is 0xFFFFFFFF and
// the CRC is the register's complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sxpak {

// Updates the register with n bytes, by the fastest routine this CPU has.
[[nodiscard]] uint32_t crc32_update(uint32_t crc_register, const void* buffer, size_t n);

// The table routine (eight bytes per step), correct on every machine.
[[nodiscard]] uint32_t crc32_update_table(uint32_t crc_register, const void* buffer, size_t n);

// Folding by carry-less multiplication (PCLMULQDQ on x86-64, PMULL on
// aarch64). Call it only when crc32_clmul_available() says so.
[[nodiscard]] uint32_t crc32_update_clmul(uint32_t crc_register, const void* buffer, size_t n);

// True when this build and this CPU can run crc32_update_clmul.
[[nodiscard]] bool crc32_clmul_available();

}  // namespace sxpak
