// SPDX-License-Identifier: MIT
// Ring buffer operation sequences against a model of the stream: byte writes and reads, frames
// found by markers (with and without the frame list), shared regions and packet extraction.
// Whatever an operation does, the unread bytes are what the model says: writes append (or, going
// backward, prepend) what fits, and every consuming operation takes bytes from the front only.
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_input.hpp"

using vy::fuzz::Input;

namespace
{

// Runs a ring buffer of 1 to 64 bytes and a deque model side by side and compares them after each
// operation. The first input byte sets the capacity; after that one byte selects an operation, and
// its handler may draw further bytes for sizes, data and markers. A handler calls the library,
// checks the result against the model and then changes the model to match. Where the amount taken
// can be foreseen, the model is cut by it; where a frame search may drop bytes by itself, shrunk()
// works out the cut from what is left.
constexpr uint64_t kPhys = 0x40000000ull;

// The physical address is made up and is not dereferenced here; the checks only use its distance
// from kPhys. A size of 0 still asks for one byte, because calloc(0) may return null and null
// means failure here.
int32_t allocStorage(uint64_t *pPhyAddr, uint8_t **ppVirtAddr, uint32_t size)
{
    *ppVirtAddr = static_cast<uint8_t *>(calloc(size ? size : 1, 1));
    *pPhyAddr = kPhys;
    return *ppVirtAddr ? 0 : -1;
}

void freeStorage(uint64_t, uint8_t *pVirtAddr)
{
    free(pVirtAddr);
}

// Start marker AA 55 and a length byte, end marker 55 AA; both read only the window shown.
int32_t startMatch(void *, FrameMatch *m)
{
    if (m->nLen < 3 || m->pData[0] != 0xAA || m->pData[1] != 0x55)
        return 1;
    m->headLen = 3;
    // The length byte is passed on as it is, so the claimed frame can be shorter than its own
    // 3-byte head (AA 55 02 claims 2) or longer than the whole ring.
    m->frameLen = m->pData[2];
    return 0;
}

int32_t startMatchNoLen(void *, FrameMatch *m)
{
    return m->nLen >= 2 && m->pData[0] == 0xAA && m->pData[1] == 0x55 ? 0 : 1;
}

int32_t endMatch(void *, FrameMatch *m)
{
    return m->nLen >= 2 && m->pData[0] == 0x55 && m->pData[1] == 0xAA ? 0 : 1;
}

// Always takes two bytes. The interval comes out as -3 to 3, and the two limits as -1 to 4 and -1
// to 3, so negative and zero settings are tried as well. The fields share bits of a, so they do
// not vary independently.
FindFrame findFrame(Input &in)
{
    const uint8_t a = in.byte();
    const uint8_t b = in.byte();
    FindFrame ff = {};
    ff.bDropLeading = a & 1;
    ff.nInterval = static_cast<int32_t>((a >> 1) % 7) - 3;
    ff.stFindStart = {(a & 0x10) ? startMatchNoLen : startMatch, static_cast<int32_t>(b % 6) - 1,
                      (a >> 5) & 1u, nullptr};
    if (a & 0x40)
        ff.stFindEnd = {endMatch, static_cast<int32_t>((b >> 3) % 5) - 1, (b >> 6) & 1u, nullptr};
    return ff;
}

struct Ring {
    RingBuffer *p = nullptr;
    uint32_t size = 0;
    std::deque<uint8_t> model;

    std::vector<uint8_t> unread() const
    {
        // Relies on tryRead leaving the bytes in the ring: check() calls this after every
        // operation without touching the model.
        std::vector<uint8_t> s(VerIdAzav_RingBuffer_readAvailable(p));
        if (!s.empty()) {
            Packet pkt = {static_cast<uint32_t>(s.size()), s.data()};
            VY_FUZZ_CHECK(VerIdAzav_RingBuffer_tryRead(p, &pkt) == static_cast<int32_t>(s.size()));
        }
        return s;
    }

