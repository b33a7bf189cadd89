// SPDX-License-Identifier: MIT
// vyctl from the shell: encode and decode, calls against the demo service and against vyctl serve
// running a shell script, and the exit statuses.
#include "support/common.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <utility>
#include <vector>

#include <json-c/json.h>

#include "support/child.hpp"
#include "support/emulation.hpp"
#include "support/mount_ns.hpp"
#include "support/tcp_peer.hpp"
#include "support/tempdir.hpp"
#include "vyctl_decode.hpp"
#include "vyctl_ids.hpp"

namespace
{

const std::string kVyctl = VYCTL_PATH;
const std::string kDemoService = VY_DEMO_SERVICE_PATH;
const std::string kDemoClient = VY_DEMO_CLIENT_PATH;

// A shell command line with vyctl at $V.
ChildResult sh(const std::string &script, int timeoutMs = 20000)
{
    // The path travels in the environment, so the script text needs no knowledge of where vyctl
    // lies. The status that comes back is the shell's, which for a pipeline is that of its last
    // command.
    return runProgram("/bin/sh", {"-c", script}, {{"V", kVyctl}}, timeoutMs);
}

// Under an emulator without binfmt support the target's programs cannot be started from here.
bool programsRun()
{
    // A function-local static, so the trial start happens once per test process and each later
    // call reuses its status.
    static const int s_status =
        runProgram("/bin/sh", {"-c", "\"$V\" --help"}, {{"V", kVyctl}}).status;
    return s_status == 0;
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body. In a helper it would leave only the helper and the test would go on.
#define SKIP_UNLESS_PROGRAMS_RUN()                                                                 \
    if (!programsRun())                                                                            \
    GTEST_SKIP() << "vyctl cannot be started here (/bin/sh missing or no emulator for it)"

// Whether something listens on the abstract local name (or on ":PORT" of 127.0.0.1).
bool listening(const std::string &name)
{
    const int fd = name[0] == ':' ? connectTcp(static_cast<uint16_t>(std::stoi(name.substr(1))))
                                  : connectLocal(name);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// A service process owned by the test: started with its output discarded, ended by its pid.
class Service
{
  public:
    // name: the local name it listens on, or ":PORT" for a TCP port of 127.0.0.1. Its standard
    // error goes to errPath where one is given.
    Service(const std::string &path, const std::vector<std::string> &args, const std::string &name,
            const std::string &errPath = "")
    {
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(errPath.empty() ? null
                                 : open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600),
                 2);
            execProgram(path, path, args);
        }
        for (int i = 0; i < 500 && pid_ > 0 && !listening(name); ++i)
            usleep(10000);
    }
    ~Service()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Sends the signal and waits up to waitMs for the end: the wait status, or -1 if it runs on.
    int signalAndWait(int sig, int waitMs)
    {
        kill(pid_, sig);
        int status = 0;
        for (int i = 0; i < waitMs / 10; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            usleep(10000);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
};

// Bytes as printf(1)'s format that writes them: each one as an octal escape.
std::string shellPrintf(const std::string &bytes)
{
    std::string out;
    char aEsc[8];
    for (unsigned char c : bytes) {
        snprintf(aEsc, sizeof aEsc, "\\%03o", c);
        out += aEsc;
    }
    return out;
}

// Feeds the bytes to one decoder in pieces of the given size and gathers the whole description.
// The piece must be above 0, or the loop would never advance.
std::string decodeAll(const std::string &bytes, size_t piece)
{
    VerIdAzav_Debug_setLevel(0); // the ring's lines about skipped bytes are expected here
    vyctl::StreamDecoder decoder;
    std::string out;
    // The last piece may be shorter: 102 bytes in pieces of 7 make 14 full ones and one of 4,
    // which std::min cuts to what is left.
    for (size_t pos = 0; pos < bytes.size(); pos += piece)
        decoder.feed(reinterpret_cast<const uint8_t *>(bytes.data()) + pos,
                     std::min(piece, bytes.size() - pos), out);
    decoder.finish(out);
    return out;
}

// The words go into the script as they are, so the shell splits them and removes their quotes. The
// packet comes back in a std::string because it holds zero bytes.
std::string encode(const std::string &words)
{
    ChildResult r = sh("$V encode " + words);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

} // namespace

TEST(VyctlEncodeDecode, EncodeWritesTheRequestPacketByteForByte)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    // Key 'abc' without a value, sequence 5: the codec's worked example.
    const unsigned char kAbc[] = {0xFE, 0xFD, 0xFC, 0xFB, 0xFB, 0xFC, 0xFD, 0xFE,
                                  0x18, 0x00, 0xE7, 0xFF, 0x05, 0x52, 0x5B, 0xEA,
                                  0x60, 0x04, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00};
    EXPECT_EQ(encode("--seq 5 abc"),
              std::string(reinterpret_cast<const char *>(kAbc), sizeof kAbc));
    EXPECT_EQ(encode("--seq=5 abc"), encode("--seq 5 abc"));
    // Options end at CMD or at "--": what follows is the request's, options or not.
    EXPECT_EQ(encode("-- --seq 5").substr(18, 6), std::string("--seq\0", 6));
    EXPECT_EQ(encode("abc --seq 5").substr(24), std::string("0005--seq00015\0", 15));
    // Arguments travel as "%04X" items, zero-terminated; an empty argument is an empty item.
    const std::string packet = encode("echo ab '' xyz");
    ASSERT_EQ(packet.size(), 20u + 5u + 18u);
    EXPECT_EQ(packet.substr(25), std::string("0002ab00000003xyz\0", 18));
}

TEST(VyctlEncodeDecode, EncodeThenDecodeRoundTrips)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    // The shell's printf turns \t into a real tab, which decode must show as an escape again. The
    // status checked below is decode's, the last in the pipe. The length 42 is 20 fixed bytes, 5
    // for the key and 17 for the value: 4 + 5, 4 + 3 and the final zero.
    ChildResult r = sh("$V encode --seq 200 echo 'a \"b\"' \"$(printf 'x\\ty')\" | $V decode");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "@0 packet len=42 seq=200 crc=good key=\"echo\"\n"
                     "  value \"0005a \\\"b\\\"0003x\\ty\"\n"
                     "  item[0] \"a \\\"b\\\"\"\n"
                     "  item[1] \"x\\ty\"\n");
    EXPECT_EQ(r.err, "");
}

