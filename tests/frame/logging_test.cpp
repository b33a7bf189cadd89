// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include "internal/log.hpp"
#include "support/child.hpp"
#include "support/version_lines.hpp"

namespace logging_test
{

// The macros name the source file they are used in, so lines from logAll carry this file's name
// and not that of a library module.
const ModuleLines kSelfLog("logging_test.cpp");
const ModuleLines kSystemLog("vycomm_system.cpp");
const ModuleLines kThreadLog("vycomm_thread.cpp");

// Its name is part of the expected lines. The messages contain different words, so a search can
// tell the classes apart, and their odd endings such as "\r\n" and "\n " must come through
// unchanged.
void logAll()
{
    VY_LOG_DBG("debug %d\n", 1);
    VY_LOG_INFO("info %s\n", "x");
    VY_LOG_WARN("warn\r\n");
    VY_LOG_ERR("error\n ");
    VY_LOG_CONTENT("content\n");
}

TEST(StartUp, DefaultsAfterLoad)
{
    // The test process itself has no hook; the environment is the runner's.
    EXPECT_EQ(g_VyCommDebugLevel, VerIdAzav_Debug_getLevel());
    auto r = runProgram(hostPath("host_startup"), {}, {{"VYCOMM_DEBUG_ON", kUnset}});
    EXPECT_EQ(r.status, 0);
    // The version record's two lines at the default level, then the host's own line.
    EXPECT_EQ(normalizeVersion(r.out),
              loadVersionLines("host_startup") + "level=0xffffffff debugon=0\n");
    EXPECT_EQ(r.err, "");
}

TEST(Logging, LineFormatAndStreams)
{
    LogLevelGuard guard(0xFFFFFFFFu, 1);
    auto c = capture(logAll);
    EXPECT_EQ(normalize(c.out),
              kSelfLog.dbg("logAll", "debug 1\n") + kSelfLog.info("logAll", "info x\n") +
                  kSelfLog.warn("logAll", "warn\r\n") + contentLine("34", "content\n"));
    EXPECT_EQ(normalize(c.err), kSelfLog.err("logAll", "error\n "));
}

struct LevelCase {
    unsigned level;
    int debugOn;
    bool dbg = false, info = false, warn = false, err = false, content = false; // what prints
};

class LoggingLevels : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(LoggingLevels, OnlyEnabledClassesPrint)
{
    const LevelCase &lc = GetParam();
    LogLevelGuard guard(lc.level, lc.debugOn);
    auto c = capture(logAll);
    EXPECT_EQ(c.out.find("debug 1") != std::string::npos, lc.dbg);
    EXPECT_EQ(c.out.find("info x") != std::string::npos, lc.info);
    EXPECT_EQ(c.out.find("warn") != std::string::npos, lc.warn);
    EXPECT_EQ(c.err.find("error") != std::string::npos, lc.err);
    EXPECT_EQ(c.out.find("content") != std::string::npos, lc.content);
    // Errors belong on stderr, so stdout must lack them even in the cases that enable them.
    EXPECT_EQ(c.out.find("error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggingLevels,
                         ::testing::Values(LevelCase{.level = 0xFFFFFFFFu,
                                                     .debugOn = 0,
                                                     .info = true,
                                                     .warn = true,
                                                     .err = true,
                                                     .content = true},
                                           LevelCase{.level = 0xFFFFFFFFu,
                                                     .debugOn = 1,
                                                     .dbg = true,
                                                     .info = true,
                                                     .warn = true,
                                                     .err = true,
                                                     .content = true},
                                           LevelCase{.level = 0x1, .debugOn = 0},
                                           LevelCase{.level = 0x1, .debugOn = 5, .dbg = true},
                                           LevelCase{.level = 0x8, .debugOn = 1, .err = true},
                                           LevelCase{
                                               .level = 0x20000, .debugOn = 1, .content = true},
                                           LevelCase{.level = 0x0, .debugOn = 1}),
                         [](const ::testing::TestParamInfo<LevelCase> &info) {
                             char aName[48];
                             snprintf(aName, sizeof aName, "level_0x%x_debugOn_%d",
                                      info.param.level, info.param.debugOn);
                             return std::string(aName);
                         });

TEST(Logging, ControlWordOperations)
{
    LogLevelGuard guard(0, 0);
    VerIdAzav_Debug_setLevel(0x1234);
    EXPECT_EQ(g_VyCommDebugLevel, 0x1234u);
    // Writes the variable directly and reads it through the getter, the reverse of the step
    // before, to show that both use the same word.
    g_VyCommDebugLevel = 0x8;
    EXPECT_EQ(VerIdAzav_Debug_getLevel(), 0x8u);
    // The switch keeps the number it was given: 7 is not reduced to 1.
    VerIdAzav_System_setDebugOn(7);
    EXPECT_EQ(g_bVyCommDebugOn, 7);
    EXPECT_EQ(VerIdAzav_System_isDebugOn(), 7);
}

struct EnvCase {
    const char *value;
    int stored;
};

class StartUpEnv : public ::testing::TestWithParam<EnvCase>
{
};

TEST_P(StartUpEnv, DebugSwitchFromEnvironment)
{
    const EnvCase &ec = GetParam();
    auto r = runProgram(hostPath("host_startup"), {}, {{"VYCOMM_DEBUG_ON", ec.value}});
    EXPECT_EQ(r.status, 0);
    std::string expected =
        kSystemLog.info("VyComm_System_constructor_comm",
                        "g_bVyCommDebugOn: " + std::to_string(ec.stored) + ".\n") +
        (ec.stored ? loadVersionDebugLines("host_startup") : loadVersionLines("host_startup")) +
        "level=0xffffffff debugon=" + std::to_string(ec.stored) + "\n";
    EXPECT_EQ(normalizeVersion(r.out), expected);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Values, StartUpEnv,
                         ::testing::Values(EnvCase{"1", 1}, EnvCase{"7", 7}, EnvCase{"abc", 0},
                                           EnvCase{"", 0}, EnvCase{"  -3x", -3},
                                           // Past 32 bits: the low 32 bits on every target.
                                           EnvCase{"4294967297", 1}),
                         nameByField(&EnvCase::value));

TEST(StartUp, HostHookInstallsLevel)
{
    auto r = runProgram(hostPath("host_hook"), {}, {{"VYCOMM_DEBUG_ON", "1"}});
    EXPECT_EQ(r.status, 0);
    // The hook's 0x8 is installed before the environment line and the version print, which are
    // therefore suppressed.
    EXPECT_EQ(r.out, "level=0x00000008\n");
    // 0x8 is the error bit, so this line still gets through.
    EXPECT_EQ(normalize(r.err), kThreadLog.err("VerIdAzav_Thread_createDetached",
                                               "pthread_create() Failed, Owner: NULL!\n"));
}

TEST(StartUp, SecondConstructorDoesNothing)
{
    auto r = runProgram(hostPath("host_startup"), {"again"}, {{"VYCOMM_DEBUG_ON", "1"}});
    EXPECT_EQ(r.status, 0);
    // One version print, at load.
    EXPECT_EQ(normalizeVersion(r.out),
              kSystemLog.info("VyComm_System_constructor_comm", "g_bVyCommDebugOn: 1.\n") +
                  loadVersionDebugLines("host_startup") + "level=0xffffffff debugon=1\nafter\n");
}

} // namespace logging_test
