// SPDX-License-Identifier: MIT
// vyctl bridge against a real broker: Debian's mosquitto on a free loopback port with a
// configuration of its own, the demo service, and MQTT 5 clients (mosquitto_rr and one of the
// test's own) calling the demo's commands by request and response.
#include "support/common.hpp"

#if __has_include(<mosquitto.h>) && defined(VYCTL_BRIDGE_BUILT)
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/child.hpp"
#include "support/tcp_peer.hpp"
#include "support/mqtt_peer.hpp"
#include "support/tempdir.hpp"

namespace
{

// Runs vyctl bridge as a child process between a private broker and local services, and checks the
// JSON replies that MQTT clients receive. The fixture brings up broker, demo service and bridge in
// that order; the tests then follow the bridge through two files in a scratch directory, its
// status events on standard output and its log on standard error. Requests go to a call topic with
// a correlation string, and replies are fetched by that string, so their order of arrival does not
// matter. Tests that break the connection count status events to know when the bridge is back. The
// option tests only start the program and compare its exit status and message.
const std::string kVyctl = VYCTL_PATH;
const std::string kDemoService = VY_DEMO_SERVICE_PATH;

// A reply without its "ms" member, which varies.
std::string noMs(const std::string &reply)
{
    // Relies on "ms" being the last member: the text from there on is dropped and the brace put
    // back, so {"result":0,"items":["42"],"ms":3} becomes {"result":0,"items":["42"]}. Error
    // replies have no such member and come back unchanged.
    const size_t pos = reply.rfind(",\"ms\":");
    return pos == std::string::npos ? reply : reply.substr(0, pos) + "}";
}

// Waits (at most 5 s) until something listens on the local name.
void waitListening(const std::string &name)
{
    // 500 tries, 10 ms apart. Each try is a real connection that is closed at once, so the service
    // sees a client that sends nothing. Running out of tries is not reported; a service that did
    // not come up shows in the checks that follow.
    for (int i = 0; i < 500; ++i) {
        const int fd = connectLocal(name);
        if (fd >= 0) {
            close(fd);
            return;
        }
        usleep(10000);
    }
}

// The broker, the demo service and the bridge in a scratch directory.
class BridgeFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Skipping returns from SetUp and keeps the test body from running. TearDown still runs,
        // with the three process pointers empty.
        if (brokerPath().empty())
            GTEST_SKIP() << "mosquitto (the broker) is not installed";
        mosquitto_lib_init();
        dir_ = tmp_.path();
        broker_ = std::make_unique<Broker>(dir_, freeTcpPort());
        // A fatal failure here also keeps the test body from running; the broker's own error
        // output becomes the message.
        ASSERT_TRUE(tcpOpen(broker_->port())) << readFile(dir_ + "/broker.err");
        demoName_ = uniqueLocalName("bridge-demo");
        demo_ = std::make_unique<Process>(kDemoService, std::vector<std::string>{demoName_},
                                          dir_ + "/demo.out", dir_ + "/demo.err");
        waitListening(demoName_);
    }
    void TearDown() override
    {
        // Reverse of the start order: the bridge goes first, while the broker and the service it
        // talks to are still there. Clients made in a test body are already destroyed by the time
        // the library is cleaned up.
        bridge_.reset();
        demo_.reset();
        broker_.reset();
        mosquitto_lib_cleanup();
    }

    // Starts the bridge for device "dev1" with the demo as service "demo" and waits until it
    // reports itself online.
    void startBridge(const std::vector<std::string> &extra, uint16_t port = 0)
    {
        // Port 0 stands for the broker's own port; the connection cut test passes its relay's port
        // instead.
        std::vector<std::string> args = {"bridge",
                                         "--mqtt",
                                         "127.0.0.1:" +
                                             std::to_string(port ? port : broker_->port()),
                                         "--device",
                                         "dev1",
                                         "--service",
                                         "demo=" + demoName_,
                                         "--json",
                                         "-v",
                                         "--reconnect-max",
                                         "1"};
        // Tests pass at least one --allow here, without which the bridge refuses to start, and may
        // add further --service entries beside demo.
        args.insert(args.end(), extra.begin(), extra.end());
        bridge_ =
            std::make_unique<Process>(kVyctl, args, dir_ + "/bridge.out", dir_ + "/bridge.err");
        waitFor("\"event\":\"connected\"", 1);
    }
    // Waits until the bridge's status output holds the text n times.
    bool waitFor(const std::string &text, int n, int ms = 10000)
    {
        // Rereads the whole file each round, so n counts from the start of the output and not from
        // this call: after one reconnection the text for "connected" has to be there twice. The
        // limit covers the sleeps only; 10000 ms makes 1000 rounds of 10 ms.
        for (int i = 0; i < ms / 10; ++i) {
            const std::string out = readFile(dir_ + "/bridge.out");
            int count = 0;
            for (size_t pos = out.find(text); pos != std::string::npos;
                 pos = out.find(text, pos + 1))
                ++count;
            if (count >= n)
                return true;
            usleep(10000);
        }
        return false;
    }
    std::string bridgeErr() { return readFile(dir_ + "/bridge.err"); }

    // The levels are prefix, device, service and "call". No test that uses this topic passes
    // --prefix, so the first level is the bridge's default; the next two match the options in
    // startBridge.
    static constexpr const char *kCall = "veridazav/dev1/demo/call";
    // Declared ahead of the process pointers: members are destroyed in reverse order, so the
    // directory object outlives the processes that write into it.
    TempDir tmp_;
    std::string dir_;
    std::string demoName_;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Process> demo_;
    std::unique_ptr<Process> bridge_;
};

