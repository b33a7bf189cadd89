// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace thread_test
{

// Checks the process and thread identity calls and the start of detached threads. One test
// compares the caller's ids with the system's own and shrinks the buffer to see how names are cut.
// The other hands observe() a Seen, which the worker fills before posting the semaphore the test
// waits on. The name checks need the executable to be called thread_test.
const ModuleLines kLog("vycomm_thread.cpp");

// Lives on the test's stack while a detached thread writes to it, so the test must not return
// before done is posted.
struct Seen {
    sem_t done;
    ThreadIds ids;
    char name[16];
    int32_t nameRc;
};

void *observe(void *pArg)
{
    Seen *pSeen = static_cast<Seen *>(pArg);
    pthread_setname_np(pthread_self(), "vy-worker");
    VerIdAzav_Thread_getIds(&pSeen->ids);
    pSeen->nameRc = VerIdAzav_Thread_getThreadName(pSeen->name, sizeof pSeen->name);
    // Posted last: the waiting test then reads the fields and destroys the semaphore, so nothing
    // in Seen may be touched afterwards.
    sem_post(&pSeen->done);
    return nullptr;
}

TEST(Thread, IdsAndNamesOfTheCaller)
{
    ThreadIds ids;
    // Filled with 0xFF so that a field left unwritten does not pass by chance.
    memset(&ids, 0xFF, sizeof ids);
    VerIdAzav_Thread_getIds(&ids);
    EXPECT_EQ(ids.pid, getpid());
    EXPECT_EQ(ids.tid, getpid()); // main thread
    EXPECT_EQ(ids.thrdId, (uint64_t)pthread_self());
    EXPECT_EQ(VerIdAzav_Thread_getPid(), getpid());
    EXPECT_EQ(VerIdAzav_Thread_getTid(), gettid());

    char buf[32];
    memset(buf, 'X', sizeof buf);
    ASSERT_EQ(VerIdAzav_Thread_getProcName(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "thread_test");
    memset(buf, 'X', sizeof buf);
    ASSERT_EQ(VerIdAzav_Thread_getProcName(buf, 4), 0);
    EXPECT_STREQ(buf, "thr");
    memset(buf, 'X', sizeof buf);
    ASSERT_EQ(VerIdAzav_Thread_getProcName(buf, 0), 0);
    EXPECT_EQ(buf[0], 'X');

    memset(buf, 'X', sizeof buf);
    ASSERT_EQ(VerIdAzav_Thread_getThreadName(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "thread_test");
    EXPECT_EQ(buf[31], '\0'); // the whole destination is cleared first
    memset(buf, 'X', sizeof buf);
    ASSERT_EQ(VerIdAzav_Thread_getThreadName(buf, 3), 0);
    // Compares four bytes, past the terminator: size 3 gives "th" and a NUL, and the X shows that
    // nothing beyond was written.
    EXPECT_EQ(std::string(buf, 4), std::string("th\0X", 4));
}

TEST(ThreadConcurrent, CreateDetachedRunsAndLogs)
{
    Seen seen = {};
    sem_init(&seen.done, 0, 0);
    // A detached thread cannot be joined: the test waits for its post, and only when it started.
    int32_t rc = -1;
    auto c = capture([&] { rc = VerIdAzav_Thread_createDetached(observe, &seen, "tester"); });
    ASSERT_EQ(rc, 0);
    sem_wait(&seen.done);
    sem_destroy(&seen.done);
    EXPECT_EQ(seen.ids.pid, getpid());
    EXPECT_NE(seen.ids.tid, getpid());
    EXPECT_EQ(seen.nameRc, 0);
    EXPECT_STREQ(seen.name, "vy-worker");

    // The id the worker read for itself has to match the one logged by its creator.
    char expected[128];
    snprintf(expected, sizeof expected, "pthread_create() ok, thrdId: 0x%lx, Owner: tester!\n",
             (unsigned long)seen.ids.thrdId);
    EXPECT_EQ(normalize(c.out), kLog.info("VerIdAzav_Thread_createDetached", expected));
    EXPECT_EQ(c.err, "");

    Seen anon = {};
    sem_init(&anon.done, 0, 0);
    c = capture([&] { rc = VerIdAzav_Thread_createDetached(observe, &anon, nullptr); });
    ASSERT_EQ(rc, 0);
    sem_wait(&anon.done);
    sem_destroy(&anon.done);
    EXPECT_NE(c.out.find(", Owner: NULL!\n"), std::string::npos) << c.out;

    c = capture([] { EXPECT_EQ(VerIdAzav_Thread_createDetached(nullptr, nullptr, nullptr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_Thread_createDetached",
                                         "pthread_create() Failed, Owner: NULL!\n"));
}

} // namespace thread_test
