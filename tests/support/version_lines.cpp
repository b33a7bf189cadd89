#include "support/version_lines.hpp"

#include <pwd.h>
#include <unistd.h>

#include <regex>

#include "support/capture.hpp"

namespace vy::test
{

std::string normalizeVersion(const std::string &text)
{
    std::string s = normalize(text);
    s = std::regex_replace(s, std::regex("(Owner:[^\n]*, @)[0-9]+\n"), "$1N\n");
    s = std::regex_replace(s,
                           std::regex("(VerIdAzav: Compile date: )[A-Z][a-z][a-z] [ 1-3][0-9] "
                                      "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2},"),
                           "$1DATE TIME,");
    return std::regex_replace(s, std::regex("CLOCK_MONOTONIC: [0-9]+, [0-9]+"),
                              "CLOCK_MONOTONIC: S, NS");
}

std::string loadVersionLines(const std::string &procName)
{
    return contentLine("35", "Owner:VerIdAzav, Proc:" + procName + ", @N\n") +
           contentLine("33", "VerIdAzav: Compile date: DATE TIME, SVN:" VY_BUILD_COMMIT_TEXT
                             ", Process: " +
                                 procName + "\n");
}

std::string loadVersionDebugLines(const std::string &procName)
{
    const ModuleLines kVersion("vycomm_version.cpp");
    const std::string fn = "VerIdAzav_Version_printDateCompiled";
    struct passwd *pw = getpwuid(getuid());
    std::string login = pw ? pw->pw_name : "";
    std::string dir = access("/var/", W_OK) == 0 ? "/var/" : "/var/tmp/";
    if (login != "root")
        dir += login + "/";
    return dbgLine("vycomm_system.cpp", "VerIdAzav_System_getCurrentProcessName",
                   "aBuf: " + procName + "\n\n") +
           dbgLine("vycomm_time.cpp", "VerIdAzav_Time_getMsSinceBoot", "CLOCK_MONOTONIC: S, NS\n") +
           loadVersionLines(procName) + kVersion.dbg(fn, "<2> pLogin: " + login + "\n") +
           kVersion.dbg(fn, "aFilePath: " + dir + "VyVersion_" + procName + "\n");
}

} // namespace vy::test