TEST(BridgeOptions, BadValuesAreUsageErrorsThatSayWhy)
{
    // Cases such as --jobs=0 alone expect the message about the value although --mqtt and --allow
    // are missing too: a bad value is reported ahead of a missing option.
    const struct {
        std::vector<std::string> args;
        const char *pWant;
    } kCases[] = {
        {{"--allow", "demo:*"}, "give --mqtt HOST[:PORT] and at least one --allow"},
        {{"--mqtt", "h"}, "give --mqtt HOST[:PORT] and at least one --allow"},
        {{"--mqtt", "h:0", "--allow", "d:*"}, "--mqtt port takes 1 to 65535: 0"},
        {{"--jobs=0"}, "--jobs takes 1 to 256: 0"},
        {{"--queue", "x"}, "--queue takes 0 to 10000: x"},
        {{"--max-payload", "5"}, "--max-payload takes 16 to 16777216: 5"},
        {{"--prefix", "a/+"}, "--prefix takes topic levels without '+' and '#': a/+"},
        {{"--device", "a/b"}, "--device takes one topic level: a/b"},
        {{"--service", "x"}, "--service takes NAME=@local or NAME=HOST:PORT: x"},
        {{"--allow", "demo"}, "--allow takes SERVICE:CMD or SERVICE:*: demo"},
        {{"--cert", "c", "--mqtt", "h", "--allow", "d:*"}, "give --cert and --key together"},
        {{"--jobs"}, "--jobs needs a value"},
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--mqtt", "h", "--allow", "d:*", "extra"}, "unexpected argument: extra"},
    };
    for (const auto &c : kCases) {
        std::vector<std::string> args = {"bridge"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult r = runProgram(kVyctl, args);
        EXPECT_EQ(r.status, 64) << c.pWant;
        // Looks for the text within the output, because some messages go on with a hint such as
        // "(see vyctl bridge --help)". The last option test compares complete messages.
        EXPECT_NE(r.err.find(std::string("vyctl bridge: ") + c.pWant), std::string::npos) << r.err;
    }
}

TEST_F(BridgeFixture, AnswersTheDemoCommandsWithTheirCorrelationData)
{
    startBridge({"--allow", "demo:echo", "--allow", "demo:add", "--allow", "demo:time"});
    MqttTestClient client(broker_->port(), "t1");
    ASSERT_TRUE(client.ok());
    client.request(kCall, R"({"cmd":"echo","args":["hello","wörld"]})", "c-echo");
    // One argument is a JSON string and the other a number. Both are accepted, and the sum comes
    // back as the string "42".
    client.request(kCall, R"({"cmd":"add","args":["40",2],"timeout":3})", "c-add");
    client.request(kCall, R"({"cmd":"time"})", "c-time");
    EXPECT_EQ(noMs(client.reply("c-echo")), R"({"result":0,"items":["hello","wörld"]})");
    EXPECT_EQ(noMs(client.reply("c-add")), R"({"result":0,"items":["42"]})");
    // The time itself varies, so only the start is compared: rfind with position 0 can match
    // nowhere but at the beginning.
    EXPECT_EQ(client.reply("c-time").rfind(R"({"result":0,"items":[")", 0), 0u);
    EXPECT_NE(bridgeErr().find("demo add: result 0"), std::string::npos) << bridgeErr();

    // Debian's request/response client, as the README shows it.
    ChildResult rr =
        runProgram("/usr/bin/mosquitto_rr",
                   {"-p", std::to_string(broker_->port()), "-V", "mqttv5", "-t", kCall, "-e",
                    "rr/reply", "-W", "10", "-m", R"({"cmd":"add","args":["1","2"]})"});
    // 127 is the customary status for a program that could not be run, so a machine without
    // mosquitto_rr passes over this part.
    if (rr.status != 127) {
        EXPECT_EQ(rr.status, 0) << rr.err;
        EXPECT_EQ(noMs(rr.out.substr(0, rr.out.find('\n'))), R"({"result":0,"items":["3"]})");
    }
}

TEST_F(BridgeFixture, RefusesWhatItMustNotForward)
{
    // ghost is allowed and configured, but nothing listens on its local name. Its requests
    // therefore pass the permission check and fail only when the bridge connects.
    startBridge({"--allow", "demo:echo", "--allow", "ghost:*", "--service",
                 "ghost=" + uniqueLocalName("ghost"), "--max-payload", "1024"});
    MqttTestClient client(broker_->port(), "t2");
    ASSERT_TRUE(client.ok());
    // The first two cases differ in cause but not in answer: a command outside the allow list and
    // a service the bridge was not given both yield "not allowed". The rest fail while the request
    // is parsed, although echo itself is allowed.
    const struct {
        const char *topic, *payload, *corr, *want;
    } kCases[] = {
        {kCall, R"({"cmd":"add","args":["1","2"]})", "add", R"({"error":"not allowed"})"},
        {"veridazav/dev1/other/call", R"({"cmd":"echo"})", "other", R"({"error":"not allowed"})"},
        {kCall, R"({"cmd":"echo","args":[)", "cut",
         R"({"error":"bad request: the JSON text ends early"})"},
        {kCall, R"(["echo"])", "array", R"({"error":"bad request: not a JSON object"})"},
        {kCall, R"({"cmd":"echo","args":[{}]})", "obj",
         R"({"error":"bad request: args must be strings or numbers"})"},
        {kCall, R"({"cmd":"echo","timeout":0})", "t0",
         R"({"error":"bad request: timeout must be 1 to 3600 seconds"})"},
        {kCall, R"({"cmd":"echo"} x)", "junk",
         R"({"error":"bad request: text after the JSON object"})"},
    };
    // The whole batch is sent before a reply is read, so a malformed request must not stop the
    // ones behind it from being answered.
    for (const auto &c : kCases)
        client.request(c.topic, c.payload, c.corr);
    for (const auto &c : kCases)
        EXPECT_EQ(client.reply(c.corr), c.want) << c.corr;

    // A service that does not exist answers at once with an error, not after the time limit.
    const int64_t t0 = nowMs();
    client.request("veridazav/dev1/ghost/call", R"({"cmd":"ping"})", "ghost");
    EXPECT_EQ(client.reply("ghost").rfind(R"({"error":"cannot connect to local socket )", 0), 0u);
    EXPECT_LT(nowMs() - t0, 5000);

    // Over the payload limit.
    client.request(kCall, R"({"cmd":"echo","args":[")" + std::string(2000, 'x') + "\"]}", "big");
    // The payload is 2026 bytes: 2000 of text and 26 of JSON around it. The refusal still carries
    // the correlation data, or it would not be found under "big".
    EXPECT_EQ(client.reply("big"), R"({"error":"bad request: payload over 1024 bytes"})");

    // No response topic: answered nowhere, and said so.
    client.request(kCall, R"({"cmd":"echo"})", "nowhere", false);
    client.request(kCall, R"({"cmd":"echo","args":["after"]})", "after");
    EXPECT_EQ(noMs(client.reply("after")), R"({"result":0,"items":["after"]})");
    // An empty string means that no reply came within the 100 ms. The later request has been
    // answered by now, so the bridge has had time to handle this one.
    EXPECT_EQ(client.reply("nowhere", 100), "");
    EXPECT_NE(bridgeErr().find("without a response topic: answered nowhere"), std::string::npos);
    EXPECT_NE(bridgeErr().find("demo add refused: not allowed"), std::string::npos) << bridgeErr();
}

TEST_F(BridgeFixture, ConcurrentClientsGetEveryReplyMatchedToItsRequest)
{
    // 8 clients with 25 requests each make 200, which fit into a queue of 256 even if none has
    // finished yet. A smaller queue could bring "busy" replies and fail the comparison below.
    startBridge({"--allow", "demo:*", "--jobs", "8", "--queue", "256"});
    constexpr int kClients = 8, kEach = 25;
    std::vector<std::unique_ptr<MqttTestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(
            std::make_unique<MqttTestClient>(broker_->port(), "m" + std::to_string(c)));
        ASSERT_TRUE(clients.back()->ok());
    }
    {
        // Started only once the vector of clients is complete: the threads use it by reference,
        // and a push_back during that time could move its elements.
        std::vector<std::thread> senders;
        for (int c = 0; c < kClients; ++c)
            senders.emplace_back([&, c] {
                // Gives each request a sum of its own, as k stays below 1000: client 3 with k = 7
                // asks for 3000 + 7 and must get 3007. A reply delivered to the wrong client or
                // under the wrong correlation string shows as a wrong number.
                for (int k = 0; k < kEach; ++k)
                    clients[c]->request(kCall,
                                        "{\"cmd\":\"add\",\"args\":[\"" + std::to_string(c * 1000) +
                                            "\",\"" + std::to_string(k) + "\"]}",
                                        std::to_string(c) + "-" + std::to_string(k));
            });
        // Must come before the vector goes out of scope: destroying a std::thread that is still
        // joinable terminates the program.
        for (std::thread &t : senders)
            t.join();
    }
    for (int c = 0; c < kClients; ++c) {
        for (int k = 0; k < kEach; ++k) {
            const std::string corr = std::to_string(c) + "-" + std::to_string(k);
            EXPECT_EQ(noMs(clients[c]->reply(corr)),
                      "{\"result\":0,\"items\":[\"" + std::to_string(c * 1000 + k) + "\"]}")
                << corr;
        }
        // Together with the duplicate counter this rules out surplus replies, which the lookups by
        // correlation string would not notice.
        EXPECT_EQ(clients[c]->replyCount(), static_cast<size_t>(kEach));
        EXPECT_EQ(clients[c]->duplicates_.load(), 0);
    }
}

TEST_F(BridgeFixture, ReconnectsAfterTheBrokerRestarts)
{
    startBridge({"--allow", "demo:echo"});
    {
        // The scope ends this client before the broker stops; a new one connects after the
        // restart.
        MqttTestClient client(broker_->port(), "r1");
        ASSERT_TRUE(client.ok());
        client.request(kCall, R"({"cmd":"echo","args":["before"]})", "before");
        EXPECT_EQ(noMs(client.reply("before")), R"({"result":0,"items":["before"]})");
    }
    broker_->stop();
    // Makes sure the bridge has noticed the loss before the broker returns.
    ASSERT_TRUE(waitFor("\"event\":\"disconnected\"", 1));
    broker_->start();
    // The first of the two events is the one from startBridge. "disconnected" is not counted by
    // mistake, since the quotation mark in the searched text stands directly before "connected".
    ASSERT_TRUE(waitFor("\"event\":\"connected\"", 2, 15000)) << bridgeErr();
    MqttTestClient client(broker_->port(), "r2");
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.subscribe("veridazav/dev1/status"));
    EXPECT_EQ(client.last("veridazav/dev1/status", "online"),
              "{\"status\":\"online\",\"library\":\"" VERIDAZAV_VERSION_STRING "\"}");
    client.request(kCall, R"({"cmd":"echo","args":["after"]})", "after");
    // Being online is not enough: this shows that calls reach the bridge and are answered again
    // after the reconnection.
    EXPECT_EQ(noMs(client.reply("after")), R"({"result":0,"items":["after"]})");
}

