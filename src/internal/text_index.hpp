// SPDX-License-Identifier: MIT
// An index from texts to 32-bit values: open addressing with linear probing over malloc'd
// arrays, the texts copied into chunks of its own (stable while the index lives). Lookups and
// insertions take expected constant time; the table doubles at half load. No lock. It prints
// nothing: every failure is a false result (memory ran out), the index left as it was.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace vy
{

class TextIndex
{
  public:
    TextIndex() = default;
    TextIndex(const TextIndex &) = delete;
    TextIndex &operator=(const TextIndex &) = delete;
    ~TextIndex()
    {
        free(slots_);
        while (chunks_) {
            Chunk *pNext = chunks_->pNext;
            free(chunks_);
            chunks_ = pNext;
        }
    }

    // The value stored for the len bytes at pText, or null when the text is not in the index.
    int32_t *find(const char *pText, size_t len) const
    {
        if (!slots_)
            return nullptr;
        const uint64_t h = hashOf(pText, len);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (!s.pText)
                return nullptr;
            if (s.hash == h && s.len == len && memcmp(s.pText, pText, len) == 0)
                return &s.value;
        }
    }

    // The value of the text, inserted with value initial when it is new (*pbNew tells which);
    // null when memory runs out.
    int32_t *findOrInsert(const char *pText, size_t len, int32_t initial, bool *pbNew)
    {
        *pbNew = false;
        if (int32_t *pValue = find(pText, len))
            return pValue;
        if ((used_ + 1) * 2 > capacity_ && !grow())
            return nullptr;
        char *pCopy = copyText(pText, len);
        if (!pCopy)
            return nullptr;
        const uint64_t h = hashOf(pText, len);
        size_t i = h & mask_;
        while (slots_[i].pText)
            i = (i + 1) & mask_;
        slots_[i] = Slot{pCopy, len, h, initial};
        ++used_;
        *pbNew = true;
        return &slots_[i].value;
    }

  private:
    struct Slot {
        const char *pText; // null: free
        size_t len;
        uint64_t hash;
        int32_t value;
    };
    struct Chunk {
        Chunk *pNext;
        size_t used;
        size_t cap;
        char data[1];
    };
    static constexpr size_t kChunkBytes = 64 * 1024;

    // FNV-1a, 64 bits.
    static uint64_t hashOf(const char *p, size_t len)
    {
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 0; i < len; ++i)
            h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
        return h;
    }

    bool grow()
    {
        const size_t cap = capacity_ ? capacity_ * 2 : 64;
        Slot *pNew = static_cast<Slot *>(calloc(cap, sizeof(Slot)));
        if (!pNew)
            return false;
        for (size_t k = 0; k < capacity_; ++k) {
            if (!slots_[k].pText)
                continue;
            size_t i = slots_[k].hash & (cap - 1);
            while (pNew[i].pText)
                i = (i + 1) & (cap - 1);
            pNew[i] = slots_[k];
        }
        free(slots_);
        slots_ = pNew;
        capacity_ = cap;
        mask_ = cap - 1;
        return true;
    }

    char *copyText(const char *pText, size_t len)
    {
        if (!chunks_ || chunks_->cap - chunks_->used < len + 1) {
            const size_t cap = len + 1 > kChunkBytes ? len + 1 : kChunkBytes;
            auto *pChunk = static_cast<Chunk *>(malloc(sizeof(Chunk) + cap));
            if (!pChunk)
                return nullptr;
            pChunk->pNext = chunks_;
            pChunk->used = 0;
            pChunk->cap = cap;
            chunks_ = pChunk;
        }
        char *p = chunks_->data + chunks_->used;
        memcpy(p, pText, len);
        p[len] = '\0';
        chunks_->used += len + 1;
        return p;
    }

    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    size_t used_ = 0;
    Chunk *chunks_ = nullptr;
};

} // namespace vy
