// SPDX-License-Identifier: MIT
// Keyword lines from outside bytes: every value type, with and without end separators.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.hpp"

// Logging is set up once here, before the first input runs, so the per-input function does not
// repeat it.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One byte more than the input, for the NUL; a zero byte inside the data ends the text sooner.
    char *line = static_cast<char *>(malloc(size + 1));
    if (!line)
        return 0;
    int32_t s32 = 0, hex = 0;
    uint8_t u8 = 0;
    char text[8], name[4], tail[1];
    // The last item's type is the first input byte, so it can be a known type or any other value
    // up to 255.
    const uint32_t badType = size ? data[0] : 4;
    LineItem items[] = {{"port=", &s32, VAL_TYPE_S32, 0},
                        {"mask=", &hex, VAL_TYPE_HEX32, 0},
                        {"lvl=", &u8, VAL_TYPE_U8, 0},
                        {"name=", text, VAL_TYPE_STRING, sizeof text},
                        {"", name, VAL_TYPE_STRING, sizeof name},
                        {"x", tail, VAL_TYPE_STRING, sizeof tail},
                        {"t=", &s32, badType, 0}};
    memcpy(line, data, size);
    line[size] = '\0';
    VerIdAzav_File_Line_parse(line, items, 7);
    LineSepItem sepItems[] = {{"name=", text, VAL_TYPE_STRING, sizeof text, ";"},
                              {"id=", name, VAL_TYPE_STRING, sizeof name, ""},
                              {"=", tail, VAL_TYPE_STRING, sizeof tail, ";;"},
                              {"port=", &s32, VAL_TYPE_S32, 0, nullptr}};
    // The line is filled again, so this parse starts from the input's bytes whatever the first one
    // left there.
    memcpy(line, data, size);
    line[size] = '\0';
    VerIdAzav_File_Line_parseWithSep(line, sepItems, 4);
    free(line);
    return 0;
}