    // After an operation that may only have taken bytes: the unread bytes are a run of the
    // model's, the oldest ones consumed (frames read oldest first) or the newest ones dropped
    // (frames read newest first), or both.
    void shrunk()
    {
        const std::vector<uint8_t> now = unread();
        VY_FUZZ_CHECK(now.size() <= model.size());
        // The size check above keeps this subtraction from wrapping. The suffix is tried first,
        // then the prefix, then a run in the middle. With repeated bytes several places may match,
        // but the model ends up with the same contents whichever is taken.
        const size_t cut = model.size() - now.size();
        size_t from;
        if (std::equal(now.begin(), now.end(), model.begin() + cut)) {
            from = cut;
        } else if (std::equal(now.begin(), now.end(), model.begin())) {
            from = 0;
        } else {
            auto at = std::search(model.begin(), model.end(), now.begin(), now.end());
            VY_FUZZ_CHECK(at != model.end());
            from = static_cast<size_t>(at - model.begin());
        }
        // The tail goes first, while from still counts from the old front.
        model.erase(model.begin() + from + now.size(), model.end());
        model.erase(model.begin(), model.begin() + from);
    }

    void check() const
    {
        VY_FUZZ_CHECK(VerIdAzav_RingBuffer_readAvailable(p) == model.size());
        // Free and unread bytes add up to the full capacity, so no slot is held back to tell full
        // from empty.
        VY_FUZZ_CHECK(VerIdAzav_RingBuffer_writeAvailable(p) == size - model.size());
        VY_FUZZ_CHECK(p->readPos < size && p->writePos < size);
        const std::vector<uint8_t> now = unread();
        VY_FUZZ_CHECK(std::equal(now.begin(), now.end(), model.begin()));
    }

    bool inModel(const uint8_t *q, uint32_t n) const
    {
        return std::search(model.begin(), model.end(), q, q + n) != model.end();
    }
};

void write(Ring &r, Input &in, int how)
{
    const std::string data = in.chunk(r.size + 4);
    const uint32_t n = static_cast<uint32_t>(data.size());
    const uint32_t room = r.size - static_cast<uint32_t>(r.model.size());
    // With 8 bytes of capacity, 6 unread and 5 offered, fit is 2: a forward write keeps the first
    // 2 bytes offered, a backward write the last 2.
    const uint32_t fit = n < room ? n : room;
    const auto *q = reinterpret_cast<const uint8_t *>(data.data());
    int32_t rc;
    if (how == 0) {
        rc = VerIdAzav_RingBuffer_write(r.p, q, n);
    } else if (how == 1) {
        rc = VerIdAzav_RingBuffer_writeBackward(r.p, q, n);
    } else {
        FindFrame ff = findFrame(in);
        rc = how == 2 ? VerIdAzav_RingBufferAndList_write(r.p, q, n, &ff)
                      : VerIdAzav_RingBufferAndList_writeBackward(r.p, q, n, &ff);
    }
    if (how < 2) {
        // A plain write reports the bytes it took. With nothing offered or no room, zero and
        // errors are both accepted.
        VY_FUZZ_CHECK(n && fit ? rc == static_cast<int32_t>(fit) : rc <= 0);
    } else if (n == 0) {
        VY_FUZZ_CHECK(rc == -1);
        return;
    }
    if (how == 1 || how == 3)
        r.model.insert(r.model.begin(), data.end() - fit, data.end());
    else
        r.model.insert(r.model.end(), data.begin(), data.begin() + fit);
    // Recording the frames may drop bytes around them.
    if (how >= 2)
        r.shrunk();
}

void frame(Ring &r, Input &in)
{
    FindFrame ff = findFrame(in);
    Frame f = {};
    const int32_t rc = VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff);
    if (rc == 0) {
        VY_FUZZ_CHECK(f.nDataLen <= r.size);
        // The frame is either lent in place through pRingBuf, and must then lie in the storage
        // without wrapping, or handed over in pBuf. Its bytes are looked up before shrunk() trims
        // the model.
        if (f.pRingBuf) {
            VY_FUZZ_CHECK(f.pRingBuf >= r.p->pVirtAddr &&
                          f.pRingBuf + f.nDataLen <= r.p->pVirtAddr + r.size);
            VY_FUZZ_CHECK(r.inModel(f.pRingBuf, f.nDataLen));
        } else if (f.nDataLen) {
            VY_FUZZ_CHECK(f.pBuf && f.nBufSize >= f.nDataLen);
            VY_FUZZ_CHECK(r.inModel(f.pBuf, f.nDataLen));
        }
        r.shrunk(); // bytes around the frame may have gone already
        VY_FUZZ_CHECK(VerIdAzav_RingBuffer_releaseFrame(r.p, &f) == 0);
        VY_FUZZ_CHECK(f.pBuf == nullptr);
    }
    // Also runs when no frame was returned, since a failed search may have dropped bytes too.
    r.shrunk();
}