TEST(VyctlEncodeDecode, DecodeReportsGarbageBadCrcAndSplitPackets)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    std::string good = encode("--seq 1 add 40 2");
    std::string bad = encode("--seq 2 echo hi");
    // The last byte is the value's terminating zero, so the one before it is the 'i' of "hi".
    // Flipping its lowest bit makes 0x69 into 0x68, and the item reads "hh". Lengths stay valid,
    // so the packet is still found and described, only with a bad CRC.
    bad[bad.size() - 2] ^= 0x01; // a value byte: the CRC no longer matches
    std::string last = encode("--seq 3 time");
    // The stray FE FD is the beginning of a sync word directly before a real one. The decoder has
    // to drop those two bytes and still recognise the packet that follows.
    const std::string stream = "junk!" + good + bad + "\xFE\xFD" + last + "zz";
    // Offsets count from the start of the stream: 5 bytes of junk, then 36 up to 41, 32 up to 73,
    // 2 stray bytes up to 75, 25 up to 100, and 2 at the end. A run of skipped bytes gives one
    // line, however the stream was cut into pieces.
    const std::string expected =
        "@0 skipped 5 bytes\n"
        "@5 packet len=36 seq=1 crc=good key=\"add\"\n"
        "  value \"00024000012\"\n  item[0] \"40\"\n  item[1] \"2\"\n"
        "@41 packet len=32 seq=2 crc=bad(stored 0x73e19f5c, computed 0x6afaae1d) key=\"echo\"\n"
        "  value \"0002hh\"\n  item[0] \"hh\"\n"
        "@73 skipped 2 bytes\n"
        "@75 packet len=25 seq=3 crc=good key=\"time\"\n"
        "@100 skipped 2 bytes\n";
    // The whole stream at once, in 7-byte pieces and byte by byte give the same description.
    const std::string whole = decodeAll(stream, stream.size());
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(decodeAll(stream, 7), whole);
    EXPECT_EQ(decodeAll(stream, 1), whole);

    // Through the program: a packet split across two reads of a pipe; damage sets status 1.
    TempDir dir;
    // The cut at 60 falls inside the second packet, which covers 41 to 72, so its first 19 bytes
    // arrive before the pause and the rest after it.
    writeFile(dir.file("a"), stream.substr(0, 60));
    writeFile(dir.file("b"), stream.substr(60));
    ChildResult r =
        sh("(cat " + dir.file("a") + "; sleep 0.2; cat " + dir.file("b") + ") | $V decode");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, whole);
}

TEST(VyctlEncodeDecode, DecodeFindsPacketsBehindAFalseSyncWord)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    // A sync word whose length field claims more bytes than the stream holds, then a packet.
    const std::string packet = encode("--seq 4 ping");
    // The length bytes 00 10 mean 0x1000, 4096 bytes, and FF EF is the matching complement 0xEFFF,
    // so this head looks genuine. Only 12 + 25 = 37 bytes exist. The explicit 12 keeps the zero
    // byte from ending the string early.
    const std::string stream =
        std::string("\xFE\xFD\xFC\xFB\xFB\xFC\xFD\xFE\x00\x10\xFF\xEF", 12) + packet;
    const std::string out = decodeAll(stream, stream.size());
    EXPECT_EQ(out, "@0 skipped 12 bytes\n@12 packet len=25 seq=4 crc=good key=\"ping\"\n");
}

TEST(VyctlEncodeDecode, DecodeReportsACutPacketAndTheGoodOneAfterIt)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    // A capture that lost the end of a packet: its length swallows the next packet's start.
    const std::string cut = encode("--seq 1 add 40 2").substr(0, 20);
    const std::string good = encode("--seq 3 time");
    const std::string longer = encode("--seq 4 echo hello world");
    const std::string stream = cut + good + longer.substr(0, 30) + good;
    const std::string expected = "@0 packet len=36 seq=1 cut: 20 bytes, then a sync word\n"
                                 "@20 packet len=25 seq=3 crc=good key=\"time\"\n"
                                 "@45 packet len=44 seq=4 cut: 30 bytes, then a sync word\n"
                                 "@75 packet len=25 seq=3 crc=good key=\"time\"\n";
    const std::string whole = decodeAll(stream, stream.size());
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(decodeAll(stream, 7), whole);
    EXPECT_EQ(decodeAll(stream, 1), whole);
    TempDir dir;
    writeFile(dir.file("capture"), stream);
    ChildResult r = sh("$V decode " + dir.file("capture"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, whole);
}

TEST(VyctlEncodeDecode, DecodeReadsHexadecimalText)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    // Key '1', value 'xy', sequence 7: the codec's second worked example, as a dump would show it.
    ChildResult r =
        sh("echo 'FE FD FC FB FB FC FD FE 19 00 E6 FF 07 75 F7 AC\n0xCA:02:31:00 03 00-78,79 00' "
           "| $V decode --hex");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "@0 packet len=25 seq=7 crc=good key=\"1\"\n  value \"xy\"\n");
    // Offsets in these messages count characters of the text, not decoded bytes: the first 'z' is
    // at 6. In the next input the lone F is at 3, and offset 4 is the newline that echo adds.
    r = sh("echo 'FE FD zz' | $V decode --hex");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vyctl decode: not hexadecimal text at offset 6 (byte 0x7a)\n");
    r = sh("echo 'FE F' | $V decode --hex");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vyctl decode: odd number of hex digits before offset 4\n");
}