// A relay between the bridge and the broker that the test can cut, as a network fault would.
class CuttableRelay
{
  public:
    explicit CuttableRelay(uint16_t to) : to_(to)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // sin_port is still 0 here, so the kernel picks a free port; getsockname then reads back
        // which one.
        bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(listen_, 8);
        // Started last, when the descriptor and port are set and the socket is listening: run()
        // uses them without a lock, and a client may connect as soon as the constructor returns.
        thread_ = std::thread([this] { run(); });
    }
    ~CuttableRelay()
    {
        // The thread has to end before the listening socket is closed, or run() could poll a
        // descriptor that is no longer its own. run() closes the relayed connections itself on its
        // way out.
        stop_ = true;
        thread_.join();
        cut();
        close(listen_);
    }
    uint16_t port() const { return port_; }
    // Only sets a flag; the relay thread closes the connections at the top of its next round. The
    // list of connections thus belongs to one thread and needs no lock.
    void cut() { cut_ = true; }

  private:
    void run()
    {
        // In each pair, first is the accepted connection from the bridge and second the relay's
        // own connection to the broker.
        std::vector<std::pair<int, int>> pairs;
        while (!stop_) {
            // exchange reads and clears the flag in one step, so one cut() acts once. Both ends
            // are closed without an MQTT DISCONNECT being made up for them, and the listener stays
            // open for the bridge to come back.
            if (cut_.exchange(false)) {
                for (auto &p : pairs) {
                    close(p.first);
                    close(p.second);
                }
                pairs.clear();
            }
            // Rebuilt each round: entry 0 is the listener, and pair k has entries 1 + 2k and 2 +
            // 2k. The broker side of pair 1, for example, is entry 4.
            std::vector<pollfd> fds = {{listen_, POLLIN, 0}};
            for (auto &p : pairs) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
            // The 20 ms limit bounds how long a stop or a cut goes unnoticed while no data flows.
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            // Taken before accepting: a pair added in this round has no entry in fds, and a loop
            // up to the new size would read past its end.
            const size_t polled = pairs.size();
            if (fds[0].revents & POLLIN) {
                const int a = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int b = connectTcp(to_);
                if (a >= 0 && b >= 0)
                    pairs.push_back({a, b});
            }
            for (size_t k = 0; k < polled; ++k) {
                for (int side = 0; side < 2; ++side) {
                    // POLLHUP counts as well, because a closed connection may be reported without
                    // POLLIN; the read below then finds the end.
                    if (!(fds[1 + 2 * k + side].revents & (POLLIN | POLLHUP)))
                        continue;
                    char aBuf[4096];
                    const int from = side ? pairs[k].second : pairs[k].first;
                    const int to = side ? pairs[k].first : pairs[k].second;
                    const ssize_t n = read(from, aBuf, sizeof aBuf);
                    // End of data, an error or a short write is passed on as a half close, so
                    // bytes travelling the other way can still get through. The descriptors stay
                    // in the list until a cut or the end of run().
                    if (n <= 0 || write(to, aBuf, static_cast<size_t>(n)) != n)
                        shutdown(to, SHUT_WR);
                }
            }
        }
        for (auto &p : pairs) {
            close(p.first);
            close(p.second);
        }
    }

    uint16_t to_, port_ = 0;
    int listen_ = -1;
    // Written by the test's thread and read by the relay's, hence atomic.
    std::atomic<bool> stop_{false}, cut_{false};
    std::thread thread_;
};

