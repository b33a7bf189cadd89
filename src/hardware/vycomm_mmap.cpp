// SPDX-License-Identifier: MIT
// Physical memory and register access through /dev/mem. No state: every call opens, maps and
// closes on its own. Mmap_map is printed by its log lines: its name is fixed.
// The interface speaks of 4096-byte pages. Where the system's page is larger, the mapping starts
// at the system page that holds the 4096-byte page and the returned address points into it, so
// callers see the same contract on every page size; unmap undoes that offset again.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "veridazav/mmap.h"

namespace
{

constexpr uint64_t kPageMask = 0xFFF;
constexpr uint64_t kRegPageSize = 4096;

uint64_t systemPageSize()
{
    long ps = sysconf(_SC_PAGESIZE);
    return ps > 0 ? static_cast<uint64_t>(ps) : kRegPageSize;
}

void *Mmap_map(uint64_t phyAddr, uint64_t size, bool bCached)
{
    int openFlags = O_RDWR | O_CLOEXEC | (bCached ? 0 : O_SYNC);
    vy::UniqueFd fd(open("/dev/mem", openFlags));
    if (!fd.valid()) {
        VY_LOG_ERR("mem dev Open Failed\n");
        return MAP_FAILED;
    }
    const uint64_t page = phyAddr & ~kPageMask;
    const uint64_t sysPage = page & ~(systemPageSize() - 1);
    const uint64_t lead = page - sysPage; // 0 where the system page is 4096 bytes
    void *pMapped = MAP_FAILED;
    int err = ENOMEM;
    if (size <= SIZE_MAX - lead) {
        pMapped = mmap64(nullptr, static_cast<size_t>(size + lead), PROT_READ | PROT_WRITE,
                         MAP_SHARED, fd.get(), static_cast<off64_t>(sysPage));
        err = errno;
    }
    if (pMapped == MAP_FAILED) {
        VY_LOG_ERR("mmap Failed, phyAddr: 0x%llX, size: 0x%llX, Err: %s.\n",
                   static_cast<unsigned long long>(phyAddr), static_cast<unsigned long long>(size),
                   vy::errText(err));
        return MAP_FAILED;
    }
    return static_cast<uint8_t *>(pMapped) + lead;
}

// Maps the register's page, hands the register's address to access, unmaps the page.
template <typename Access> int32_t Mmap_accessReg(uint64_t phyAddr, Access access)
{
    void *pPage = Mmap_map(phyAddr, kRegPageSize, false);
    if (pPage == MAP_FAILED)
        return -1;
    access(reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(pPage) +
                                                 (phyAddr & kPageMask)));
    VerIdAzav_Mmap_unmap(pPage, kRegPageSize);
    return 0;
}

} // namespace

extern "C" {

// The page's address, not phyAddr's: the caller adds phyAddr & 0xFFF.
VY_API void *VerIdAzav_Mmap_map(uint64_t phyAddr, uint64_t size)
{
    return Mmap_map(phyAddr, size, false);
}

VY_API void *VerIdAzav_Mmap_mapCached(uint64_t phyAddr, uint64_t size)
{
    return Mmap_map(phyAddr, size, true);
}

VY_API int32_t VerIdAzav_Mmap_unmap(void *virtAddr, uint64_t size)
{
    if (size == 0)
        return -1;
    uintptr_t addr = reinterpret_cast<uintptr_t>(virtAddr);
    // A page address of ours may sit inside a larger system page; anything else goes to munmap
    // as given.
    uintptr_t lead = (addr & kPageMask) ? 0 : addr & (systemPageSize() - 1);
    int rc = -1;
    int err = ENOMEM;
    if (size <= SIZE_MAX - lead) {
        rc = munmap(reinterpret_cast<void *>(addr - lead), static_cast<size_t>(size + lead));
        err = errno;
    }
    if (rc != 0) {
        VY_LOG_ERR("munmap Failed, virtAddr: 0x%llX, size: 0x%llX, Err: %s.\n",
                   static_cast<unsigned long long>(addr), static_cast<unsigned long long>(size),
                   vy::errText(err));
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_Mmap_writeReg(uint64_t phyAddr, uint32_t regVal)
{
    if (phyAddr & 0x3) {
        VY_LOG_ERR("Unaligned phyAddr: 0x%llX.\n", static_cast<unsigned long long>(phyAddr));
        return -1;
    }
    if (Mmap_accessReg(phyAddr, [regVal](volatile uint32_t *pReg) { *pReg = regVal; }) != 0) {
        VY_LOG_ERR("VerIdAzav_Mmap_map() Failed.\n");
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_Mmap_readReg(uint64_t phyAddr, uint32_t *pRegVal)
{
    VY_GUARD(!pRegVal, "if (!pRegVal)\n", -1);
    if (phyAddr & 0x3) {
        VY_LOG_ERR("Unaligned phyAddr: 0x%llX.\n", static_cast<unsigned long long>(phyAddr));
        return -1;
    }
    if (Mmap_accessReg(phyAddr, [pRegVal](volatile uint32_t *pReg) { *pRegVal = *pReg; }) != 0) {
        VY_LOG_ERR("VerIdAzav_Mmap_map() Failed.\n");
        return -1;
    }
    return 0;
}

} // extern "C"
