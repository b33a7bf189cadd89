// SPDX-License-Identifier: MIT
#include "support/common.hpp"
#include "support/emulation.hpp"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>

#include "support/child.hpp"

namespace shared_mem_test
{

// These tests drive a library's System V shared-memory calls and the circular area that can be
// laid over a segment. The first tests cover the segment itself: attaching from a second process,
// permissions, removal and failed calls. The fixture tests then run the ring calls on a plain
// 16-byte array, so wrap-around and refusals can be checked byte by byte without any segment. The
// last test joins both parts: a forked writer and the test process stream 64 MiB through one
// segment, kept in step by atomic counters at its start. Scope guards detach and remove segments
// and reap the writer, even when an assertion ends a test early.
const ModuleLines kLog("vycomm_shared_mem.cpp");

// A segment made by the library, removed at the end of the scope whatever the test did.
class Segment
{
  public:
    // A failed create leaves a negative id, so a test must check id() before using it.
    explicit Segment(uint32_t size) : id_(VerIdAzav_SharedMem_create(size)) {}
    ~Segment()
    {
        // Removal only marks the segment while something is still attached; the kernel frees it at
        // the last detach. A negative id means there is nothing to remove, either because create
        // failed or because forget() was called.
        if (id_ >= 0)
            shmctl(id_, IPC_RMID, nullptr);
    }
    // A copy would hold the same id and remove the segment while the first owner still uses it.
    Segment(const Segment &) = delete;
    Segment &operator=(const Segment &) = delete;
    int32_t id() const { return id_; }
    // The segment was removed by other means.
    void forget() { id_ = -1; }

  private:
    int32_t id_;
};

// An attachment, detached at the end of the scope.
class Attached
{
  public:
    // A failed attach is stored as null, which the destructor skips. Declare this after the
    // Segment it attaches to, so that it detaches first.
    explicit Attached(int32_t shmid) : p_(static_cast<uint8_t *>(VerIdAzav_SharedMem_attach(shmid)))
    {
    }
    ~Attached()
    {
        if (p_)
            shmdt(p_);
    }
    Attached(const Attached &) = delete;
    Attached &operator=(const Attached &) = delete;
    uint8_t *get() const { return p_; }

