// SPDX-License-Identifier: MIT
// The IPv4 and MAC text readers of the Net family on arbitrary texts: what a validation accepts
// (and, for IPv4, the system's reader reads) converts, a refused text leaves the value as
// documented, and every converted value formats to a text that reads back to the same value.
// Interface names go through the index table.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <veridazav.h>

#define NET_FUZZ_CHECK(cond)                                                                       \
    do {                                                                                           \
        if (!(cond))                                                                               \
            abort();                                                                               \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64)
        return 0;
    static bool bQuiet = [] {
        g_VyCommDebugLevel = 0;
        g_bVyCommDebugOn = 0;
        return true;
    }();
    (void)bQuiet;
    char aText[65];
    memcpy(aText, data, size);
    aText[size] = '\0'; // the text ends at its first NUL, as a C caller's would

    // IPv4: it converts exactly when the validation accepts it and the system's reader reads it
    // ("1.2.3.4abc" passes the validation but is no address); the dotted text of the value reads
    // back to it.
    uint32_t value = 1;
    int32_t bValid = VerIdAzav_Net_isValidIp(aText);
    int32_t rc = VerIdAzav_Net_ipStr2Value(aText, &value);
    in_addr stAddr;
    const bool bReadable = inet_aton(aText, &stAddr) != 0;
    NET_FUZZ_CHECK((bValid == VY_TRUE && bReadable) == (rc == 0));
    if (rc != 0) {
        NET_FUZZ_CHECK(value == 0);
    } else {
        char aFull[16];
        NET_FUZZ_CHECK(VerIdAzav_Net_ipValue2Str(value, aFull, sizeof aFull) == 0);
        uint32_t again = 0;
        NET_FUZZ_CHECK(VerIdAzav_Net_ipStr2Value(aFull, &again) == 0 && again == value);
        // A short output holds the text's first size - 1 characters and nothing beyond size.
        int32_t cut = 1 + static_cast<int32_t>(size % 16);
        char aCut[20];
        memset(aCut, 'x', sizeof aCut);
        NET_FUZZ_CHECK(VerIdAzav_Net_ipValue2Str(value, aCut, cut) == 0);
        size_t want = strlen(aFull) < static_cast<size_t>(cut - 1) ? strlen(aFull)
                                                                   : static_cast<size_t>(cut - 1);
        NET_FUZZ_CHECK(strlen(aCut) == want && strncmp(aCut, aFull, want) == 0);
        NET_FUZZ_CHECK(aCut[cut] == 'x');
    }

    // MAC: a valid text converts to a unicast, non-zero address; converted bytes format to 17
    // lower-case characters that read back to the same bytes.
    uint8_t aMac[6] = {1, 2, 3, 4, 5, 6};
    bValid = VerIdAzav_Net_isValidMac(aText);
    rc = VerIdAzav_Net_macStr2Value(aText, aMac);
    if (bValid == VY_TRUE)
        NET_FUZZ_CHECK(rc == 0 && (aMac[0] & 1) == 0 &&
                       (aMac[0] | aMac[1] | aMac[2] | aMac[3] | aMac[4] | aMac[5]) != 0);
    if (rc == 0) {
        char aMacText[18];
        NET_FUZZ_CHECK(VerIdAzav_Net_macValue2Str(aMac, aMacText) == 0 && strlen(aMacText) == 17);
        uint8_t aAgain[6];
        NET_FUZZ_CHECK(VerIdAzav_Net_macStr2Value(aMacText, aAgain) == 0 &&
                       memcmp(aAgain, aMac, 6) == 0);
        bool bUnicast =
            (aMac[0] & 1) == 0 && (aMac[0] | aMac[1] | aMac[2] | aMac[3] | aMac[4] | aMac[5]) != 0;
        NET_FUZZ_CHECK((VerIdAzav_Net_isValidMac(aMacText) == VY_TRUE) == bUnicast);
    }

    // Outside the "bridge" names (8 plus any number), the table's indices or -1.
    int32_t index = VerIdAzav_Net_getEthNameIndex(aText);
    if (strncmp(aText, "bridge", 6) != 0)
        NET_FUZZ_CHECK(index >= -1 && index <= 5);
    return 0;
}
