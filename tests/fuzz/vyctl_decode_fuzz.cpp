// vyctl decode over arbitrary bytes: the stream fed in pieces whose sizes the input chooses, and
// the same bytes read as hexadecimal text. Nothing may crash, leak or read out of bounds.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <veridazav.h>

// The decode logic itself, so that the target needs only the library to link.
#include "../../tools/vyctl/vyctl_decode.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size)
{
    VerIdAzav_Debug_setLevel(0);
    if (size == 0)
        return 0;
    // The first byte sets the piece size, so that packets are split across feeds.
    const size_t piece = 1 + pData[0] % 64;
    ++pData;
    --size;
    std::string out;
    {
        vyctl::StreamDecoder decoder;
        for (size_t pos = 0; pos < size; pos += piece)
            decoder.feed(pData + pos, piece < size - pos ? piece : size - pos, out);
        decoder.finish(out);
    }
    vyctl::HexReader hex;
    std::vector<uint8_t> bytes;
    if (hex.feed(reinterpret_cast<const char *>(pData), size, bytes) && hex.finish()) {
        vyctl::StreamDecoder decoder;
        decoder.feed(bytes.data(), bytes.size(), out);
        decoder.finish(out);
    }
    std::vector<std::string> items;
    vyctl::splitItems(pData, size, items);
    return 0;
}
