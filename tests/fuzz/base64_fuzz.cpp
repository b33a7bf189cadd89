// SPDX-License-Identifier: MIT
// Base64: decoding arbitrary bytes never writes past a destination of exactly the size allowed
// and counts at most that many bytes; encoding the input and decoding it gives the input back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;

    // Decode into a heap block of exactly len / 4 * 3 bytes.
    const size_t room = size / 4 * 3;
    uint8_t *out = static_cast<uint8_t *>(malloc(room ? room : 1));
    const int32_t n =
        VerIdAzav_Base64_decode(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size),
                                out, static_cast<int32_t>(room));
    VY_FUZZ_CHECK(size % 4 ? n == -1 : n >= 0 && static_cast<size_t>(n) <= room);
    free(out);

    // Round trip through a text of exactly the size needed.
    const size_t textSize = (size + 2) / 3 * 4 + 1;
    char *text = static_cast<char *>(malloc(textSize));
    VY_FUZZ_CHECK(VerIdAzav_Base64_encode(data, static_cast<int32_t>(size), text,
                                          static_cast<int32_t>(textSize)) == 0);
    VY_FUZZ_CHECK(strlen(text) == textSize - 1);
    uint8_t *back = static_cast<uint8_t *>(malloc((textSize - 1) / 4 * 3 + 1));
    const int32_t m = VerIdAzav_Base64_decode(text, static_cast<uint32_t>(textSize - 1), back,
                                              static_cast<int32_t>((textSize - 1) / 4 * 3));
    VY_FUZZ_CHECK(m == static_cast<int32_t>(size) && (size == 0 || memcmp(back, data, size) == 0));
    free(back);
    free(text);
    return 0;
}
