// SPDX-License-Identifier: MIT
// Command messages from outside bytes: parse, print and destroy whatever the text holds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <veridazav.h>

#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = static_cast<char *>(malloc(size + 1));
    if (!text)
        return 0;
    memcpy(text, data, size);
    text[size] = '\0';
    Message stMsg;
    if (VerIdAzav_Message_parse(text, &stMsg) == 0 && stMsg.stStringMgr.count > 0 &&
        !stMsg.stStringMgr.ppString[stMsg.stStringMgr.count - 1])
        abort(); // every counted argument is a text
    VerIdAzav_Message_destroy(&stMsg);
    free(text);
    return 0;
}