TEST_F(BridgeFixture, AConnectionCutLeavesTheLastWillThenComesBackOnline)
{
    CuttableRelay relay(broker_->port());
    // Connects straight to the broker, so the cut does not touch it, and subscribes before the
    // bridge starts in order to follow its status from the beginning.
    MqttTestClient watcher(broker_->port(), "w1");
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE(watcher.subscribe("veridazav/dev1/status"));
    startBridge({"--allow", "demo:echo", "--keepalive", "5"}, relay.port());
    // Waits for the bridge to be online first, so that the cut hits an established session whose
    // will the broker already holds.
    EXPECT_NE(watcher.last("veridazav/dev1/status", "online").find("\"online\""),
              std::string::npos);
    relay.cut();
    // The broker sees the connection end without a DISCONNECT: it publishes the will.
    EXPECT_NE(watcher.last("veridazav/dev1/status", "offline").find("\"offline\""),
              std::string::npos);
    ASSERT_TRUE(waitFor("\"event\":\"connected\"", 2, 15000)) << bridgeErr();
    EXPECT_NE(watcher.last("veridazav/dev1/status", "online").find("\"online\""),
              std::string::npos);
    watcher.request(kCall, R"({"cmd":"echo","args":["again"]})", "again");
    EXPECT_EQ(noMs(watcher.reply("again")), R"({"result":0,"items":["again"]})");
}