TEST(VyctlExitStatus, UsageAndFailuresEachGiveOneLineAndTheirStatus)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    struct Case {
        const char *pArgs;
        int status;
        const char *pErr;
    };
    const Case kCases[] = {
        {"bogus", 64, "vyctl: unknown verb: bogus (see vyctl --help)\n"},
        {"call echo", 64,
         "vyctl call: give --local NAME or --tcp HOST:PORT (see vyctl call --help)\n"},
        {"call --local x --timeout 0 echo", 64,
         "vyctl call: --timeout takes 1 to 3600 seconds: 0\n"},
        // A bad port is reported as one, before any name is looked up.
        {"call --tcp localhost:0 echo", 64,
         "vyctl call: --tcp: bad port '0' in localhost:0 (a port is 1 to 65535)\n"},
        {"call --tcp=no.such.host.invalid:65536 echo", 64,
         "vyctl call: --tcp: bad port '65536' in no.such.host.invalid:65536 (a port is 1 to "
         "65535)\n"},
        {"call --tcp 127.0.0.1:+80 echo", 64,
         "vyctl call: --tcp: bad port '+80' in 127.0.0.1:+80 (a port is 1 to 65535)\n"},
        {"call --tcp 127.0.0.1 echo", 64, "vyctl call: --tcp: not HOST:PORT: 127.0.0.1\n"},
        {"call --tcp :80 echo", 64, "vyctl call: --tcp: not HOST:PORT: :80\n"},
        {"call --local @vyctl-test-nobody-listens echo", 2,
         "vyctl call: cannot connect to local socket @vyctl-test-nobody-listens: Connection "
         "refused\n"},
        {"encode", 64, "vyctl encode: missing CMD (see vyctl encode --help)\n"},
        {"encode --seq 256 x", 64, "vyctl encode: --seq takes 0 to 255\n"},
        {"decode /nonexistent/capture", 2,
         "vyctl decode: cannot open /nonexistent/capture: No such file or directory\n"},
        {"serve --tcp 127.0.0.1:1 -- true", 64,
         "vyctl serve: serves local sockets only: a program runner must not be reachable from "
         "the network\n"},
        {"serve --local x", 64, "vyctl serve: missing -- PROGRAM (see vyctl serve --help)\n"},
        // A program that cannot be started is refused before anything listens.
        {"serve --local x -- /nonexistent/program", 2,
         "vyctl serve: cannot run /nonexistent/program: No such file or directory\n"},
        {"serve --local x -- vyctl-test-no-such-program", 2,
         "vyctl serve: cannot run vyctl-test-no-such-program: not found on PATH\n"},
        {"serve --local x -- /", 2, "vyctl serve: cannot run /: Permission denied\n"},
        // Options as getopt_long reads them: --name=value, a missing value, unknown ones.
        {"call --local=x --timeout=0 echo", 64,
         "vyctl call: --timeout takes 1 to 3600 seconds: 0\n"},
        {"call --local", 64, "vyctl call: --local needs a value (see vyctl call --help)\n"},
        {"call --json=1 --local x echo", 64,
         "vyctl call: --json takes no value (see vyctl call --help)\n"},
        {"call --bytes --local x echo", 64, "vyctl call: --bytes is a form of --json: give both\n"},
        {"decode --hex=yes", 64, "vyctl decode: --hex takes no value (see vyctl decode --help)\n"},
        {"call --jsn --local x echo", 64,
         "vyctl call: unknown option: --jsn (see vyctl call --help)\n"},
        {"call -vq --local x echo", 64, "vyctl call: unknown option: -q (see vyctl call --help)\n"},
        {"call --local x --tcp 127.0.0.1:1 echo", 64,
         "vyctl call: give one of --local and --tcp\n"},
        {"encode --seq=256 x", 64, "vyctl encode: --seq takes 0 to 255\n"},
        {"encode --bogus x", 64,
         "vyctl encode: unknown option: --bogus (see vyctl encode --help)\n"},
        {"decode a b", 64, "vyctl decode: second input: b (see vyctl decode --help)\n"},
        {"versions -x", 64, "vyctl versions: unknown option: -x (see vyctl versions --help)\n"},
        {"serve --timeout", 64, "vyctl serve: --timeout needs a value (see vyctl serve --help)\n"},
        {"serve --jobs=0 --local=x -- true", 64,
         "vyctl serve: --jobs takes 1 to 256 programs: 0\n"},
        {"serve --timeout=0 --local x -- true", 64,
         "vyctl serve: --timeout takes 1 to 3600 seconds: 0\n"},
        {"serve --local= -- true", 64,
         "vyctl serve: local socket name must have 1 to 106 characters: \n"},
    };
    for (const Case &c : kCases) {
        ChildResult r = sh(std::string("$V ") + c.pArgs);
        EXPECT_EQ(r.status, c.status) << c.pArgs;
        EXPECT_EQ(r.err, c.pErr) << c.pArgs;
        EXPECT_EQ(r.out, "") << c.pArgs;
    }
    // Every verb has its help, on standard output with status 0.
    for (const char *pVerb : {"call", "serve", "encode", "decode", "versions"}) {
        ChildResult r = sh(std::string("$V ") + pVerb + " --help");
        EXPECT_EQ(r.status, 0) << pVerb;
        EXPECT_EQ(r.out.rfind(std::string("usage: vyctl ") + pVerb, 0), 0u) << pVerb;
    }
    EXPECT_NE(sh("$V serve --help").out.find("must treat them as untrusted"), std::string::npos);
    // A request that no packet can hold is refused before anything is sent.
    ChildResult r = sh("$V encode x \"$(head -c 70000 /dev/zero | tr '\\0' a)\"");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "vyctl encode: argument too long (70000 bytes, at most 65535)\n");
}

