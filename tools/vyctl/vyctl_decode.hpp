// SPDX-License-Identifier: MIT
// Packet-stream decoding for vyctl: cuts packets out of a byte stream with the library's ring and
// describes each one (offset, length, sequence, CRC, key, value and its items) as text lines.
// Also the "%04X" item list of request and result values, and the text escaping vyctl prints.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <veridazav.h>

namespace vyctl
{

// Largest packet the stream can carry; the ring holds two so that one always fits.
constexpr uint32_t kRingSize = 2u * 65536u;

// The bytes of a value as a list of "%04X"-prefixed items covering it exactly (a single trailing
// zero byte is the text terminator). False when the value is no such list.
bool splitItems(const uint8_t *pData, size_t len, std::vector<std::string> &items);

// The items as a value text: each item's length as 4 upper-case hex digits, then its bytes.
std::string joinItems(const std::vector<std::string> &items);

// Bytes as a double-quoted text: printable ASCII as is, '"' '\' and the rest escaped.
std::string quoted(const std::string &bytes);
// Bytes as a JSON string of bytes: printable ASCII as is, '"' and '\' escaped, every other byte
// as \u00hh (the code point of its value: UTF-8 comes out as one escape per byte).
std::string jsonBytes(const std::string &bytes);
// Bytes as a JSON string of text: valid UTF-8 as it is; '"', '\' and the control characters
// U+0000 to U+001F escaped (no more than JSON requires), and each byte that is not part of valid
// UTF-8 as \u00HH.
std::string jsonText(const std::string &bytes);

// Hexadecimal text to bytes, fed in pieces: pairs of hex digits, optionally "0x"-prefixed,
// separated by white space, ':', ',' or '-'.
class HexReader
{
  public:
    // Appends the decoded bytes; false (with the reason in error()) at the first bad character.
    bool feed(const char *pText, size_t len, std::vector<uint8_t> &out);
    // False when a digit is left without its pair.
    bool finish();
    const std::string &error() const { return error_; }

  private:
    uint64_t pos_ = 0;
    int hi_ = -1;            // pending high nibble
    bool zeroFirst_ = false; // the pending nibble is a token's leading '0'
    bool tokenStart_ = true;
    std::string error_;
};

struct DecodeCounts {
    uint64_t packets = 0;
    uint64_t badPackets = 0; // bad CRC, inconsistent lengths or cut short
    uint64_t packetBytes = 0;
    uint64_t skippedBytes = 0; // every byte of the stream is in a packet or skipped
};

// Feed the stream in pieces of any size; the description of each packet and of each run of
// skipped bytes is appended to out as soon as it is known.
class StreamDecoder
{
  public:
    StreamDecoder();
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    bool ok() const { return ring_ != nullptr; }
    void feed(const uint8_t *pData, size_t len, std::string &out);
    // End of the stream: what is left is searched once more, then reported as skipped.
    void finish(std::string &out);
    const DecodeCounts &counts() const { return counts_; }

  private:
    uint64_t consumed() const;
    // Cuts out every packet the ring holds; false when nothing could be consumed.
    void extract(std::string &out);
    void reportSkip(uint64_t upTo, std::string &out);
    // A packet cut short after its first cut bytes (of the len its head gives): a next packet's
    // sync word lies inside the len bytes.
    void describeCut(const uint8_t *p, uint32_t cut, uint32_t len, uint64_t offset,
                     std::string &out);

    RingBuffer *ring_ = nullptr;
    uint64_t written_ = 0;
    uint64_t skipStart_ = 0; // start of the bytes not yet explained by a packet
    DecodeCounts counts_;
};

// The description of one packet's bytes, starting at the stream offset given.
void describePacket(const uint8_t *pData, uint32_t len, uint64_t offset, DecodeCounts &counts,
                    std::string &out);

} // namespace vyctl
