/* SPDX-License-Identifier: MIT */
/* A host that links only the library (not json-c or iniparser) and calls one JSON and one INI
 * function: the library's needed libraries must resolve them. */
#include <stdio.h>
#include <string.h>

#include <veridazav.h>

static int32_t firstValue(struct json_object *pstRoot, void *pArg)
{
    ValU32Mgr stValues = {0, NULL};
    int32_t res = VerIdAzav_JsonObj_getValuesU32Mix(pstRoot, &stValues);
    if (res == 0 && stValues.count > 0)
        *(uint32_t *)pArg = stValues.pValue[0];
    VerIdAzav_JsonObj_freeValueU32Mgr(&stValues);
    return res;
}

int main(void)
{
    char aText[] = "{\"port\": \"0x1F90\"}";
    uint32_t port = 0;
    dictionary *d;
    const char *pValue;
    if (VerIdAzav_Json_parseBuffer(aText, (int32_t)strlen(aText), firstValue, &port) != 0)
        return 1;
    d = VerIdAzav_Dictionary_new(0);
    if (!d || VerIdAzav_Dictionary_set(d, "net:mode", "dhcp") != 0)
        return 2;
    pValue = VerIdAzav_IniParser_getString(d, "NET:Mode", "none");
    printf("json port %u, ini mode %s\n", (unsigned)port, pValue);
    VerIdAzav_Dictionary_del(d);
    return 0;
}
