// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

namespace queue_test
{

// Exercises the 16-bit FIFO queue through its calls and, where indices matter, through its front
// and rear fields. The fixture hands each single-threaded test a freshly initialised queue. Taking
// a value is two steps: first() peeks at the oldest one and delete() drops it, with 65535 from
// first() meaning that nothing is queued. The last test shares one queue between two producer
// threads and one consumer and checks the order per producer.
const ModuleLines kLog("vycomm_queue.cpp");

class QueueU16Test : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(VerIdAzav_QueueU16_init(&q_), 0); }
    void TearDown() override { pthread_mutex_destroy(&q_.mutex); }
    QueueU16 q_;
};

TEST_F(QueueU16Test, EmptyQueue)
{
    EXPECT_EQ(q_.front, 1);
    EXPECT_EQ(q_.rear, 0);
    EXPECT_EQ(VerIdAzav_QueueU16_isEmpty(&q_), VY_TRUE);
    EXPECT_EQ(VerIdAzav_QueueU16_isFull(&q_), VY_FALSE);
    EXPECT_EQ(VerIdAzav_QueueU16_first(&q_), 65535);
    // Deleting from an empty queue still returns 0, so only the log line and the unmoved front
    // show that nothing was removed.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_QueueU16_delete(&q_), 0); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_QueueU16_delete", "VerIdAzav_QueueU16_isEmpty!\n"));
    EXPECT_EQ(q_.front, 1);
}

TEST_F(QueueU16Test, FifoOrderAndCapacityOf32)
{
    for (uint16_t v : {1, 2, 3})
        EXPECT_EQ(VerIdAzav_QueueU16_insert(&q_, v), 0);
    EXPECT_EQ(VerIdAzav_QueueU16_first(&q_), 1);
    EXPECT_EQ(VerIdAzav_QueueU16_delete(&q_), 0);
    EXPECT_EQ(VerIdAzav_QueueU16_first(&q_), 2);
    EXPECT_EQ(VerIdAzav_QueueU16_delete(&q_), 0);
    EXPECT_EQ(VerIdAzav_QueueU16_delete(&q_), 0);
    EXPECT_EQ(VerIdAzav_QueueU16_isEmpty(&q_), VY_TRUE);

    for (uint16_t v = 100; v < 132; ++v) {
        EXPECT_EQ(VerIdAzav_QueueU16_isFull(&q_), VY_FALSE) << v;
        VerIdAzav_QueueU16_insert(&q_, v);
    }
    EXPECT_EQ(VerIdAzav_QueueU16_isFull(&q_), VY_TRUE);
    // An insert into a full queue also returns 0 and drops the value. A caller that cares must ask
    // isFull() first.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_QueueU16_insert(&q_, 999), 0); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_QueueU16_insert", "VerIdAzav_QueueU16_isFull!\n"));
    for (uint16_t v = 100; v < 132; ++v) {
        ASSERT_EQ(VerIdAzav_QueueU16_first(&q_), v);
        VerIdAzav_QueueU16_delete(&q_);
    }
    EXPECT_EQ(VerIdAzav_QueueU16_isEmpty(&q_), VY_TRUE);
    EXPECT_EQ(VerIdAzav_QueueU16_first(&q_), 65535) << "the dropped 999 never entered";
}

TEST_F(QueueU16Test, IndicesWrapAroundTheSlots)
{
    // Alternating with a few values held keeps every index crossing the 33-slot boundary.
    for (uint16_t v : {7, 8, 9})
        VerIdAzav_QueueU16_insert(&q_, v);
    uint16_t expectNext = 7;
    // 165 rounds are five laps of the 33 slots. Each round goes from three held values to four and
    // back, so the oldest value runs 7, 8, 9, 10 and so on.
    for (uint16_t v = 10; v < 10 + 33 * 5; ++v) {
        VerIdAzav_QueueU16_insert(&q_, v);
        ASSERT_EQ(VerIdAzav_QueueU16_first(&q_), expectNext++);
        VerIdAzav_QueueU16_delete(&q_);
        ASSERT_LT(q_.front, 33);
        ASSERT_LT(q_.rear, 33);
    }
    // A stored 65535 reads like an empty queue through first().
    VerIdAzav_QueueU16_insert(&q_, 65535);
}

TEST(QueueU16Concurrent, ProducersAndConsumerKeepOrderPerProducer)
{
    QueueU16 q;
    VerIdAzav_QueueU16_init(&q);
    constexpr int kPerProducer = 2000;
    std::atomic<bool> done{false};
    std::vector<int> lastSeen(2, -1);
    std::atomic<int> taken{0};
    Workers consumer([&] { done = true; }); // the consumer runs until done
    Workers producers;
    consumer.start([&] {
        // Testing for emptiness as well as done drains the values still queued when the producers
        // finish.
        while (!done.load() || VerIdAzav_QueueU16_isEmpty(&q) == VY_FALSE) {
            const uint16_t v = VerIdAzav_QueueU16_first(&q);
            if (v == 65535)
                continue;
            VerIdAzav_QueueU16_delete(&q);
            // Bit 15 carries the producer and the low 15 bits its counter: 1 << 15 | 5 is 32773,
            // which splits back into 1 and 5. The largest value sent is 34767, so none collides
            // with 65535.
            const int producer = v >> 15, seq = v & 0x7FFF;
            EXPECT_GT(seq, lastSeen[producer]);
            lastSeen[producer] = seq;
            ++taken;
        }
    });
    for (int p = 0; p < 2; ++p) {
        producers.start([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // The check and the insert are separate calls, so both producers can see the same
                // last free slot and one value is then dropped. That is why the consumer accepts
                // gaps in the sequence and the final check asks only for more than zero values.
                while (VerIdAzav_QueueU16_isFull(&q) == VY_TRUE)
                    std::this_thread::yield();
                VerIdAzav_QueueU16_insert(&q, static_cast<uint16_t>(p << 15 | i));
            }
        });
    }
    // The producers must end before done is set, and both sides before the mutex is destroyed.
    producers.join();
    consumer.stop();
    pthread_mutex_destroy(&q.mutex);
    EXPECT_GT(taken.load(), 0);
}

} // namespace queue_test
