// SPDX-License-Identifier: MIT
// Scoped locks over pthread mutexes.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

#include <atomic>

namespace vy
{

class ScopedLock
{
  public:
    explicit ScopedLock(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
    ~ScopedLock() { pthread_mutex_unlock(&m_); }
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;

  private:
    pthread_mutex_t &m_;
};

// Locks two mutexes in address order (once when they are the same), so callers passing them in
// opposite orders cannot deadlock.
class ScopedLock2
{
  public:
    ScopedLock2(pthread_mutex_t &a, pthread_mutex_t &b)
        : first_(&a < &b ? &a : &b), second_(&a == &b ? nullptr : (&a < &b ? &b : &a))
    {
        pthread_mutex_lock(first_);
        if (second_)
            pthread_mutex_lock(second_);
    }
    ~ScopedLock2()
    {
        if (second_)
            pthread_mutex_unlock(second_);
        pthread_mutex_unlock(first_);
    }
    ScopedLock2(const ScopedLock2 &) = delete;
    ScopedLock2 &operator=(const ScopedLock2 &) = delete;

  private:
    pthread_mutex_t *first_;
    pthread_mutex_t *second_;
};

namespace spin_detail
{

constexpr int32_t kLockSpins = 200;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
    __asm__ __volatile__("yield");
#endif
}

// Tries before sleeping on a contended mutex; 0 on a single CPU, where the holder cannot run
// while a waiter spins. Set on first use (a benign race: every thread computes the same value).
inline std::atomic<int32_t> nLockSpinsCached{-1};

inline int32_t lockSpins()
{
    int32_t n = nLockSpinsCached.load(std::memory_order_relaxed);
    if (n < 0) {
        n = sysconf(_SC_NPROCESSORS_ONLN) > 1 ? kLockSpins : 0;
        nLockSpinsCached.store(n, std::memory_order_relaxed);
    }
    return n;
}

} // namespace spin_detail

// Scoped hold of a mutex that is only ever held for a short copy: a thread that finds it taken
// retries briefly before it sleeps, since a sleep and wake-up in the kernel cost far more than
// the wait. The mutex itself is an ordinary one.
class ScopedSpinLock
{
  public:
    explicit ScopedSpinLock(pthread_mutex_t &m) : m_(m)
    {
        for (int32_t i = spin_detail::lockSpins(); i > 0; --i) {
            if (pthread_mutex_trylock(&m_) == 0)
                return;
            spin_detail::cpuRelax();
        }
        pthread_mutex_lock(&m_);
    }
    ~ScopedSpinLock() { pthread_mutex_unlock(&m_); }
    ScopedSpinLock(const ScopedSpinLock &) = delete;
    ScopedSpinLock &operator=(const ScopedSpinLock &) = delete;

  private:
    pthread_mutex_t &m_;
};

} // namespace vy