void shared(Ring &r, Input &in)
{
    SharedFrame sf = {};
    if (VerIdAzav_RingBuffer_tryRead_SharedBuf(r.p, &sf) == 0) {
        // Here pRingBuf holds a physical address, unlike the virtual one in frame(), so it is
        // turned into an offset first. Comparing the length with size - off avoids an overflow and
        // shows that the region does not wrap.
        const uint32_t off = static_cast<uint32_t>(sf.pRingBuf - kPhys);
        VY_FUZZ_CHECK(sf.pRingBuf >= kPhys && off < r.size && sf.nDataLen <= r.size - off);
        VY_FUZZ_CHECK(sf.nDataLen > 0 && sf.nDataLen <= r.model.size());
        VY_FUZZ_CHECK(
            std::equal(r.p->pVirtAddr + off, r.p->pVirtAddr + off + sf.nDataLen, r.model.begin()));
        // Gives back between 1 byte and the whole region: with 10 bytes lent and an input byte of
        // 23, take is 4. Only those may leave the ring, and the rest must still be unread in
        // check().
        const uint32_t take = 1 + in.byte() % sf.nDataLen;
        sf.nDataLen = take;
        VY_FUZZ_CHECK(VerIdAzav_RingBuffer_releaseShared(r.p, &sf) == 0);
        r.model.erase(r.model.begin(), r.model.begin() + take);
    } else {
        VY_FUZZ_CHECK(r.model.empty());
    }
}

void sharedRead(Ring &r, Input &in)
{
    SharedAddr sa = {};
    const uint32_t want = in.byte();
    const int32_t n = VerIdAzav_RingBuffer_readAndFree_SharedBuf(r.p, want, &sa);
    VY_FUZZ_CHECK(n >= 0 && static_cast<uint32_t>(n) <= want &&
                  static_cast<uint32_t>(n) <= r.model.size());
    // Both addresses must be at the same offset, even when n is 0. The bytes can still be compared
    // after being freed because nothing has been written since.
    VY_FUZZ_CHECK(sa.pPhyAddr - kPhys == static_cast<uint64_t>(sa.pVirtAddr - r.p->pVirtAddr));
    VY_FUZZ_CHECK(std::equal(sa.pVirtAddr, sa.pVirtAddr + n, r.model.begin()));
    r.model.erase(r.model.begin(), r.model.begin() + n);
}