TEST(VyctlVersion, NamesItsOwnAndTheLibrarysVersion)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    // The headers' release, and the loaded library's interface word with its major version.
    char aWord[64];
    snprintf(aWord, sizeof aWord, "0x%08X (major %u)", VerIdAzav_Version_get(),
             VerIdAzav_Version_get() >> 24);
    ASSERT_EQ(VerIdAzav_Version_get() >> 24, static_cast<uint32_t>(VERIDAZAV_VERSION_MAJOR));
    ChildResult r = sh("$V --version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              std::string("vyctl " VERIDAZAV_VERSION_STRING "\n"
                          "libveridazav: headers " VERIDAZAV_VERSION_STRING ", loaded interface ") +
                  aWord + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(sh("$V --help").out.find("\n  --version  "), std::string::npos);
}

TEST(VyctlVersions, ReadsTheRecordsOfADirectory)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    TempDir dir;
    // Two components in one record file. The heading takes its name from the file name after
    // "VyVersion_". In the listing the comma between date and time goes away, while the double
    // blank in "Jan  1" is kept.
    writeFile(dir.file("VyVersion_svcd"), "VerIdAzav:\n\tCompiled Time: Dec 24 2026, 05:00:00\n"
                                          "\tCommit: NULL\nmeter:\n\tCompiled Time: Jan  1 2026, "
                                          "01:02:03\n\tCommit: abc\n");
    ChildResult r = sh("$V versions " + dir.path());
    // Status 3 means the library was built without version records. The message is still checked,
    // then the rest is skipped because there is nothing to list.
    if (r.status == 3) {
        EXPECT_EQ(r.err,
                  "vyctl versions: this build of the library keeps no version records yet\n");
        GTEST_SKIP() << "the library keeps no version records yet";
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "svcd (" + dir.file("VyVersion_svcd") +
                         ")\n  VerIdAzav: compiled Dec 24 2026 05:00:00, commit NULL\n"
                         "  meter: compiled Jan  1 2026 01:02:03, commit abc\n");
}

TEST(VyctlVersions, ListsTheRecordVyctlLeftAtLoad)
{
    SKIP_UNLESS_PROGRAMS_RUN();
#if !__has_include(<veridazav/version.h>)
    GTEST_SKIP() << "the library keeps no version records yet";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (the record goes to /var/ itself)";
    // A fresh /var: the record there is the one vyctl's own start left.
    MountNsResult r = runInMountNamespace({"/var"}, [] {
        // This body runs inside the namespace, so its results reach the test only through the
        // streams it writes and the status it returns.
        ChildResult c = sh("$V versions");
        fputs(c.out.c_str(), stdout);
        fputs(c.err.c_str(), stderr);
        return c.status;
    });
    if (!r.available)
        GTEST_SKIP() << "no private mount namespace: " << r.reason;
    EXPECT_EQ(r.child.status, 0) << r.child.err;
    const std::string head = "vyctl (/var/VyVersion_vyctl)\n  VerIdAzav: compiled ";
    // rfind with position 0 can match only at the very start, so this is a prefix test. The date
    // and commit after the prefix depend on the build and cannot be spelled out here.
    EXPECT_EQ(r.child.out.rfind(head, 0), 0u) << r.child.out;
    EXPECT_NE(r.child.out.find(", commit "), std::string::npos) << r.child.out;
    // Two newlines are one heading and one component, so no other record was present.
    EXPECT_EQ(std::count(r.child.out.begin(), r.child.out.end(), '\n'), 2) << r.child.out;
#endif
}

TEST(VyctlCall, AgainstTheDemoService)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    const std::string name = uniqueLocalName("vyctl-demo");
    Service service(kDemoService, {name}, name);
    ASSERT_TRUE(service.running());
    ChildResult r = sh("$V call --local " + name + " echo hello 'big world'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\nhello\nbig world\n");
    // The name without its leading '@' gets one; another result gives status 1.
    r = sh("$V call --local " + name.substr(1) + " add forty 2");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "1\nadd needs two whole numbers\n");
    r = sh("$V call --json --timeout=3 --local=" + name + " add 40 2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"result\":0,\"items\":[\"42\"],\"seq\":0,\"ms\":", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
}

namespace
{

// The items of call --json's object as json-c reads them; false where the text is no such
// object of valid JSON.
bool jsonItems(const std::string &text, std::vector<std::string> &items)
{
    json_tokener *pTok = json_tokener_new();
    json_object *pRoot = json_tokener_parse_ex(pTok, text.data(), static_cast<int>(text.size()));
    const bool bWhole =
        pRoot && json_tokener_get_error(pTok) == json_tokener_success &&
        text.find_first_not_of("\n", json_tokener_get_parse_end(pTok)) == std::string::npos;
    json_tokener_free(pTok);
    json_object *pItems = nullptr;
    bool bOk = bWhole && json_object_object_get_ex(pRoot, "items", &pItems) &&
               json_object_is_type(pItems, json_type_array);
    items.clear();
    for (size_t k = 0; bOk && k < json_object_array_length(pItems); ++k) {
        json_object *pItem = json_object_array_get_idx(pItems, k);
        bOk = json_object_is_type(pItem, json_type_string);
        if (bOk)
            items.emplace_back(json_object_get_string(pItem),
                               static_cast<size_t>(json_object_get_string_len(pItem)));
    }
    json_object_put(pRoot);
    return bOk;
}

} // namespace

