// Scoped locks over pthread mutexes.
#pragma once

#include <pthread.h>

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

} // namespace vy