// vyctl serve stands in for a slow service: each request takes a second.
class SlowService
{
  public:
    explicit SlowService(const std::string &dir) : name_(uniqueLocalName("slow"))
    {
        const std::string script = dir + "/slow.sh";
        // The temporary stream is destroyed at the end of this statement, which writes out and
        // closes the script before it is made executable and run.
        std::ofstream(script) << "#!/bin/sh\nsleep 1\necho done\n";
        chmod(script.c_str(), 0700);
        proc_ = std::make_unique<Process>(
            kVyctl, std::vector<std::string>{"serve", "--local", name_, "--", script},
            dir + "/slow.out", dir + "/slow.err");
        waitListening(name_);
    }
    const std::string &name() const { return name_; }

  private:
    std::string name_;
    std::unique_ptr<Process> proc_;
};

TEST_F(BridgeFixture, PastItsJobsAndQueueARequestIsBusy)
{
    SlowService slow(dir_);
    // Room for two requests in total: one running and one queued.
    startBridge(
        {"--allow", "slow:*", "--service", "slow=" + slow.name(), "--jobs", "1", "--queue", "1"});
    MqttTestClient client(broker_->port(), "b1");
    ASSERT_TRUE(client.ok());
    // Sent in this order over one client, which decides who runs, who waits and who is refused.
    // The 900 ms allowed for b2 are shorter than one run of the script, so "busy" cannot have
    // waited for b0 to finish.
    for (int k = 0; k < 3; ++k)
        client.request("veridazav/dev1/slow/call", R"({"cmd":"go"})", "b" + std::to_string(k));
    // One runs, one waits, the third is refused at once.
    EXPECT_EQ(client.reply("b2", 900), R"({"error":"busy"})");
    // With one job the two runs follow each other: b0 is done after about one second, b1 after
    // about two.
    EXPECT_EQ(noMs(client.reply("b0")), R"({"result":0,"items":["done"]})");
    EXPECT_EQ(noMs(client.reply("b1")), R"({"result":0,"items":["done"]})");
}