TEST(VyctlCall, JsonWritesUtf8AsItIs)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    const std::string name = uniqueLocalName("vyctl-utf8");
    Service service(kDemoService, {name}, name);
    ASSERT_TRUE(service.running());
    // Text in several scripts, a character past U+FFFF, what JSON escapes, a byte that is no
    // UTF-8 and a truncated sequence.
    const std::vector<std::string> args = {"gr\xC3\xBC\xC3\x9F"
                                           "e",
                                           "\xE6\x9D\xB1\xE4\xBA\xAC",
                                           "\xF0\x9F\x8E\x89",
                                           "a\"b\\c\x01\x1F\x7F",
                                           "x\xFFy",
                                           "z\xE6\x9D"};
    std::vector<std::string> words;
    for (const std::string &arg : args)
        words.push_back(" \"$(printf '" + shellPrintf(arg) + "')\"");
    ChildResult r = sh("$V call --json --local " + name + " echo" +
                       std::accumulate(words.begin(), words.end(), std::string()));
    EXPECT_EQ(r.status, 0) << r.err;
    // Valid UTF-8 is written as it is, only what JSON requires is escaped.
    EXPECT_NE(r.out.find("[\"gr\xC3\xBC\xC3\x9F"
                         "e\",\"\xE6\x9D\xB1\xE4\xBA\xAC\",\"\xF0\x9F\x8E\x89\","
                         "\"a\\\"b\\\\c\\u0001\\u001F\x7F\",\"x\\u00FFy\",\"z\\u00E6\\u009D\"]"),
              std::string::npos)
        << r.out;
    std::vector<std::string> items;
    ASSERT_TRUE(jsonItems(r.out, items)) << r.out;
    ASSERT_EQ(items.size(), args.size());
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(items[k], args[k]) << k;
    // A byte outside valid UTF-8 reads back as the character of its value.
    EXPECT_EQ(items[4], "x\xC3\xBFy");
    EXPECT_EQ(items[5], "z\xC3\xA6\xC2\x9D");
    // --bytes: every byte outside printable ASCII as \u00hh, the form before text.
    r = sh("$V call --json --bytes --local " + name + " echo" + words[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"result\":0,\"items\":[\"gr\\u00c3\\u00bc\\u00c3\\u009fe\"],", 0), 0u)
        << r.out;
}

TEST(VyctlCall, DemoOverTcpWithAHostName)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    const std::string port = std::to_string(freeTcpPort());
    Service service(kDemoService, {":" + port}, ":" + port);
    ASSERT_TRUE(service.running());
    // The name is resolved to its IPv4 address, as the library's client connects by address.
    ChildResult r = sh("$V call --tcp localhost:" + port + " add 40 2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n42\n");
    r = runProgram(kDemoClient, {"localhost:" + port});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("client: 4 of 4 results"), std::string::npos) << r.out;
    // The service takes a port on all addresses only: no host it could not keep to.
    r = runProgram(kDemoService, {"127.0.0.1:" + port});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: vy_demo_service [@name | :PORT]"), std::string::npos) << r.err;
}

namespace
{

// A TCP service on 127.0.0.1 owned by the test: each connection gets the next reply in turn
// (key and value as given, with the request's sequence byte), or is closed unanswered for a
// null key.
struct Reply {
    const char *pKey;
    const char *pValue;
    bool bCloseAtOnce = false; // close right after the reply
};

class LoopbackService
{
  public:
    int port() const { return listener_.port; }

    // Serves one connection; gives up after the wait (milliseconds) or when stop is set.
    void serveOne(const Reply &reply, const std::atomic<bool> &stop, int waitMs = 20000)
    {
        const long long deadline = nowMs() + waitMs;
        int conn = -1;
        while (conn < 0 && !stop && nowMs() < deadline) {
            pollfd pfd = {listener_.fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) == 1)
                conn = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (conn < 0)
            return;
        std::string request;
        char aBuf[512];
        // The request's length is in its head; read until it is all there.
        auto whole = [&request] {
            return request.size() >= 12 &&
                   request.size() >=
                       (static_cast<size_t>(static_cast<unsigned char>(request[8])) |
                        static_cast<size_t>(static_cast<unsigned char>(request[9])) << 8);
        };
        while (!stop && nowMs() < deadline && !whole()) {
            pollfd pfd = {conn, POLLIN, 0};
            if (poll(&pfd, 1, 50) != 1)
                continue;
            ssize_t n = read(conn, aBuf, sizeof aBuf);
            if (n <= 0)
                break;
            request.append(aBuf, static_cast<size_t>(n));
        }
        if (reply.pKey && request.size() > 12) {
            Packet stPacket = {0, nullptr};
            if (VerIdAzav_Packet_makeWithKeyValue(reply.pKey, reply.pValue,
                                                  static_cast<unsigned char>(request[12]),
                                                  &stPacket) == 0)
                (void)!write(conn, stPacket.pPackData, stPacket.packLen);
            VerIdAzav_Packet_free(&stPacket);
            // Keep the connection open until the client has read the reply and gone.
            pollfd pfd = {conn, POLLIN, 0};
            while (!reply.bCloseAtOnce && !stop && nowMs() < deadline && poll(&pfd, 1, 50) == 0) {
            }
        }
        close(conn);
    }

  private:
    TcpListener listener_;
};

} // namespace

