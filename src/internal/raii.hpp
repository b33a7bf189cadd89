// Small owners that release a resource on every path.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace vy
{

class UniqueFd
{
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

class UniqueFile
{
  public:
    explicit UniqueFile(FILE *fp = nullptr) : fp_(fp) {}
    ~UniqueFile() { reset(); }
    UniqueFile(const UniqueFile &) = delete;
    UniqueFile &operator=(const UniqueFile &) = delete;
    FILE *get() const { return fp_; }
    explicit operator bool() const { return fp_ != nullptr; }
    void reset(FILE *fp = nullptr)
    {
        if (fp_)
            fclose(fp_);
        fp_ = fp;
    }

  private:
    FILE *fp_;
};

class UniqueDir
{
  public:
    explicit UniqueDir(DIR *dir = nullptr) : dir_(dir) {}
    ~UniqueDir() { reset(); }
    UniqueDir(const UniqueDir &) = delete;
    UniqueDir &operator=(const UniqueDir &) = delete;
    DIR *get() const { return dir_; }
    explicit operator bool() const { return dir_ != nullptr; }
    void reset(DIR *dir = nullptr)
    {
        if (dir_)
            closedir(dir_);
        dir_ = dir;
    }

  private:
    DIR *dir_;
};

// Heap block from malloc/calloc; freed unless released.
template <typename T> class UniqueMem
{
  public:
    explicit UniqueMem(T *p = nullptr) : p_(p) {}
    ~UniqueMem() { free(p_); }
    UniqueMem(const UniqueMem &) = delete;
    UniqueMem &operator=(const UniqueMem &) = delete;
    T *get() const { return p_; }
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T *p = nullptr)
    {
        free(p_);
        p_ = p;
    }

  private:
    T *p_;
};

} // namespace vy
