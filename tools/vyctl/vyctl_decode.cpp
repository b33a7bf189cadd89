// SPDX-License-Identifier: MIT
// Stream decoding, item lists and escaping for vyctl (see vyctl_decode.hpp).
#include "vyctl_decode.hpp"

#include <stdio.h>
#include <string.h>

#include "internal/text.hpp"
#include "internal/wire.hpp"

namespace vyctl
{

namespace
{

using namespace vy::wire;

// Table-driven CRC-32 taken low byte first: the register starts as all ones and is inverted at the
// end, so an empty range gives 0.
uint32_t crc32(const uint8_t *p, size_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i)
        crc = g_aCrc32Table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// The arguments all arrive as unsigned long long, so pFormat may only use ll conversions such as
// %llu or %08llx. Text beyond 159 characters is cut.
void appendf(std::string &out, const char *pFormat, unsigned long long a, unsigned long long b = 0,
             unsigned long long c = 0)
{
    char aLine[160];
    int n = snprintf(aLine, sizeof aLine, pFormat, a, b, c);
    // snprintf returns the length the full text needs, which can exceed the buffer, so the count
    // is capped at what was stored. A negative result appends nothing.
    if (n > 0)
        out.append(aLine, static_cast<size_t>(n) < sizeof aLine ? n : sizeof aLine - 1);
}

// A text field without its zero terminator.
std::string textField(const uint8_t *p, size_t len)
{
    // Only one zero is dropped; earlier ones stay in the text and appear escaped when quoted.
    if (len > 0 && p[len - 1] == 0)
        --len;
    return std::string(reinterpret_cast<const char *>(p), len);
}

// The bytes in double quotes: '"', '\' and line breaks escaped; other control and non-ASCII bytes
// as \xHH, in JSON as \u00HH (bytes, not characters: each stands for the code point of its
// value); a tab as \t outside JSON.
std::string quotedAs(const std::string &bytes, bool bJson)
{
    std::string out = "\"";
    char aEsc[8];
    // The unsigned type keeps bytes from 0x80 up positive, so they pass the range test below and
    // print as two digits instead of sign-extended.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t' && !bJson) {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            snprintf(aEsc, sizeof aEsc, bJson ? "\\u%04x" : "\\x%02x", c);
            out += aEsc;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// The length of the UTF-8 sequence at p (n bytes left), or 0 where no valid one starts: no
// overlong forms, surrogates or values past U+10FFFF.
size_t utf8Length(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    const size_t len = c < 0x80         ? 1
                       : (c >> 5) == 6  ? 2
                       : (c >> 4) == 14 ? 3
                       : (c >> 3) == 30 ? 4
                                        : 0;
    if (len == 0 || len > n)
        return 0;
    for (size_t k = 1; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    if (len == 1)
        return 1;
    const unsigned v = len == 2   ? (c & 0x1Fu) << 6 | (p[1] & 0x3Fu)
                       : len == 3 ? (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)
                                  : (c & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 |
                                        (p[3] & 0x3Fu);
    const bool bValid = (len == 2 && v >= 0x80) ||
                        (len == 3 && v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) ||
                        (len == 4 && v >= 0x10000 && v <= 0x10FFFF);
    return bValid ? len : 0;
}

// Where a packet whose CRC does not match was cut short: the offset of the first sync word
// wholly inside its bytes (the next packet's start, which the packet's length swallowed), or 0.
uint32_t cutLength(const uint8_t *p, uint32_t len)
{
    if (len < kMinLen || load32le(p + kOffCrc) == crc32(p + kHeadLen, len - kHeadLen))
        return 0;
    for (uint32_t k = 1; k + kSyncLen <= len; ++k) {
        if (memcmp(p + k, kSyncWord, kSyncLen) == 0)
            return k;
    }
    return 0;
}

} // namespace

// On false, items may still hold the entries read before the bad one, so callers must test the
// result first. An empty value is not a list.
bool splitItems(const uint8_t *pData, size_t len, std::vector<std::string> &items)
{
    items.clear();
    if (len > 0 && pData[len - 1] == 0)
        --len;
    if (len == 0)
        return false;
    size_t pos = 0;
    while (pos < len) {
        if (len - pos < 4)
            return false;
        size_t itemLen = 0;
        for (int i = 0; i < 4; ++i) {
            int v = vy::hexValue(static_cast<char>(pData[pos + i]));
            if (v < 0)
                return false;
            // For "0003abc" the four digits build 3, pos moves to 4, "abc" is stored and pos
            // reaches 7, the end.
            itemLen = itemLen << 4 | static_cast<size_t>(v);
        }
        pos += 4;
        // Comparing with the bytes left avoids a sum that could overflow; pos never exceeds len
        // here. A length of 0000 passes and yields an empty item.
        if (itemLen > len - pos)
            return false;
        items.emplace_back(reinterpret_cast<const char *>(pData + pos), itemLen);
        pos += itemLen;
    }
    return true;
}

// Counterpart of splitItems for items of up to 0xFFFF bytes, the largest length four digits can
// express. No items give an empty text, which splitItems rejects.
std::string joinItems(const std::vector<std::string> &items)
{
    std::string value;
    char aLen[8];
    for (const std::string &item : items) {
        snprintf(aLen, sizeof aLen, "%04X", static_cast<unsigned>(item.size() & 0xFFFFu));
        value += aLen;
        value += item;
    }
    return value;
}

std::string quoted(const std::string &bytes)
{
    return quotedAs(bytes, false);
}

std::string jsonBytes(const std::string &bytes)
{
    return quotedAs(bytes, true);
}

std::string jsonText(const std::string &bytes)
{
    std::string out = "\"";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        const size_t len = utf8Length(p + i, n - i);
        if (len == 0 || c < 0x20) {
            // A control character, or a byte outside valid UTF-8 (as the code point of its value).
            const char *pShort = c == '\n'   ? "\\n"
                                 : c == '\t' ? "\\t"
                                 : c == '\r' ? "\\r"
                                 : c == '\b' ? "\\b"
                                 : c == '\f' ? "\\f"
                                             : nullptr;
            char aEsc[8];
            snprintf(aEsc, sizeof aEsc, "\\u%04X", c);
            out += pShort ? pShort : aEsc;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out.append(bytes, i, len);
        i += len;
    }
    return out + "\"";
}

// The pending nibble, token flags and offset live in members, so a pair or a "0x" may be split
// between two calls. An error is final: later calls return false at once, while bytes decoded
// before it stay in out.
bool HexReader::feed(const char *pText, size_t len, std::vector<uint8_t> &out)
{
    if (!error_.empty())
        return false;
    for (size_t i = 0; i < len; ++i, ++pos_) {
        const char c = pText[i];
        const int v = vy::hexValue(c);
        if (v >= 0) {
            if (hi_ < 0) {
                hi_ = v;
                // Remembers that this zero could open a "0x". In "120x34" the zero is not at a
                // token's start, so the x is refused.
                zeroFirst_ = tokenStart_ && c == '0';
            } else {
                out.push_back(static_cast<uint8_t>(hi_ << 4 | v));
                hi_ = -1;
            }
            tokenStart_ = false;
            continue;
        }
        if ((c == 'x' || c == 'X') && hi_ == 0 && zeroFirst_) {
            // The zero belonged to the prefix and is dropped. tokenStart_ stays false, so a second
            // prefix as in "0x0x12" is an error.
            hi_ = -1; // "0x" prefix
            zeroFirst_ = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ',' || c == '-') {
            // Separators may stand only between whole bytes: "1 2" fails at offset 1 and is not
            // read as 0x12.
            if (hi_ >= 0) {
                appendf(error_, "odd number of hex digits before offset %llu", pos_);
                return false;
            }
            tokenStart_ = true;
            continue;
        }
        appendf(error_, "not hexadecimal text at offset %llu (byte 0x%02llx)", pos_,
                static_cast<unsigned char>(c));
        return false;
    }
    return true;
}

bool HexReader::finish()
{
    if (error_.empty() && hi_ >= 0)
        appendf(error_, "odd number of hex digits at the end (offset %llu)", pos_);
    return error_.empty();
}

void describePacket(const uint8_t *p, uint32_t len, uint64_t offset, DecodeCounts &counts,
                    std::string &out)
{
    ++counts.packets;
    counts.packetBytes += len;
    // This line is printed before the length is checked, so the sequence byte is read only if
    // present and shown as 0 otherwise.
    appendf(out, "@%llu packet len=%llu seq=%llu", offset, len, len > kOffSeq ? p[kOffSeq] : 0);
    if (len < kMinLen) {
        ++counts.badPackets;
        out += " malformed: shorter than the fixed part\n";
        return;
    }
    const uint32_t stored = load32le(p + kOffCrc);
    const uint32_t computed = crc32(p + kHeadLen, len - kHeadLen);
    // A wrong CRC does not end the description; the fields are still printed as far as the lengths
    // allow.
    bool bad = stored != computed;
    if (bad)
        appendf(out, " crc=bad(stored 0x%08llx, computed 0x%08llx)", stored, computed);
    else
        out += " crc=good";
    const uint32_t keyLen = p[kHeadLen];
    // Passing this test also guarantees that len - valueOff below cannot wrap.
    if (keyLen == 0 || keyLen + kMinLen > len) {
        ++counts.badPackets;
        appendf(out, " malformed: key length %llu\n", keyLen);
        return;
    }
    out += " key=" + quoted(textField(p + kHeadLen + 1, keyLen));
    const uint32_t valueOff = kMinLen + keyLen;
    uint32_t valueLen = load16le(p + kHeadLen + 1 + keyLen);
    if (valueOff + valueLen != len) {
        bad = true;
        appendf(out, " malformed: value length %llu, packet has room for %llu", valueLen,
                len - valueOff);
        // Only a length that is too large is reduced, to keep reads inside the packet. With room
        // for 10 bytes, a stated 12 reads 10 and a stated 4 reads 4.
        if (valueLen > len - valueOff)
            valueLen = len - valueOff;
    }
    // Counted here once, even if both the CRC and the value length are wrong.
    if (bad)
        ++counts.badPackets;
    out += '\n';
    if (valueLen == 0)
        return;
    out += "  value " + quoted(textField(p + valueOff, valueLen)) + "\n";
    std::vector<std::string> items;
    if (!splitItems(p + valueOff, valueLen, items))
        return;
    for (size_t i = 0; i < items.size(); ++i) {
        appendf(out, "  item[%llu] ", i);
        out += quoted(items[i]) + "\n";
    }
}

void StreamDecoder::describeCut(const uint8_t *p, uint32_t cut, uint32_t len, uint64_t offset,
                                std::string &out)
{
    ++counts_.packets;
    ++counts_.badPackets;
    counts_.packetBytes += cut;
    appendf(out, "@%llu packet len=%llu seq=%llu", offset, len, p[kOffSeq]);
    appendf(out, " cut: %llu bytes, then a sync word\n", cut);
}

StreamDecoder::StreamDecoder()
{
    // If the ring cannot be created, ring_ stays null: ok() is then false, and feed() and finish()
    // do nothing.
    RingBufferAttr stAttr;
    memset(&stAttr, 0, sizeof stAttr);
    stAttr.bufSize = kRingSize;
    snprintf(stAttr.aName, sizeof stAttr.aName, "vyctlDecode");
    if (VerIdAzav_RingBuffer_create(&ring_, &stAttr) != 0)
        ring_ = nullptr;
}

StreamDecoder::~StreamDecoder()
{
    if (ring_)
        VerIdAzav_RingBuffer_destroy(&ring_);
}

// Stream offset of the ring's read position: with 100 bytes written and 30 unread it is 70. Needs
// a valid ring_.
uint64_t StreamDecoder::consumed() const
{
    return written_ - VerIdAzav_RingBuffer_readAvailable(ring_);
}

void StreamDecoder::reportSkip(uint64_t upTo, std::string &out)
{
    if (upTo <= skipStart_)
        return;
    counts_.skippedBytes += upTo - skipStart_;
    appendf(out, "@%llu skipped %llu bytes\n", skipStart_, upTo - skipStart_);
    skipStart_ = upTo;
}

void StreamDecoder::extract(std::string &out)
{
    for (;;) {
        const uint64_t before = consumed();
        RawPacket stRaw;
        VerIdAzav_Packet_init(&stRaw);
        const int32_t rc = VerIdAzav_RingBuffer_readOnePacketAndFree(ring_, &stRaw);
        const uint64_t after = consumed();
        if (rc == 0 && stRaw.pPackData) {
            const uint64_t start = after - stRaw.packLen;
            reportSkip(start, out);
            const uint32_t cut = cutLength(stRaw.pPackData, stRaw.packLen);
            if (cut > 0) {
                // A packet cut short: its bytes up to the next sync word; what follows is read
                // again from there.
                describeCut(stRaw.pPackData, cut, stRaw.packLen, start, out);
                VerIdAzav_RingBuffer_writeBackward(ring_, stRaw.pPackData + cut,
                                                   stRaw.packLen - cut);
                skipStart_ = start + cut;
            } else {
                describePacket(stRaw.pPackData, stRaw.packLen, start, counts_, out);
                skipStart_ = after;
            }
            VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&stRaw));
            continue;
        }
        VerIdAzav_Packet_free(reinterpret_cast<Packet *>(&stRaw));
        if (after == before)
            return; // waiting for more bytes
    }
}

// Alternates writing what fits with extracting, which frees room, so a piece may be larger than
// the ring.
void StreamDecoder::feed(const uint8_t *pData, size_t len, std::string &out)
{
    if (!ring_)
        return;
    while (len > 0) {
        uint32_t room = VerIdAzav_RingBuffer_writeAvailable(ring_);
        if (room == 0) {
            // Cannot happen with a ring of two packets' size; drop a byte to go on regardless.
            VerIdAzav_RingBuffer_addReadPos(ring_, 1);
            continue;
        }
        const uint32_t n = len < room ? static_cast<uint32_t>(len) : room;
        const int32_t stored = VerIdAzav_RingBuffer_write(ring_, pData, n);
        if (stored <= 0)
            return;
        // Must be updated before extract(), whose offsets are computed from written_.
        written_ += static_cast<uint32_t>(stored);
        pData += stored;
        len -= static_cast<uint32_t>(stored);
        extract(out);
    }
}

void StreamDecoder::finish(std::string &out)
{
    if (!ring_)
        return;
    // A false sync word whose length runs past the end hides what follows it: step over its
    // first byte and search again, until nothing is left.
    while (VerIdAzav_RingBuffer_readAvailable(ring_) >= kSyncLen) {
        extract(out);
        // extract() may have used up the ring, so the amount is read again before stepping.
        if (VerIdAzav_RingBuffer_readAvailable(ring_) >= kSyncLen)
            VerIdAzav_RingBuffer_addReadPos(ring_, 1);
    }
    // Covers the bytes stepped over above as well as a tail shorter than a sync word.
    reportSkip(written_, out);
}

} // namespace vyctl