TEST_F(BridgeFixture, SigtermAnswersEveryRequestAndGoesOffline)
{
    SlowService slow(dir_);
    const std::string slowName = slow.name();
    startBridge({"--allow", "slow:*", "--service", "slow=" + slowName, "--jobs", "2"});
    MqttTestClient client(broker_->port(), "s1");
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.subscribe("veridazav/dev1/status"));
    constexpr int kRequests = 6;
    for (int k = 0; k < kRequests; ++k)
        client.request("veridazav/dev1/slow/call", R"({"cmd":"go"})", "s" + std::to_string(k));
    // Well under the second a script takes, so the signal arrives while the first two are still
    // running.
    usleep(300000); // the bridge takes them: two run, four wait
    EXPECT_EQ(bridge_->signalAndWait(SIGTERM, 10000), 0) << bridgeErr();
    int answered = 0, refused = 0;
    for (int k = 0; k < kRequests; ++k) {
        const std::string r = client.reply("s" + std::to_string(k), 2000);
        // Compares only the start, as the time member follows. A reply that did not come adds to
        // neither count and leaves the sum below six.
        answered += r.rfind(R"({"result":0,"items":["done"])", 0) == 0;
        refused += r == R"({"error":"shutting down"})";
    }
    EXPECT_EQ(answered + refused, kRequests);
    // How the other four divide is left open; two answered and four refused is one valid outcome.
    EXPECT_GE(answered, 2); // the two in progress finished
    EXPECT_NE(client.last("veridazav/dev1/status", "offline").find("\"offline\""),
              std::string::npos);
}

} // namespace

