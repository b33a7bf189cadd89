// SPDX-License-Identifier: MIT
// vyctl decode over arbitrary bytes. The description does not depend on how the stream is cut
// into reads, every byte is in a packet or reported as skipped, the same bytes written as
// hexadecimal text decode alike, and an item list that splits joins back to its value.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <veridazav.h>

#include "fuzz_input.hpp"

// The decode logic itself, so that the target needs only the library to link.
#include "../../tools/vyctl/vyctl_decode.cpp"

namespace
{

std::string decodeInPieces(const uint8_t *pData, size_t size, size_t piece,
                           vyctl::DecodeCounts *pCounts)
{
    std::string out;
    vyctl::StreamDecoder decoder;
    VY_FUZZ_CHECK(decoder.ok());
    for (size_t pos = 0; pos < size; pos += piece)
        decoder.feed(pData + pos, piece < size - pos ? piece : size - pos, out);
    decoder.finish(out);
    *pCounts = decoder.counts();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the piece size, so that packets are split across feeds.
    const size_t piece = 1 + pData[0] % 64;
    ++pData;
    --size;

    vyctl::DecodeCounts whole, pieces;
    const std::string described = decodeInPieces(pData, size, size ? size : 1, &whole);
    VY_FUZZ_CHECK(decodeInPieces(pData, size, piece, &pieces) == described);
    VY_FUZZ_CHECK(whole.packetBytes + whole.skippedBytes == size);
    VY_FUZZ_CHECK(pieces.packets == whole.packets && pieces.badPackets == whole.badPackets);

    // The same bytes as a hex dump, fed in pieces, come back unchanged.
    std::string text;
    char aHex[8];
    for (size_t i = 0; i < size; ++i) {
        snprintf(aHex, sizeof aHex, i % 3 ? "%02X " : "0x%02x:", pData[i]);
        text += aHex;
    }
    vyctl::HexReader hex;
    std::vector<uint8_t> bytes;
    for (size_t pos = 0; pos < text.size(); pos += piece) {
        const size_t n = piece < text.size() - pos ? piece : text.size() - pos;
        VY_FUZZ_CHECK(hex.feed(text.data() + pos, n, bytes));
    }
    VY_FUZZ_CHECK(hex.finish());
    VY_FUZZ_CHECK(bytes.size() == size && (size == 0 || !memcmp(bytes.data(), pData, size)));

    // The input read as hex text: a parse error or bytes, never a crash.
    vyctl::HexReader raw;
    bytes.clear();
    if (raw.feed(reinterpret_cast<const char *>(pData), size, bytes) && raw.finish()) {
        vyctl::DecodeCounts counts;
        decodeInPieces(bytes.data(), bytes.size(), bytes.size() ? bytes.size() : 1, &counts);
    }

    std::vector<std::string> items;
    if (vyctl::splitItems(pData, size, items)) {
        const size_t textLen = pData[size - 1] == 0 ? size - 1 : size;
        const std::string joined = vyctl::joinItems(items);
        VY_FUZZ_CHECK(joined.size() == textLen);
        // Length digits may be lower case in the input; the join writes upper case.
        for (size_t i = 0; i < textLen; ++i)
            VY_FUZZ_CHECK(joined[i] == static_cast<char>(pData[i]) ||
                          (pData[i] >= 'a' && pData[i] <= 'f' && joined[i] == pData[i] - 32));
    }
    return 0;
}