TEST(VyctlCallConcurrent, OverTcpEachOutcomeGivesItsStatus)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    struct Case {
        Reply reply;
        int status;
        const char *pOut;
        const char *pErr;
    };
    const Case kCases[] = {
        {{"0", nullptr}, 0, "0\n", ""},
        {{"0", nullptr, true}, 0, "0\n", ""}, // an empty answer, then the connection closed
        {{"7", "0003bad0000"}, 1, "7\nbad\n\n", ""},
        {{"0", "plain text"}, 0, "0\nplain text\n", ""},
        {{nullptr, nullptr},
         2,
         "",
         "vyctl call: the service closed the connection without "
         "answering\n"},
    };
    for (const Case &c : kCases) {
        LoopbackService service;
        ASSERT_GT(service.port(), 0);
        std::atomic<bool> stop{false};
        Workers w([&] { stop = true; });
        w.start([&] { service.serveOne(c.reply, stop); });
        const std::string target = " --tcp 127.0.0.1:" + std::to_string(service.port());
        ChildResult r = sh("$V call --timeout 5" + target + " ask 1");
        EXPECT_EQ(r.status, c.status) << (c.reply.pKey ? c.reply.pKey : "(closed)");
        EXPECT_EQ(r.out, c.pOut);
        EXPECT_EQ(r.err, c.pErr);
    }
    // Nobody listening on the port any more: the connection fails at once.
    int port = 0;
    {
        LoopbackService gone;
        port = gone.port();
    }
    ChildResult r = sh("$V call --tcp localhost:" + std::to_string(port) + " ask");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vyctl call: cannot connect to 127.0.0.1:" + std::to_string(port) +
                         ": Connection refused\n");
}

namespace
{

// The program behind vyctl serve, with the command as its first argument. The "nap" and "flood"
// commands exist for the limits: one outlasts the time allowed, the other writes without end.
const char kScript[] = "#!/bin/sh\n"
                       "cmd=$1; shift\n"
                       "case $cmd in\n"
                       "echo) for a in \"$@\"; do printf '%s\\n' \"$a\"; done ;;\n"
                       "status) echo \"leaving with $1\"; exit \"$1\" ;;\n"
                       "nap) sleep \"$1\"; echo awake ;;\n"
                       "flood) yes line ;;\n"
                       "*) echo \"unknown $cmd\"; exit 9 ;;\n"
                       "esac\n";

struct ScriptService {
    TempDir dir;
    std::string name = uniqueLocalName("vyctl-serve");
    std::string script = dir.file("service.sh");
    std::string errors = dir.file("serve.err"); // vyctl serve's standard error
    // options: more of vyctl serve's, before "--" (-v, --allow-user ...).
    explicit ScriptService(int timeoutSecs, const std::string &program = "", int jobs = 64,
                           const std::vector<std::string> &options = {})
    {
        writeFile(script, kScript);
        chmod(script.c_str(), 0755);
        std::vector<std::string> args = {"serve"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(),
                    {"--local", name, "--timeout", std::to_string(timeoutSecs), "--jobs",
                     std::to_string(jobs), "--", program.empty() ? script : program});
        service = std::make_unique<Service>(kVyctl, args, name, errors);
    }
    std::unique_ptr<Service> service;
    ChildResult call(const std::string &args, int timeoutMs = 20000)
    {
        return sh("$V call --local " + name + " " + args, timeoutMs);
    }
};

} // namespace

TEST(VyctlServe, AnswersWithTheProgramsOutputAndExitStatus)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    ScriptService s(5);
    ASSERT_TRUE(s.service->running());
    // Arguments reach the program as they were given: no shell between them.
    ChildResult r = s.call("echo 'a b' '$(touch " + s.dir.file("pwned") + ")' '*' ''");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\na b\n$(touch " + s.dir.file("pwned") + ")\n*\n\n");
    EXPECT_NE(access(s.dir.file("pwned").c_str(), F_OK), 0);
    // Two statuses are involved: the script's 3 travels in the answer as the result and is
    // printed, while vyctl call itself exits with 1 for a result other than 0.
    r = s.call("status 3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "3\nleaving with 3\n");
}

TEST(VyctlServe, SlowProgramIsKilledAtItsTimeLimit)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    ScriptService s(1);
    ASSERT_TRUE(s.service->running());
    const long long start = nowMs();
    // The limit is 1 s and the nap 30 s, so an answer within 4 s shows that the run was cut off.
    // "awake" is never reached, which leaves the result 124 alone.
    ChildResult r = s.call("nap 30");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "124\n");
    EXPECT_LT(nowMs() - start, 4000);
    // Output is bounded: the reply stays small enough for a client to take it.
    r = s.call("flood");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("124\nline\nline\n", 0), 0u);
    EXPECT_LT(r.out.size(), 4000u);
    // The caller's own limit: no answer in time is status 2.
    ScriptService patient(10);
    ASSERT_TRUE(patient.service->running());
    r = patient.call("--timeout 1 nap 5");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vyctl call: no answer within 1 s\n");
}

// vyctl call as another user (a forked child that switched user and runs vyctl).
ChildResult callAs(uint32_t uid, uint32_t gid, const std::vector<std::string> &args)
{
    return runInChild([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            return 100;
        std::vector<std::string> all = {"call"};
        all.insert(all.end(), args.begin(), args.end());
        execProgram(kVyctl, kVyctl, all);
    });
}

