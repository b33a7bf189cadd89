/* SPDX-License-Identifier: MIT */
/* The README's example, kept compiling and running. */
#include <stdio.h>
#include <veridazav.h>

int main(void)
{
    Packet stPacket = {0};
    KeyValue stKeyValue = {0};
    uint32_t seq = 0;
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR | VY_LEVEL_WARN); /* errors and warnings only */
    if (VerIdAzav_Packet_makeWithKeyValue("echo", "0005hello", 7, &stPacket) != 0)
        return 1;
    if (VerIdAzav_Packet_parse(&stPacket, &stKeyValue, &seq) >= 0)
        printf("%u bytes: key %s, value %s, seq %u\n", (unsigned)stPacket.packLen, stKeyValue.pKey,
               stKeyValue.pValue, (unsigned)seq);
    VerIdAzav_Packet_freeKeyValue(&stKeyValue);
    VerIdAzav_Packet_free(&stPacket);
    return 0;
}
