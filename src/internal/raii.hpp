// SPDX-License-Identifier: MIT
// Small owners that release a resource on every path.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace vy
{

// Sole owner of a descriptor; any negative value means that none is held. Copying is off because
// two owners would close the same number twice.
class UniqueFd
{
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who must close it from then on; the destructor then
    // finds -1 and does nothing.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor before taking the new one, so fd must not be the one already
    // held.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Owner of a stream-like handle closed by Close.
template <typename T, int (*Close)(T *)> class UniqueHandle
{
  public:
    explicit UniqueHandle(T *p = nullptr) : p_(p) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Closes the old handle before storing the new one. Null is not passed to Close, since fclose
    // and closedir need a real handle.
    void reset(T *p = nullptr)
    {
        if (p_)
            Close(p_);
        p_ = p;
    }

  private:
    T *p_;
};

using UniqueFile = UniqueHandle<FILE, fclose>;
using UniqueDir = UniqueHandle<DIR, closedir>;

// Heap block from malloc/calloc; freed unless released.
template <typename T> class UniqueMem
{
  public:
    explicit UniqueMem(T *p = nullptr) : p_(p) {}
    ~UniqueMem() { free(p_); }
    UniqueMem(const UniqueMem &) = delete;
    UniqueMem &operator=(const UniqueMem &) = delete;
    T *get() const { return p_; }
    // The caller now owns the block and must free it.
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    // free accepts null, so an empty owner needs no test here.
    void reset(T *p = nullptr)
    {
        free(p_);
        p_ = p;
    }

  private:
    T *p_;
};

} // namespace vy