TEST(VyctlServe, OnlyItsOwnUserAndRootUnlessOptionsAllowMore)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    constexpr uint32_t kNobody = 65534, kGroup = 4242;
    if (geteuid() != 0 || runInChild([] {
                              return setgroups(0, nullptr) == 0 &&
                                             setresgid(kGroup, kGroup, kGroup) == 0 &&
                                             setresuid(kNobody + 1, kNobody + 1, kNobody + 1) == 0
                                         ? 0
                                         : 1;
                          }).status != 0)
        GTEST_SKIP() << "needs root that may become uids 65534 and 65535 to call as other users";
    ScriptService closed(5);
    ASSERT_TRUE(closed.service->running());
    EXPECT_EQ(closed.call("echo mine").out, "0\nmine\n");
    ChildResult r = callAs(kNobody, kNobody, {"--local", closed.name, "echo", "x"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    ScriptService open(5, "", 64, {"--allow-user", "65534", "--allow-group", "4242"});
    ASSERT_TRUE(open.service->running());
    r = callAs(kNobody, kNobody, {"--local", open.name, "echo", "by user"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\nby user\n");
    r = callAs(kNobody + 1, kGroup, {"--local", open.name, "echo", "by group"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\nby group\n");
    r = callAs(kNobody + 1, kNobody, {"--local", open.name, "echo", "x"});
    EXPECT_EQ(r.status, 2) << r.err;
    // Names are looked up; one that names no one is a usage error.
    r = sh("$V serve --local @x --allow-user no-such-user-vy -- /bin/true");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "vyctl serve: --allow-user: no such user: no-such-user-vy\n");
    r = sh("$V serve --local @x --allow-group no-such-group-vy -- /bin/true");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "vyctl serve: --allow-group: no such group: no-such-group-vy\n");
}

TEST(VyctlIds, NamesAndNumericIds)
{
    struct Case {
        const char *pText;
        bool ok;
        uint32_t id;
    };
    const Case kCases[] = {{"root", true, 0},        {"0", true, 0},
                           {"65534", true, 65534},   {"4294967294", true, 4294967294u},
                           {"4294967295", false, 0}, {"12x", false, 0},
                           {"", false, 0},           {"no-such-name-vy", false, 0}};
    for (const Case &k : kCases) {
        uint32_t uid = 7, gid = 7;
        EXPECT_EQ(vyctl::lookupUser(k.pText, &uid), k.ok) << k.pText;
        EXPECT_EQ(vyctl::lookupGroup(k.pText, &gid), k.ok) << k.pText;
        if (k.ok) {
            EXPECT_EQ(uid, k.id) << k.pText;
            EXPECT_EQ(gid, k.id) << k.pText;
        }
    }
}

TEST(VyctlCall, ExpectUserRefusesAServiceOfAnotherUser)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    const std::string name = uniqueLocalName("vyctl-expect");
    Service service(kDemoService, {name}, name);
    ASSERT_TRUE(service.running());
    const std::string own = std::to_string(geteuid());
    const std::string other = std::to_string(geteuid() + 1);
    ChildResult r = sh("$V call --local " + name + " --expect-user " + own + " echo hi");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\nhi\n");
    if (geteuid() == 0) {
        r = sh("$V call --local " + name + " --expect-user root echo hi");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    r = sh("$V call --local " + name + " --expect-user " + other + " echo hi");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vyctl call: local socket " + name + " is served by another user than uid " +
                         other + ": refused\n");
    r = sh("$V call --local " + name + " --expect-user no-such-user-vy echo hi");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "vyctl call: --expect-user: no such user: no-such-user-vy\n");
    r = sh("$V call --tcp localhost:1 --expect-user " + own + " echo hi");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "vyctl call: --expect-user needs --local: a TCP peer has no user\n");
}

TEST(VyctlServe, MissingProgramAnswers127)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    // A missing program is refused at the start (VyctlExitStatus); one removed later is
    // reported in each reply.
    ScriptService s(5);
    ASSERT_TRUE(s.service->running());
    ASSERT_EQ(unlink(s.script.c_str()), 0);
    ChildResult r = s.call("echo x");
    EXPECT_EQ(r.status, 1);
    // qemu-user runs posix_spawn's child as a fork: the failed exec is not reported back, the
    // child just ends with 127.
    if (underEmulation())
        EXPECT_EQ(r.out.substr(0, 4), "127\n");
    else
        EXPECT_EQ(r.out,
                  "127\nvyctl serve: cannot run " + s.script + ": No such file or directory\n");
}

TEST(VyctlServe, VerboseLogsALinePerRequest)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    ScriptService s(5, "", 64, {"-v"});
    ASSERT_TRUE(s.service->running());
    EXPECT_EQ(s.call("echo a").status, 0);
    EXPECT_EQ(s.call("status 3").status, 1);
    EXPECT_EQ(s.call("'odd\x1b[0m'").status, 1);
    // Command, result and time of each request, in order; a command that is not plain text
    // escaped. The library's own lines come too (-v shows them), in between.
    const std::string err = readFile(s.errors);
    std::vector<std::string> lines;
    for (size_t pos = 0, end; (end = err.find('\n', pos)) != std::string::npos; pos = end + 1)
        if (err.compare(pos, 13, "vyctl serve: ") == 0 &&
            err.compare(pos, 20, "vyctl serve: serving") != 0)
            lines.push_back(err.substr(pos, end - pos));
    ASSERT_EQ(lines.size(), 3u) << err;
    const char *const kHeads[] = {"vyctl serve: echo: result 0 (",
                                  "vyctl serve: status: result 3 (",
                                  "vyctl serve: \"odd\\x1b[0m\": result 9 ("};
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string &line = lines[k];
        const size_t head = strlen(kHeads[k]);
        const bool bTimed = line.size() > head + 4 && line.compare(0, head, kHeads[k]) == 0 &&
                            line.compare(line.size() - 4, 4, " ms)") == 0 &&
                            line.find_first_not_of("0123456789", head) == line.size() - 4;
        EXPECT_TRUE(bTimed) << line;
    }
}

