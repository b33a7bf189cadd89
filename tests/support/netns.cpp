// SPDX-License-Identifier: MIT
#include "support/netns.hpp"

#include "support/emulation.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vy::test
{

namespace
{

// Inode of a namespace file, 0 when it cannot be read.
ino_t nsInode(const char *pPath)
{
    // stat follows the /proc link to the namespace itself, so two equal inodes mean the same
    // namespace.
    struct stat st;
    return stat(pPath, &st) == 0 ? st.st_ino : 0;
}

// The namespace the test program started in, read before any test unshares.
ino_t hostNsInode()
{
    static const ino_t ino = nsInode("/proc/self/ns/net");
    return ino;
}
// Forces the read during static initialisation. Forked children inherit the value and can compare
// against it after they have changed namespace.
const ino_t g_hostNsAtLoad = hostNsInode();

const char *ipProgram()
{
    static const char *const kPaths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    for (const char *p : kPaths)
        if (access(p, X_OK) == 0)
            return p;
    return nullptr;
}

// Loopback up, so local traffic works as on a host.
bool loopbackUp()
{
    // The socket only serves as a handle for the ioctls; it belongs to the namespace the calling
    // thread is in now.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "lo");
    // The current flags are read first so that IFF_UP is added to them and not put in their place.
    // If the read fails, nothing is written back.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

bool enterNewNetns()
{
    // A new network namespace starts with its loopback down. If only loopbackUp fails, the caller
    // has already left its old namespace.
    return unshare(CLONE_NEWNET) == 0 && loopbackUp();
}

// Returns "" when namespaces work, else the reason. The cheap checks come first; the real attempt
// is made in a child, so the test process never leaves its own namespace. The child's exit codes
// 2, 3 and 4 name the step that failed.
std::string probe()
{
    if (geteuid() != 0)
        return "needs root for network namespaces";
    const char *pEmu = emulatorName();
    if (pEmu)
        return std::string("under emulation (") + pEmu + "): no network namespaces";
    if (!ipProgram())
        return "the ip program (iproute2) is not installed";
    ChildResult r = runInChild(
        [] {
            if (unshare(CLONE_NEWNET) != 0)
                return 2;
            if (!loopbackUp())
                return 3;
            // ip() agrees to run here because the unshare above has moved this child out of the
            // starting namespace. The veth pair disappears with the child's namespace.
            if (ip({"link", "add", "name", "vyprobe0", "type", "veth", "peer", "name",
                    "vyprobe1"}) != 0)
                return 4;
            return 0;
        },
        20000);
    switch (r.status) {
    case 0:
        return "";
    case 2:
        return "cannot create a network namespace (unshare(CLONE_NEWNET) failed)";
    case 3:
        return "interface ioctls do not work in a new network namespace";
    case 4:
        return "cannot create a veth pair in a network namespace";
    // For example 137 when the child was killed at the timeout, or -1 when it could not be
    // started.
    default:
        return "network namespace probe failed (status " + std::to_string(r.status) + ")";
    }
}

} // namespace

const std::string &netnsUnavailable()
{
    // The static makes the probe run once per process; later calls return the stored answer.
    static const std::string why = probe();
    return why;
}

bool inPrivateNetns()
{
    // unshare and setns move only the calling thread, so thread-self is read, not self. An
    // unreadable inode counts as not private, which makes ip() refuse to run.
    ino_t now = nsInode("/proc/thread-self/ns/net");
    return now != 0 && g_hostNsAtLoad != 0 && now != g_hostNsAtLoad;
}

ChildResult runInNetns(const std::function<void()> &body, int timeoutMs)
{
    return runInChild(
        [&] {
            // body must not run in the old namespace, so a failed entry ends the child with 90,
            // apart from the 1 of a failed check.
            if (!enterNewNetns()) {
                printf("cannot enter a new network namespace\n");
                return 90;
            }
            body();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        timeoutMs);
}

// Returns -1 when nothing was run, 126 when nsFd could not be entered, 125 when the child is still
// in the starting namespace, 127 when exec failed, and otherwise the program's own status.
int ip(const std::vector<std::string> &args, std::string *pOut, int nsFd)
{
    const char *pIp = ipProgram();
    // Kernel network state is changed only in namespaces the tests created.
    if (!pIp || (nsFd < 0 && !inPrivateNetns()))
        return -1;
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0)
        return -1;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // Done in the child, so the caller's thread stays in its namespace.
        if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) != 0)
            _exit(126);
        // The check in the parent is passed over when nsFd is given; this one also catches an nsFd
        // that refers to the starting namespace.
        if (!inPrivateNetns())
            _exit(125);
        dup2(pipeFd[1], 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("ip"));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(pIp, argv.data());
        _exit(127);
    }
    close(pipeFd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reads to end of file before waitpid, since a child with more output than the pipe holds
    // would otherwise never exit. The pid test skips the loop after a failed fork.
    while (pid > 0 && (n = read(pipeFd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (pOut)
        *pOut = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

PeerNs::~PeerNs()
{
    // The veth pair goes with the peer namespace.
    if (nsFd_ >= 0)
        close(nsFd_);
}

// Builds the peer namespace, returns home, then creates the veth pair from there with its far end
// placed in the peer. Works once per object: after nsFd_ is set another call returns false, even
// if a later step had failed.
bool PeerNs::create(const std::string &localCidr, const std::string &peerCidr, const char *pLocalIf,
                    const char *pPeerIf)
{
    if (nsFd_ >= 0 || !inPrivateNetns())
        return false;
    localIf_ = pLocalIf;
    peerIf_ = pPeerIf;
    int homeFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (homeFd < 0)
        return false;
    bool ok = enterNewNetns();
    // The open descriptor keeps the namespace alive although no process stays in it.
    if (ok)
        nsFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // Runs before ok is checked, because the thread may have moved even when enterNewNetns reports
    // failure.
    if (setns(homeFd, CLONE_NEWNET) != 0) {
        // Never go on in the wrong namespace.
        fprintf(stderr, "cannot return to the test namespace\n");
        _exit(91);
    }
    close(homeFd);
    if (!ok || nsFd_ < 0)
        return false;
    // nsFd_ is close-on-exec and so not open in the ip program, which reaches it through this
    // process instead, for example as "/proc/1200/fd/7".
    std::string nsPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(nsFd_);
    // test::ip acts in the caller's namespace; plain ip below is the member function, which acts
    // in the peer.
    ok = test::ip({"link", "add", "name", localIf_, "type", "veth", "peer", "name", peerIf_,
                   "netns", nsPath}) == 0;
    ok = ok && test::ip({"link", "set", localIf_, "up"}) == 0;
    ok = ok && ip({"link", "set", peerIf_, "up"}) == 0;
    if (ok && !localCidr.empty())
        ok = test::ip({"addr", "add", localCidr, "dev", localIf_}) == 0;
    if (ok && !peerCidr.empty())
        ok = ip({"addr", "add", peerCidr, "dev", peerIf_}) == 0;
    return ok;
}

int PeerNs::ip(const std::vector<std::string> &args, std::string *pOut) const
{
    return nsFd_ < 0 ? -1 : test::ip(args, pOut, nsFd_);
}

// Moves the calling thread itself, so fn can use the caller's variables. fn has to return
// normally, as the way home is the code after it.
void PeerNs::run(const std::function<void()> &fn) const
{
    int homeFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (homeFd < 0 || nsFd_ < 0 || setns(nsFd_, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot enter the peer namespace";
        if (homeFd >= 0)
            close(homeFd);
        return;
    }
    fn();
    if (setns(homeFd, CLONE_NEWNET) != 0) {
        fprintf(stderr, "cannot return to the test namespace\n");
        _exit(91);
    }
    close(homeFd);
}

// A socket stays in the namespace it was created in, so the descriptor keeps receiving the peer's
// traffic after run() has gone home. The caller owns it; -1 when the peer could not be entered.
int PeerNs::capture(int type, uint16_t ethProto) const
{
    int fd = -1;
    run([&] {
        fd = socket(AF_PACKET, type | SOCK_CLOEXEC, htons(ethProto));
        sockaddr_ll sll;
        memset(&sll, 0, sizeof sll);
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ethProto);
        // Interface indexes belong to a namespace, so the lookup has to happen inside run().
        sll.sll_ifindex = static_cast<int>(if_nametoindex(peerIf()));
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll), 0);
    });
    return fd;
}

// Cuts out the outermost objects with their nested ones intact: [{"a":{"b":1}},{"c":2}] gives
// {"a":{"b":1}} and {"c":2}.
std::vector<std::string> jsonObjects(const std::string &array)
{
    std::vector<std::string> objects;
    int depth = 0;
    bool inString = false;
    size_t start = 0;
    for (size_t i = 0; i < array.size(); ++i) {
        char c = array[i];
        // Braces inside strings must not change depth. A backslash skips the next character, so an
        // escaped quote does not end the string.
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            if (depth++ == 0)
                start = i;
        } else if (c == '}') {
            if (--depth == 0)
                objects.push_back(array.substr(start, i - start + 1));
        }
    }
    return objects;
}

// Takes the first textual match of the key at whatever depth, with no space allowed around the
// colon. A missing key and an empty string value both give "".
std::string jsonMember(const std::string &object, const std::string &key)
{
    std::string pattern = "\"" + key + "\":";
    size_t pos = object.find(pattern);
    if (pos == std::string::npos)
        return "";
    pos += pattern.size();
    if (pos < object.size() && object[pos] == '"') {
        size_t end = object.find('"', pos + 1);
        return object.substr(pos + 1, end - pos - 1);
    }
    // Arrays and scalars as written.
    size_t end = pos;
    // Commas inside a nested value do not end it: in {"a":[1,2],"b":3}, "a" gives [1,2], and "b"
    // gives 3 because the closing brace is met at depth 0.
    int depth = 0;
    for (; end < object.size(); ++end) {
        char c = object[end];
        if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}') {
            if (depth == 0)
                break;
            --depth;
        } else if (c == ',' && depth == 0)
            break;
    }
    return object.substr(pos, end - pos);
}

} // namespace vy::test
