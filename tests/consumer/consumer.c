/* A program built against the installed library. It checks that the version macros of the
 * installed headers agree with the version of the package it was found through (VY_PACKAGE_VERSION:
 * the CMake package's or pkg-config's) and with the library it runs with. */
#include <stdio.h>
#include <string.h>

#include <veridazav.h>

#if VERIDAZAV_VERSION_NUMBER !=                                                                    \
    ((VERIDAZAV_VERSION_MAJOR << 16) | (VERIDAZAV_VERSION_MINOR << 8) | VERIDAZAV_VERSION_PATCH)
#error "VERIDAZAV_VERSION_NUMBER does not match its parts"
#endif

#define VY_STR2(x) #x
#define VY_STR(x)  VY_STR2(x)

int main(void)
{
    const char *pHeaders = VY_STR(VERIDAZAV_VERSION_MAJOR) "." VY_STR(
        VERIDAZAV_VERSION_MINOR) "." VY_STR(VERIDAZAV_VERSION_PATCH);
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR | VY_LEVEL_INFO);
    printf("level 0x%x, headers %s, package %s\n", (unsigned)VerIdAzav_Debug_getLevel(), pHeaders,
           VY_PACKAGE_VERSION);
    if (strcmp(pHeaders, VY_PACKAGE_VERSION) != 0 ||
        strcmp(VERIDAZAV_VERSION_STRING, VY_PACKAGE_VERSION) != 0) {
        printf("version macros differ from the package version\n");
        return 1;
    }
    if ((VerIdAzav_Version_get() >> 24) != VERIDAZAV_VERSION_MAJOR) {
        printf("run-time major version %u differs\n", (unsigned)(VerIdAzav_Version_get() >> 24));
        return 1;
    }
    return VerIdAzav_Debug_getLevel() == (VY_LEVEL_ERROR | VY_LEVEL_INFO) ? 0 : 1;
}