TEST(VyctlServeConcurrent, ConnectionsAreServedInParallel)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    ScriptService s(5);
    ASSERT_TRUE(s.service->running());
    const long long start = nowMs();
    // The chained waits make the status 0 only if all three calls succeeded. The answers are
    // alike, so the order in which they finish does not matter. One after another the naps would
    // need at least 3 s, which the 2.5 s bound below rules out.
    ChildResult r = sh("$V call --local " + s.name + " nap 1 & a=$!; $V call --local " + s.name +
                       " nap 1 & b=$!; $V call --local " + s.name +
                       " nap 1 & c=$!; wait $a && wait $b && wait $c");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\nawake\n0\nawake\n0\nawake\n");
    EXPECT_LT(nowMs() - start, 2500);
}

TEST(VyctlServeConcurrent, RequestsPastTheLimitWaitForAProgramToEnd)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    ScriptService s(5, "", 1);
    ASSERT_TRUE(s.service->running());
    const long long start = nowMs();
    ChildResult r = sh("$V call --local " + s.name + " nap 1 & a=$!; $V call --local " + s.name +
                       " nap 1; wait $a");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\nawake\n0\nawake\n");
    const long long elapsed = nowMs() - start;
    EXPECT_GE(elapsed, 1900) << "the two programs ran at once";
    EXPECT_LT(elapsed, 4500);
}

namespace
{

// Shell commands run in a process group of their own, which the destructor kills and reaps.
class ShellGroup
{
  public:
    explicit ShellGroup(const std::string &script)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("V", kVyctl.c_str(), 1);
            execProgram("/bin/sh", "sh", {"-c", script});
        }
        if (pid_ > 0)
            setpgid(pid_, pid_);
    }
    ~ShellGroup()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ShellGroup(const ShellGroup &) = delete;
    ShellGroup &operator=(const ShellGroup &) = delete;
    // Whether the shell ended within waitMs.
    bool ended(int waitMs)
    {
        for (int i = 0; i < waitMs / 10 && pid_ > 0; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;
            else
                usleep(10000);
        }
        return pid_ <= 0;
    }

  private:
    pid_t pid_ = -1;
};

std::vector<pid_t> pidsIn(const std::string &path)
{
    std::vector<pid_t> pids;
    std::string text = readFile(path);
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        pids.push_back(static_cast<pid_t>(std::stol(text.substr(pos, end - pos))));
    return pids;
}

// Whether the process is gone: no such process, or a zombie its new parent has not reaped yet.
bool gone(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
}

} // namespace

TEST(VyctlServeConcurrent, RunsAtMostItsJobsAndEndsThemAllWhenStopped)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // Each program records its pid, then waits (as that same process) for longer than the
        // test runs.
        TempDir dir;
        const std::string pids = dir.file("pids");
        const std::string program = dir.file("hold.sh");
        writeFile(program, "#!/bin/sh\necho $$ >>" + pids + "\nexec sleep 20\n");
        chmod(program.c_str(), 0755);
        const std::string name = uniqueLocalName("vyctl-jobs");
        Service service(kVyctl,
                        {"serve", "--local", name, "--timeout", "30", "--jobs", "3", "--", program},
                        name);
        ASSERT_TRUE(service.running());
        // Five requests at once: three programs run, two requests wait for one to end.
        ShellGroup callers("for i in 1 2 3 4 5; do \"$V\" call --timeout 40 --local " + name +
                           " hold & done; wait");
        for (int i = 0; i < 500 && pidsIn(pids).size() < 3; ++i)
            usleep(10000);
        usleep(300000);
        const std::vector<pid_t> started = pidsIn(pids);
        ASSERT_EQ(started.size(), 3u);
        for (pid_t pid : started)
            EXPECT_FALSE(gone(pid)) << pid;
        // Stopped, vyctl serve ends by its signal, and every program it ran ends with it.
        const int status = service.signalAndWait(sig, 5000);
        ASSERT_NE(status, -1) << "vyctl serve did not end";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        for (pid_t pid : started)
            EXPECT_TRUE(gone(pid)) << pid;
        EXPECT_EQ(pidsIn(pids).size(), 3u);
        // The callers see the connection closed and end.
        EXPECT_TRUE(callers.ended(5000));
    }
}

namespace
{

// A descriptor the test owns.
struct Fd {
    explicit Fd(int fd) : fd_(fd) {}
    // Leaves -1 behind, so the moved-from object closes nothing. The vector moves its elements
    // when it grows, and without this a descriptor still in use would be closed.
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

TEST(VyctlCall, ConnectThatHangsEndsAtTheTimeLimit)
{
    SKIP_UNLESS_PROGRAMS_RUN();
    // A local listener that never accepts, its backlog filled: a further connect blocks.
    LocalListener listener(uniqueLocalName("vyctl-full"), 0);
    ASSERT_GE(listener.fd, 0);
    sockaddr_un addr;
    const socklen_t len = localAddr(listener.name, &addr);
    std::vector<Fd> queued;
    bool bFull = false;
    for (int i = 0; i < 8 && !bFull; ++i) {
        queued.emplace_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // For a non-blocking local socket EAGAIN is the sign of a full queue. Another error, such
        // as a refused connection, does not count and fails the assertion after at most 8 tries.
        bFull = connect(queued.back().get(), reinterpret_cast<sockaddr *>(&addr), len) != 0 &&
                errno == EAGAIN;
    }
    ASSERT_TRUE(bFull) << "the listener's backlog did not fill";
    const std::string name = listener.name;
    const long long start = nowMs();
    // The 1 s has to cover connecting as well as waiting for the answer, because this call never
    // gets past its connect.
    ChildResult r = sh("$V call --timeout 1 --local " + name + " ask");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vyctl call: no answer within 1 s\n");
    // A generous bound for slow machines, yet below the 20 s after which sh() itself gives up.
    EXPECT_LT(nowMs() - start, 15000);
}