void packet(Ring &r)
{
    RawPacket raw;
    VerIdAzav_Packet_init(&raw);
    if (VerIdAzav_RingBuffer_readOnePacketAndFree(r.p, &raw) >= 0 && raw.pPackData) {
        VY_FUZZ_CHECK(raw.packLen >= VY_PACKET_MIN_LEN && raw.packLen <= r.size);
        VY_FUZZ_CHECK(memcmp(raw.pPackData, raw.syncWord, VY_PACKET_SYNC_LEN) == 0);
        VerIdAzav_Packet_freeRawPacket(reinterpret_cast<Packet *>(&raw));
    }
    // The packet and any bytes skipped before it are gone by now; a failed extraction may have
    // skipped some too.
    r.shrunk();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    Ring r;
    r.size = 1 + in.byte() % 64;
    RingBufferAttr attr = {};
    attr.bufSize = r.size;
    attr.mallocFuncPtr = allocStorage;
    attr.freeFuncPtr = freeStorage;
    if (VerIdAzav_RingBufferAndList_create(&r.p, &attr) != 0)
        return 0;
    // Case 4 asks for at most r.size + 7 bytes, so even a full answer fits.
    std::vector<uint8_t> out(r.size + 8);
    for (int ops = 0; ops < 256 && !in.empty(); ++ops) {
        const uint8_t op = in.byte();
        switch (op % 14) {
        case 0:
        case 1:
        case 2:
        case 3:
            write(r, in, op % 14);
            break;
        case 4: { // read and consume
            const uint32_t n = in.byte() % (r.size + 8);
            const uint32_t m = n < r.model.size() ? n : static_cast<uint32_t>(r.model.size());
            const int32_t rc = VerIdAzav_RingBuffer_readAndFree(r.p, out.data(), n);
            VY_FUZZ_CHECK(rc == static_cast<int32_t>(m) || (m == 0 && rc <= 0));
            VY_FUZZ_CHECK(
                std::equal(out.begin(), out.begin() + (rc > 0 ? rc : 0), r.model.begin()));
            r.model.erase(r.model.begin(), r.model.begin() + (rc > 0 ? rc : 0));
            break;
        }
        case 5: { // consume without copying
            const uint32_t n = in.byte();
            // n can exceed what is unread; the model expects the library to stop at the write
            // position, which check() then confirms.
            const uint32_t m = n < r.model.size() ? n : static_cast<uint32_t>(r.model.size());
            VerIdAzav_RingBuffer_addReadPos(r.p, n);
            r.model.erase(r.model.begin(), r.model.begin() + m);
            break;
        }
        case 6:
        case 7:
            frame(r, in);
            break;
        case 8: {
            FindFrame ff = findFrame(in);
            VerIdAzav_RingBuffer_addList(r.p, &ff, (in.byte() & 1) ? 1 : -1);
            VerIdAzav_RingBufferList_isEmpty(r.p);
            r.shrunk();
            break;
        }
        case 9:
            shared(r, in);
            break;
        case 10:
            sharedRead(r, in);
            break;
        case 11:
            packet(r);
            break;
        case 12:
            VerIdAzav_RingBuffer_reset(r.p);
            r.model.clear();
            break;
        default: { // patch the storage: unread bytes it covers change in the model
            const std::string patch = in.chunk(8);
            const int32_t pos = static_cast<int32_t>(in.byte() % (r.size + 2));
            // Saved before the call, as the mapping below needs the read position the patch was
            // applied against.
            const uint32_t readPos = r.p->readPos;
            const int32_t rc = VerIdAzav_RingBuffer_modify(
                r.p, pos, reinterpret_cast<const uint8_t *>(patch.data()),
                static_cast<uint32_t>(patch.size()));
            const bool fits =
                !patch.empty() && static_cast<uint32_t>(pos) < r.size && patch.size() <= r.size;
            VY_FUZZ_CHECK((rc == 0) == fits);
            for (size_t k = 0; fits && k < patch.size(); ++k) {
                // Turns a storage index into a distance from the oldest unread byte. With size 8,
                // readPos 7 and a patch at pos 6, the first byte gives (6 + 8 - 7) % 8 = 7 and the
                // second gives 0. With 3 bytes unread, the first falls in free space and is
                // skipped, and the second changes model[0].
                const uint32_t at =
                    (static_cast<uint32_t>(pos + k) % r.size + r.size - readPos) % r.size;
                if (at < r.model.size())
                    r.model[at] = static_cast<uint8_t>(patch[k]);
            }
            break;
        }
        }
        r.check();
    }
    VerIdAzav_RingBuffer_destroy(&r.p);
    return 0;
}