TEST(BridgeOptions, TakeTheirValuesEitherWayAndSayWhatIsWrong)
{
    // Refused before anything connects: no broker needed.
    struct Case {
        // One string that the shell splits into words, so an argument here cannot contain spaces.
        const char *pArgs;
        const char *pErr;
    };
    // The first two cases differ only in --name=value against --name value and expect the same
    // message. In --service=demo=localhost:0 the first equals sign ends the option name and the
    // second separates the service's name from its address.
    const Case kCases[] = {
        {"--mqtt=localhost --allow=demo:add --jobs=0", "vyctl bridge: --jobs takes 1 to 256: 0\n"},
        {"--mqtt localhost --allow demo:add --jobs 0", "vyctl bridge: --jobs takes 1 to 256: 0\n"},
        {"--mqtt=localhost --allow=demo:add --json=1",
         "vyctl bridge: --json takes no value (see vyctl bridge --help)\n"},
        {"--mqtt=localhost --allow=demo:add --service=demo=localhost:0",
         "vyctl bridge: --service takes NAME=@local or NAME=HOST:PORT: demo=localhost:0: bad port "
         "'0' in localhost:0 (a port is 1 to 65535)\n"},
        {"--mqtt=localhost --allow=demo:add --prefix",
         "vyctl bridge: --prefix needs a value (see vyctl bridge --help)\n"},
    };
    for (const Case &c : kCases) {
        ChildResult r =
            runProgram("/bin/sh", {"-c", "\"$V\" bridge " + std::string(c.pArgs)}, {{"V", kVyctl}});
        EXPECT_EQ(r.status, 64) << c.pArgs;
        // Compares the complete error output, so additional lines would fail the test too.
        EXPECT_EQ(r.err, c.pErr) << c.pArgs;
    }
}
#else
// Stands in for the tests above in a build without the library, so that the gap is reported as a
// skipped test.
TEST(BridgeFixture, NeedsLibmosquitto)
{
    GTEST_SKIP() << "vyctl was built without libmosquitto: no bridge to test";
}
#endif