  private:
    uint8_t *p_;
};

// Any IPC_STAT failure counts as "does not exist", including a lack of read permission, so use it
// only on segments this process may read.
bool segmentExists(int32_t shmid)
{
    shmid_ds ds;
    return shmctl(shmid, IPC_STAT, &ds) == 0;
}

TEST(SharedMem, SecondProcessAttachesAndSeesTheBytes)
{
    Segment seg(4096);
    ASSERT_GE(seg.id(), 0);
    Attached mem(seg.id());
    ASSERT_NE(mem.get(), nullptr);
    SharedMemRing ring = {mem.get(), 4096, 0};
    static const char hello[] = "hello from the parent";
    // The text is 22 bytes with its terminator, so writing at 4090 puts 6 bytes at the end of the
    // 4096-byte area and 16 at its start.
    ASSERT_EQ(VerIdAzav_SharedMem_modify(&ring, 4090, hello, sizeof hello), 0);

    const int32_t shmid = seg.id();
    // The child makes its own attachment, so the bytes can only reach it through the segment. Its
    // exit codes tell the failures apart: 1 for attach, 2 for wrong bytes or offset, 3 for detach.
    auto child = runInChild([shmid] {
        uint8_t *p = static_cast<uint8_t *>(VerIdAzav_SharedMem_attach(shmid));
        if (!p)
            return 1;
        SharedMemRing mine = {p, 4096, 4090};
        char got[sizeof hello] = {};
        // isValidHead must leave the read position alone, or the readData after it would miss the
        // first five bytes. The read then wraps: 4090 + 22 - 4096 = 16.
        if (VerIdAzav_SharedMem_isValidHead(&mine, "hello", 5) != VY_TRUE ||
            VerIdAzav_SharedMem_readData(&mine, got, sizeof got) != sizeof got ||
            memcmp(got, hello, sizeof hello) != 0 || mine.offset != 4090 + 22 - 4096)
            return 2;
        const char reply[] = "child";
        // Position 100 lies beyond the 16 wrapped bytes of the greeting. The parent reads the
        // reply there through its own attachment once the child has ended.
        VerIdAzav_SharedMem_modify(&mine, 100, reply, sizeof reply);
        return VerIdAzav_SharedMem_detach(p) == 0 ? 0 : 3;
    });
    EXPECT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_STREQ(reinterpret_cast<const char *>(mem.get() + 100), "child");
}

TEST(SharedMem, OnlyTheOwnerMayAttach)
{
    Segment seg(4096);
    ASSERT_GE(seg.id(), 0);
    shmid_ds ds;
    ASSERT_EQ(shmctl(seg.id(), IPC_STAT, &ds), 0);
    // qemu-s390x hands the 16-bit mode back in the upper half of its 32-bit field; the attach
    // refused below shows the mode there.
    const bool modeReadable = !underEmulation() || std::string(emulatorName()) != "qemu-s390x";
    if (modeReadable) {
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    }
    // The mode check above needs no privileges, so it has already run when an ordinary user
    // reaches this skip.
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's attach needs root to switch users";
    const int32_t shmid = seg.id();
    auto child = runInChild([shmid] {
        // The group must change first: once setuid has given up root, setgid would be refused.
        // Exit code 2 means the switch failed, 1 that the attach wrongly succeeded.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 2;
        return VerIdAzav_SharedMem_attach(shmid) == nullptr ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(normalize(child.err),
              kLog.err("VerIdAzav_SharedMem_attach", "shmat Failed:Permission denied.\n"));
}

TEST(SharedMem, SegmentLifeAndItsFailures)
{
    Segment seg(4096);
    ASSERT_GE(seg.id(), 0);
    uint8_t *p = static_cast<uint8_t *>(VerIdAzav_SharedMem_attach(seg.id()));
    ASSERT_NE(p, nullptr);
    // Destroying before detaching is deliberate: the segment has to stay usable through p and
    // visible to IPC_STAT until the last detach.
    EXPECT_EQ(VerIdAzav_SharedMem_destroy(seg.id()), 0);
    p[0] = 1; // marked for removal, still attached
    EXPECT_TRUE(segmentExists(seg.id()));
    EXPECT_EQ(VerIdAzav_SharedMem_detach(p), 0);
    EXPECT_FALSE(segmentExists(seg.id())); // gone with the last detach
    const int32_t gone = seg.id();
    // The id is already gone, so the guard must not try to remove it again.
    seg.forget();

    // Both results start with values the failing calls must replace: 0 becomes -1, and a non-null
    // pointer becomes null.
    int32_t created = 0;
    void *pAttached = &created;
    auto out = capture([&] {
        created = VerIdAzav_SharedMem_create(0);
        pAttached = VerIdAzav_SharedMem_attach(gone);
        // The address of a local variable is no attachment, which makes shmdt fail with "Invalid
        // argument".
        EXPECT_EQ(VerIdAzav_SharedMem_detach(&created), -1);
        EXPECT_EQ(VerIdAzav_SharedMem_destroy(gone), -1);
    });
    EXPECT_EQ(created, -1);
    EXPECT_EQ(pAttached, nullptr);
    EXPECT_EQ(out.out, "");
    // The four lines are compared as one string, so the order of the calls above matters too.
    EXPECT_EQ(
        normalize(out.err),
        kLog.err("VerIdAzav_SharedMem_create", "shmget Failed, Error:Invalid argument\n") +
            kLog.err("VerIdAzav_SharedMem_attach", "shmat Failed:Invalid argument.\n") +
            kLog.err("VerIdAzav_SharedMem_detach", "shmdt Failed:Invalid argument.\n") +
            kLog.err("VerIdAzav_SharedMem_destroy", "shmctl(IPC_RMID) Failed:Invalid argument\n."));
}

// A 16-byte area inside guard bytes: nothing outside the area may change.
class SharedMemArea : public ::testing::Test
{
  protected:
    static constexpr int32_t kSize = 16;
    static constexpr uint8_t kGuard = 0xEE;

    void SetUp() override
    {
        // The 48 bytes are 16 guard bytes, the area, then 16 more guard bytes. Each area byte
        // holds 0xA0 plus its position, so a value read back shows where it came from: 0xAC is
        // position 12.
        mem_.fill(kGuard);
        for (int i = 0; i < kSize; ++i)
            area()[i] = static_cast<uint8_t>(0xA0 + i);
        // Reading starts at 12, four bytes before the end, so any read longer than 4 has to wrap.
        ring_ = {area(), kSize, 12};
    }
    // The guards are checked after every test of the fixture, so a stray write fails a test that
    // doesn't look for it.
    void TearDown() override
    {
        for (int i = 0; i < kSize; ++i) {
            EXPECT_EQ(mem_[i], kGuard) << "before the area, byte " << i;
            EXPECT_EQ(mem_[kSize * 2 + i], kGuard) << "after the area, byte " << i;
        }
    }
    uint8_t *area() { return mem_.data() + kSize; }

    std::array<uint8_t, kSize * 3> mem_;
    SharedMemRing ring_;
};

TEST_F(SharedMemArea, ReadDataAcrossTheEnd)
{
    uint8_t out[kSize] = {};
    // Positions 12 to 15 come first, then 0 to 3, and the offset becomes 12 + 8 - 16 = 4.
    EXPECT_EQ(VerIdAzav_SharedMem_readData(&ring_, out, 8), 8);
    const uint8_t want[] = {0xAC, 0xAD, 0xAE, 0xAF, 0xA0, 0xA1, 0xA2, 0xA3};
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
    EXPECT_EQ(ring_.offset, 4);

    ring_.offset = 12;
    EXPECT_EQ(VerIdAzav_SharedMem_readData(&ring_, out, 4), 4);
    EXPECT_EQ(ring_.offset, 0); // reaching the end wraps to 0

    ring_.offset = 12;
    // A length equal to the size is still allowed. The copy starts at position 12 and ends at 11,
    // and the offset comes back to 12.
    EXPECT_EQ(VerIdAzav_SharedMem_readData(&ring_, out, kSize), kSize); // the whole area
    EXPECT_EQ(out[0], 0xAC);
    EXPECT_EQ(out[15], 0xAB);
    EXPECT_EQ(ring_.offset, 12);

    EXPECT_EQ(VerIdAzav_SharedMem_readData(&ring_, out, 0), 0);
    EXPECT_EQ(ring_.offset, 12);
}

TEST_F(SharedMemArea, BorrowAndRelease)
{
    SharedMemView view = {};
    // A borrowed view is one unbroken stretch, so it stops at the end of the area: 16 - 12 = 4
    // bytes. Borrowing doesn't move the offset; the release does.
    EXPECT_EQ(VerIdAzav_SharedMem_readData_Shared(&ring_, &view), 4);
    EXPECT_EQ(view.pData, area() + 12);
    EXPECT_EQ(view.dataLen, 4u);
    EXPECT_EQ(ring_.offset, 12);
    EXPECT_EQ(VerIdAzav_SharedMem_releaseShared(&ring_, &view), 0);
    EXPECT_EQ(ring_.offset, 0);

    // A view released in part advances by what the caller left in dataLen.
    ring_.offset = 3;
    // From position 3 the stretch to the end is 16 - 3 = 13 bytes. Releasing only 5 of them moves
    // the offset to 8.
    EXPECT_EQ(VerIdAzav_SharedMem_readData_Shared(&ring_, &view), 13);
    view.dataLen = 5;
    EXPECT_EQ(VerIdAzav_SharedMem_releaseShared(&ring_, &view), 0);
    EXPECT_EQ(ring_.offset, 8);
    view.dataLen = kSize; // one subtraction: a whole turn comes back to the same place
    EXPECT_EQ(VerIdAzav_SharedMem_releaseShared(&ring_, &view), 0);
    EXPECT_EQ(ring_.offset, 8);
}

TEST_F(SharedMemArea, ModifyAndPatternAcrossTheEnd)
{
    const uint8_t data[] = {1, 2, 3, 4};
    // The four bytes land at 14, 15, 0 and 1. The neighbours at 2 and 13 must keep their values,
    // and the read offset stays at 12 because modify takes its own position.
    EXPECT_EQ(VerIdAzav_SharedMem_modify(&ring_, 14, data, 4), 0);
    EXPECT_EQ(area()[14], 1);
    EXPECT_EQ(area()[15], 2);
    EXPECT_EQ(area()[0], 3);
    EXPECT_EQ(area()[1], 4);
    EXPECT_EQ(area()[2], 0xA2);
    EXPECT_EQ(area()[13], 0xAD);
    EXPECT_EQ(ring_.offset, 12);
    EXPECT_EQ(VerIdAzav_SharedMem_modify(&ring_, 5, data, 0), 0);
    EXPECT_EQ(area()[5], 0xA5);

    ring_.offset = 15; // compares positions 15 and 0
    const uint8_t head[] = {2, 3};
    EXPECT_EQ(VerIdAzav_SharedMem_isValidHead(&ring_, head, 2), VY_TRUE);
    // The mismatch is put first in the wrapped part and then, below, in the part before the end,
    // which shows that both pieces are compared.
    area()[0] = 9;
    EXPECT_EQ(VerIdAzav_SharedMem_isValidHead(&ring_, head, 2), VY_FALSE);
    area()[0] = 3;
    area()[15] = 9;
    EXPECT_EQ(VerIdAzav_SharedMem_isValidHead(&ring_, head, 2), VY_FALSE);
    EXPECT_EQ(VerIdAzav_SharedMem_isValidHead(&ring_, head, 0), VY_TRUE);
    EXPECT_EQ(ring_.offset, 15);

    // Nothing to move needs no data pointer.
    auto out = capture([&] {
        EXPECT_EQ(VerIdAzav_SharedMem_isValidHead(&ring_, nullptr, 0), VY_TRUE);
        EXPECT_EQ(VerIdAzav_SharedMem_readData(&ring_, nullptr, 0), 0);
        EXPECT_EQ(VerIdAzav_SharedMem_modify(&ring_, 3, nullptr, 0), 0);
    });
    EXPECT_EQ(out.out + out.err, "");
    EXPECT_EQ(ring_.offset, 15);
}

TEST_F(SharedMemArea, PrintMakesOneOrTwoDumps)
{
    // Ten bytes from position 10 split into 6 up to the end and 4 from the start. The expected
    // text comes from calling the hex dump directly on those two pieces.
    auto printed = capture([&] { VerIdAzav_SharedMem_print("t", &ring_, 10, 10); });
    auto dumps = capture([&] {
        VerIdAzav_PrintBuffer_asHex("t", area() + 10, 6);
        VerIdAzav_PrintBuffer_asHex("t", area(), 4);
    });
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(normalize(printed.out),
              kLog.info("VerIdAzav_SharedMem_print", "at t, offset: 0xA(10)\n") + dumps.out);

    // A negative offset starts at the read position; bytes that fit make one dump.
    printed = capture([&] { VerIdAzav_SharedMem_print("t", &ring_, -1, 4); });
    dumps = capture([&] { VerIdAzav_PrintBuffer_asHex("t", area() + 12, 4); });
    EXPECT_EQ(normalize(printed.out),
              kLog.info("VerIdAzav_SharedMem_print", "at t, offset: 0xC(12)\n") + dumps.out);
}

// Every refusal: its result, its error line, and nothing changed in the area or the descriptor.
TEST_F(SharedMemArea, RefusesWhatWouldReachOutsideTheArea)
{
    // Both buffers are longer than the longest length tried, 17, so a refusal that fails to happen
    // doesn't overrun them. The zeros in data differ from every byte of the area, so a wrong write
    // would show.
    uint8_t out[64];
    const uint8_t data[64] = {};
    SharedMemView view = {area(), 17};
    // The odd values let the end of the test see whether a refused borrow wrote to the view.
    SharedMemView untouched = {nullptr, 7};
    SharedMemRing noAddr = {nullptr, kSize, 0};
    SharedMemRing empty = {area(), 0, 0};
    SharedMemRing past = {area(), kSize, kSize};
    SharedMemRing before = {area(), kSize, -1};
    struct Case {
        const char *func;
        std::function<int32_t()> call;
        int32_t result;
        std::string message;
    };
    // The limits are tested just past the edge: for a 16-byte area, offset 16 and length 17 are
    // refused, while the other tests use offset 15 and length 16 successfully. A refused
    // isValidHead answers VY_FALSE, the same as a mismatch, so only the error line tells them
    // apart.
    const Case cases[] = {
        {"VerIdAzav_SharedMem_readData",
         [&] { return VerIdAzav_SharedMem_readData(nullptr, out, 1); }, -1, "if (!pstRing)\n"},
        {"VerIdAzav_SharedMem_readData",
         [&] { return VerIdAzav_SharedMem_readData(&noAddr, out, 1); }, -1,
         "if (!pstRing->pAddr)\n"},
        {"VerIdAzav_SharedMem_readData",
         [&] { return VerIdAzav_SharedMem_readData(&empty, out, 1); }, -1,
         "Invalid ring, size:0, offset:0.\n"},
        {"VerIdAzav_SharedMem_readData",
         [&] { return VerIdAzav_SharedMem_readData(&past, out, 1); }, -1,
         "Invalid ring, size:16, offset:16.\n"},
        {"VerIdAzav_SharedMem_modify",
         [&] { return VerIdAzav_SharedMem_modify(&before, 0, data, 1); }, -1,
         "Invalid ring, size:16, offset:-1.\n"},
        {"VerIdAzav_SharedMem_readData",
         [&] { return VerIdAzav_SharedMem_readData(&ring_, nullptr, 1); }, -1, "if (!pOut)\n"},
        {"VerIdAzav_SharedMem_readData",
         [&] { return VerIdAzav_SharedMem_readData(&ring_, out, 17); }, -1,
         "Invalid len:17, size:16.\n"},
        {"VerIdAzav_SharedMem_readData",
         [&] { return VerIdAzav_SharedMem_readData(&ring_, out, -1); }, -1,
         "Invalid len:-1, size:16.\n"},
        {"VerIdAzav_SharedMem_modify",
         [&] { return VerIdAzav_SharedMem_modify(&ring_, 16, data, 1); }, -1,
         "Invalid offset:16, size:16.\n"},
        {"VerIdAzav_SharedMem_modify",
         [&] { return VerIdAzav_SharedMem_modify(&ring_, 0, data, 17); }, -1,
         "Invalid len:17, size:16.\n"},
        {"VerIdAzav_SharedMem_modify",
         [&] { return VerIdAzav_SharedMem_modify(&ring_, 0, nullptr, 1); }, -1, "if (!pData)\n"},
        {"VerIdAzav_SharedMem_isValidHead",
         [&] { return VerIdAzav_SharedMem_isValidHead(&ring_, data, 17); }, VY_FALSE,
         "Invalid len:17, size:16.\n"},
        {"VerIdAzav_SharedMem_isValidHead",
         [&] { return VerIdAzav_SharedMem_isValidHead(&ring_, nullptr, 1); }, VY_FALSE,
         "if (!pHead)\n"},
        {"VerIdAzav_SharedMem_isValidHead",
         [&] { return VerIdAzav_SharedMem_isValidHead(&past, data, 1); }, VY_FALSE,
         "Invalid ring, size:16, offset:16.\n"},
        {"VerIdAzav_SharedMem_readData_Shared",
         [&] { return VerIdAzav_SharedMem_readData_Shared(&ring_, nullptr); }, -1,
         "if (!pstView)\n"},
        {"VerIdAzav_SharedMem_readData_Shared",
         [&] { return VerIdAzav_SharedMem_readData_Shared(&past, &untouched); }, -1,
         "Invalid ring, size:16, offset:16.\n"},
        {"VerIdAzav_SharedMem_releaseShared",
         [&] { return VerIdAzav_SharedMem_releaseShared(&ring_, &view); }, -1,
         "Invalid dataLen:17, size:16.\n"},
        {"VerIdAzav_SharedMem_releaseShared",
         [&] { return VerIdAzav_SharedMem_releaseShared(&ring_, nullptr); }, -1, "if (!pstView)\n"},
        {"VerIdAzav_SharedMem_print",
         [&] {
             // print gives no result to check, so the lambda returns a fixed 0 and the refusal
             // shows in the error line alone.
             VerIdAzav_SharedMem_print("t", &ring_, 16, 1);
             return 0;
         },
         0, "Invalid offset:16, size:16.\n"},
        {"VerIdAzav_SharedMem_print",
         [&] {
             VerIdAzav_SharedMem_print("t", &ring_, 0, 17);
             return 0;
         },
         0, "Invalid len:17, size:16.\n"},
        {"VerIdAzav_SharedMem_print",
         [&] {
             VerIdAzav_SharedMem_print("t", nullptr, 0, 1);
             return 0;
         },
         0, "if (!pstRing)\n"},
    };
    std::array<uint8_t, kSize> before_area;
    memcpy(before_area.data(), area(), kSize);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // No case expects 12345, so a result that was never assigned can't pass.
        int32_t result = 12345;
        auto got = capture([&] { result = c.call(); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(normalize(got.err), kLog.err(c.func, c.message));
        EXPECT_EQ(memcmp(before_area.data(), area(), kSize), 0);
        EXPECT_EQ(ring_.offset, 12);
        EXPECT_EQ(ring_.size, kSize);
    }
    EXPECT_EQ(untouched.pData, nullptr);
    EXPECT_EQ(untouched.dataLen, 7u);
}

// ---- A writer process and a reader process streaming through one segment.
//
// The segment holds a control block, then the circular area. The writer stores chunks
// (magic, sequence number, payload length, payload) with modify and publishes the bytes written;
// the reader checks the magic with isValidHead, reads the header with readData, borrows the
// payload with readData_Shared / releaseShared and publishes the bytes consumed. Both sides
// checksum the payload stream.

// Fletcher-style sums over the stream: the split into pieces does not matter, the order of the
// bytes does (a lost, duplicated or moved byte changes the second sum).
struct Checksum {
    // Starting s1 at 1 makes zero bytes count, since each one still raises s2. Bytes 1, 2 give s1
    // = 4 and s2 = 6, while 2, 1 give s1 = 4 and s2 = 7.
    uint64_t s1 = 1, s2 = 0;
    void add(const uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            s1 += p[i];
            s2 += s1;
        }
    }
    bool operator==(const Checksum &) const = default;
};

// Each side's counter on its own cache line.
struct StreamControl {
    alignas(64) std::atomic<uint32_t> written;  // bytes published by the writer (wraps)
    alignas(64) std::atomic<uint32_t> consumed; // bytes released by the reader (wraps)
    alignas(64) std::atomic<uint32_t> writerDone;
    // This is a plain field, not an atomic. It may be read only after writerDone has been seen as
    // 1 with acquire order.
    Checksum writerSum;
};
// An atomic that needs a lock could keep it in memory private to each process, and the two sides
// would then not exclude each other.
static_assert(std::atomic<uint32_t>::is_always_lock_free);

constexpr uint32_t kStreamBytes = 64u << 20;
constexpr int32_t kAreaSize = 256 * 1024;
constexpr uint32_t kControlSize = 256;
static_assert(sizeof(StreamControl) <= kControlSize);
constexpr uint8_t kMagic[4] = {'V', 'y', 'S', 'm'};
constexpr int64_t kStreamLimitNs = 60LL * 1000000000LL;

// The monotonic clock doesn't jump when the system time is set, so deadlines and the measured
// duration hold.
int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The low byte goes first whatever the machine's byte order: 0x12345678 is stored as 78 56 34 12.
void putU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getU32(const uint8_t *p)
{
    // The top byte is cast before the shift because it would otherwise be shifted as a signed int,
    // which a value of 0x80 or more overflows.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Waits until ready() holds or the stream's time is up; false on time-out.
template <typename Ready> bool waitFor(Ready ready, int64_t deadline)
{
    for (unsigned spins = 0; !ready(); ++spins) {
        // The clock is read on the first pass and then on every 256th, which keeps the polling
        // cheap. As ready() is tested first, a condition that already holds wins even after the
        // deadline.
        if ((spins & 0xFF) == 0 && nowNs() > deadline)
            return false;
        if (spins > 64)
            sched_yield();
    }
    return true;
}

// Runs in the forked process, and its result becomes the exit code: 1 attach failed, 2 timed out
// waiting for room, 3 a write was refused, 4 detach failed.
int streamWriter(int32_t shmid)
{
    uint8_t *p = static_cast<uint8_t *>(VerIdAzav_SharedMem_attach(shmid));
    if (!p)
        return 1;
    auto *ctl = reinterpret_cast<StreamControl *>(p);
    SharedMemRing ring = {p + kControlSize, kAreaSize, 0};
    // A payload starts at 65535 at the latest and is at most 8192 bytes long, so the extra 8192
    // bytes keep it inside the pattern.
    static uint8_t pattern[65536 + 8192];
    // A fixed nonzero seed gives the same chunks on every run. The xorshift step can't leave zero
    // once there, and never reaches it from a nonzero value.
    uint32_t x = 0x12345678;
    for (uint8_t &b : pattern) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x >> 11);
    }
    Checksum sum;
    uint32_t pos = 0, seq = 0, sent = 0;
    const int64_t deadline = nowNs() + kStreamLimitNs;
    while (sent < kStreamBytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // Lengths run from 1 to 8192; the last chunk is cut so that the payload adds up to exactly
        // kStreamBytes.
        uint32_t len = std::min<uint32_t>(1 + x % 8192, kStreamBytes - sent);
        const uint8_t *payload = pattern + (x >> 8) % 65536;
        const uint32_t need = 12 + len;
        // Relaxed order is enough because the writer is the only one that changes this counter.
        const uint32_t written = ctl->written.load(std::memory_order_relaxed);
        if (!waitFor(
                [&] {
                    // Unsigned subtraction gives the unread bytes even if the counters wrap. The
                    // acquire load pairs with the reader's release store, so the reader has
                    // finished with the bytes about to be overwritten.
                    return written - ctl->consumed.load(std::memory_order_acquire) + need <=
                           static_cast<uint32_t>(kAreaSize);
                },
                deadline))
            return 2;
        uint8_t header[12];
        memcpy(header, kMagic, 4);
        putU32(header + 4, seq++);
        putU32(header + 8, len);
        // modify wraps the data but refuses a start equal to the area size, hence the modulo: a
        // header at 262132 ends exactly at 262144, and its payload starts at 0.
        if (VerIdAzav_SharedMem_modify(&ring, pos, header, 12) != 0 ||
            VerIdAzav_SharedMem_modify(&ring, (pos + 12) % kAreaSize, payload,
                                       static_cast<int32_t>(len)) != 0)
            return 3;
        pos = (pos + need) % kAreaSize;
        sum.add(payload, len);
        sent += len;
        // Publishing comes after both writes and with release order, so a reader that sees the new
        // count also sees the whole chunk.
        ctl->written.store(written + need, std::memory_order_release);
    }
    // The sum has to be stored before the flag, whose release store makes it visible to the
    // reader.
    ctl->writerSum = sum;
    ctl->writerDone.store(1, std::memory_order_release);
    return VerIdAzav_SharedMem_detach(p) == 0 ? 0 : 4;
}

// An empty fault means success; otherwise it describes the first problem, and the counts show how
// far the reader got.
struct StreamResult {
    uint64_t bytes = 0;
    uint32_t chunks = 0;
    Checksum sum;
    std::string fault;
};

StreamResult streamReader(uint8_t *p)
{
    StreamResult r;
    auto *ctl = reinterpret_cast<StreamControl *>(p);
    SharedMemRing ring = {p + kControlSize, kAreaSize, 0};
    const int64_t deadline = nowNs() + kStreamLimitNs;
    uint32_t consumed = 0;
    while (r.bytes < kStreamBytes) {
        auto available = [&] { return ctl->written.load(std::memory_order_acquire) - consumed; };
        // Waiting for the header alone is enough, because the writer publishes a chunk whole. A
        // header without its full payload is therefore reported as a fault below.
        if (!waitFor([&] { return available() >= 12; }, deadline)) {
            r.fault = "timed out waiting for the writer";
            return r;
        }
        if (VerIdAzav_SharedMem_isValidHead(&ring, kMagic, 4) != VY_TRUE) {
            r.fault = "no chunk magic at read position " + std::to_string(ring.offset);
            return r;
        }
        uint8_t header[12];
        // The magic is read a second time here, since isValidHead didn't move past it; this is why
        // the number and the length sit at 4 and 8.
        VerIdAzav_SharedMem_readData(&ring, header, 12);
        const uint32_t seq = getU32(header + 4), len = getU32(header + 8);
        if (seq != r.chunks || len == 0 || len > 8192 || available() < 12 + len) {
            r.fault = "bad chunk " + std::to_string(seq) + " of " + std::to_string(len) +
                      " bytes, expected chunk " + std::to_string(r.chunks);
            return r;
        }
        for (uint32_t left = len; left > 0;) {
            SharedMemView view;
            VerIdAzav_SharedMem_readData_Shared(&ring, &view);
            // A view runs to the end of the area and may cover later chunks or unwritten bytes, so
            // it is cut to this payload. With 500 bytes at 262000, the first turn takes 144 and
            // the second 356.
            view.dataLen = std::min(view.dataLen, left);
            r.sum.add(view.pData, view.dataLen);
            left -= view.dataLen;
            VerIdAzav_SharedMem_releaseShared(&ring, &view);
        }
        consumed += 12 + len;
        // This hands the space back to the writer, so it must come after the last use of the
        // borrowed bytes.
        ctl->consumed.store(consumed, std::memory_order_release);
        r.bytes += len;
        ++r.chunks;
    }
    // The last chunk is published before the checksum, so having all the bytes doesn't yet mean
    // that writerSum is ready.
    if (!waitFor([&] { return ctl->writerDone.load(std::memory_order_acquire) == 1; }, deadline))
        r.fault = "the writer did not finish";
    return r;
}

// A forked process running fn; killed and reaped when the test leaves without waiting for it.
class ForkedProcess
{
  public:
    explicit ForkedProcess(const std::function<int()> &fn)
    {
        // Unflushed text would be copied into the child and could be printed twice.
        fflush(stdout);
        fflush(stderr);
        pid_ = fork();
        // _exit skips the destructors of the test's objects, which the child has inherited; a
        // Segment among them would otherwise mark the shared segment for removal.
        if (pid_ == 0)
            _exit(fn());
    }
    ~ForkedProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    ForkedProcess(const ForkedProcess &) = delete;
    ForkedProcess &operator=(const ForkedProcess &) = delete;
    bool started() const { return pid_ > 0; }
    // Its exit code (128 + signal when killed); -1 when it was not started or already reaped.
    int wait()
    {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return -1;
        // Forgetting the pid keeps the destructor from killing an unrelated process that has since
        // been given the same number.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
};

TEST(SharedMemStream, WriterAndReaderProcessesMove64MiB)
{
    Segment seg(kControlSize + kAreaSize);
    ASSERT_GE(seg.id(), 0);
    Attached mem(seg.id());
    ASSERT_NE(mem.get(), nullptr);
    // The counters and the done flag must be zero before the writer is forked.
    memset(mem.get(), 0, kControlSize + kAreaSize);

    const int32_t shmid = seg.id();
    const int64_t start = nowNs();
    // Declared after the segment and its attachment, so on an early exit the writer is killed and
    // reaped before they are released.
    ForkedProcess writer([shmid] { return streamWriter(shmid); });
    ASSERT_TRUE(writer.started());
    StreamResult r = streamReader(mem.get());
    const int64_t elapsed = nowNs() - start;
    ASSERT_EQ(r.fault, "");
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(r.bytes, kStreamBytes);
    // The segment outlives the writer's detach through this process's own attachment, so its
    // checksum can still be read.
    const auto *ctl = reinterpret_cast<const StreamControl *>(mem.get());
    EXPECT_TRUE(r.sum == ctl->writerSum);
    const double mib = r.bytes / (1024.0 * 1024.0);
    printf("shared-memory stream: %.0f MiB in %u chunks, %.1f ms, %.0f MiB/s\n", mib, r.chunks,
           elapsed / 1e6, mib / (elapsed / 1e9));
}

} // namespace shared_mem_test
