// SPDX-License-Identifier: MIT
// Capture of fd 1 and fd 2 around a call, and the exact log-line forms to compare against.
#pragma once

#include <functional>
#include <string>

namespace vy::test
{

struct Captured {
    std::string out; // bytes written to fd 1
    std::string err; // bytes written to fd 2
};

// Runs fn with fd 1 and fd 2 redirected to temporary files; C streams are flushed around it.
Captured capture(const std::function<void()> &fn);

// Replaces the line number of every "module(123) [" prefix with "(N)", so lines compare exactly
// except for the line number.
std::string normalize(const std::string &text);

// Expected prefixed log lines, already normalised ("text" includes its line ending).
std::string errLine(const std::string &module, const std::string &func, const std::string &text);
std::string warnLine(const std::string &module, const std::string &func, const std::string &text);
std::string infoLine(const std::string &module, const std::string &func, const std::string &text);
std::string dbgLine(const std::string &module, const std::string &func, const std::string &text);
// The expected prefixed lines of one module, the one spelling the tests use:
//   const ModuleLines kLog("vycomm_list.cpp");
//   EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_ListMgr_isEmpty", "if
//   (!pstListMgr->bCreated)\n"));
class ModuleLines
{
  public:
    explicit ModuleLines(const char *module) : module_(module) {}
    std::string err(const std::string &func, const std::string &text) const
    {
        return errLine(module_, func, text);
    }
    std::string warn(const std::string &func, const std::string &text) const
    {
        return warnLine(module_, func, text);
    }
    std::string info(const std::string &func, const std::string &text) const
    {
        return infoLine(module_, func, text);
    }
    std::string dbg(const std::string &func, const std::string &text) const
    {
        return dbgLine(module_, func, text);
    }
    const char *name() const { return module_; }

  private:
    const char *module_;
};

// A prefix-less content line in the given colour.
std::string contentLine(const std::string &colour, const std::string &text);

// Sets the level word and debug switch for the lifetime of the object, then restores them.
class LogLevelGuard
{
  public:
    LogLevelGuard(unsigned level, int debugOn);
    ~LogLevelGuard();

  private:
    unsigned level_;
    int debugOn_;
};

} // namespace vy::test
