// SPDX-License-Identifier: MIT
// A request through the broker and vyctl bridge against the same request on the device: the
// library's own client (what vyctl call does once it has started) and vyctl call as a whole
// command. Starts Debian's mosquitto on a free loopback port, the demo service and the bridge;
// prints latencies (p50/p99), throughput and the ratios. Bounded: fixed request counts, each
// reply waited for at most 10 s.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <veridazav.h>

#include "channel_service.hpp"
#include "support/mqtt_peer.hpp"
#include "vyctl_call.hpp"

using vy::test::Broker;
using vy::test::MqttTestClient;
using vy::test::Process;

namespace
{

constexpr int kSequential = 500;
constexpr int kBurst = 2000;
constexpr int kSpawns = 100;

struct Stats {
    double p50Us = 0, p99Us = 0;
};

Stats percentiles(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    Stats s;
    if (!us.empty()) {
        s.p50Us = us[us.size() / 2];
        s.p99Us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    return s;
}

double nowUs()
{
    return static_cast<double>(vybench::nowNs()) / 1e3;
}

bool waitLocal(const std::string &name)
{
    vyctl::Target target;
    std::string error;
    vyctl::parseLocalTarget(name, target, error);
    for (int i = 0; i < 300; ++i) {
        if (vyctl::callService(target, "echo", {"x"}, 2).bAnswered)
            return true;
        usleep(10000);
    }
    return false;
}

// vyctl call as a whole command, once.
double spawnCallUs(const std::string &name)
{
    const double t0 = nowUs();
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execl(VYCTL_PATH, VYCTL_PATH, "call", "--local", name.c_str(), "echo", "hi", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return nowUs() - t0;
}

} // namespace

int main()
{
    if (vy::test::brokerPath().empty()) {
        printf("bridge_bench: mosquitto is not installed: skipped\n");
        return 0;
    }
    VerIdAzav_Debug_setLevel(0);
    fflush(stdout); // the version record: printed once, not again by each child
    mosquitto_lib_init();
    char aDir[] = "/tmp/vy-bridge-bench.XXXXXX";
    if (!mkdtemp(aDir))
        return 1;
    const std::string dir = aDir;
    Broker broker(dir, vybench::freePort());
    const std::string name = "@vy-bridge-bench-" + std::to_string(getpid());
    Process demo(VY_DEMO_SERVICE_PATH, {name}, dir + "/demo.out", dir + "/demo.err");
    Process bridge(VYCTL_PATH,
                   {"bridge", "--mqtt", "127.0.0.1:" + std::to_string(broker.port()), "--device",
                    "bench", "--service", "demo=" + name, "--allow", "demo:echo", "--jobs", "8",
                    "--queue", "4096"},
                   dir + "/bridge.out", dir + "/bridge.err");
    if (!waitLocal(name)) {
        printf("bridge_bench: the demo service did not start\n");
        return 1;
    }
    MqttTestClient client(broker.port(), "bench-client");
    const std::string topic = "veridazav/bench/demo/call";
    const std::string request = R"({"cmd":"echo","args":["hi"]})";
    // The bridge is up once a request is answered.
    client.request(topic, request, "warm");
    if (!client.ok() || client.reply("warm", 10000).empty()) {
        printf("bridge_bench: no answer through the bridge\n");
        return 1;
    }

    // On the device: one client, sequential requests.
    vyctl::Target target;
    std::string error;
    vyctl::parseLocalTarget(name, target, error);
    std::vector<double> direct;
    for (int i = 0; i < kSequential; ++i) {
        const double t0 = nowUs();
        vyctl::callService(target, "echo", {"hi"}, 10);
        direct.push_back(nowUs() - t0);
    }
    std::vector<double> spawned;
    for (int i = 0; i < kSpawns; ++i)
        spawned.push_back(spawnCallUs(name));

    // Through the broker and the bridge: sequential, then a burst of requests at once.
    std::vector<double> bridged;
    for (int i = 0; i < kSequential; ++i) {
        const std::string corr = "s" + std::to_string(i);
        const double t0 = nowUs();
        client.request(topic, request, corr);
        client.reply(corr, 10000);
        bridged.push_back(nowUs() - t0);
    }
    const double b0 = nowUs();
    for (int i = 0; i < kBurst; ++i)
        client.request(topic, request, "b" + std::to_string(i));
    int answered = 0;
    for (int i = 0; i < kBurst; ++i)
        answered += !client.reply("b" + std::to_string(i), 10000).empty();
    const double burstS = (nowUs() - b0) / 1e6;

    const Stats d = percentiles(direct), s = percentiles(spawned), b = percentiles(bridged);
    printf(
        "request on the device (library client, connect per request): p50 %.0f us, p99 %.0f us\n",
        d.p50Us, d.p99Us);
    printf(
        "vyctl call (whole command):                                  p50 %.0f us, p99 %.0f us\n",
        s.p50Us, s.p99Us);
    printf(
        "through broker and bridge (sequential):                      p50 %.0f us, p99 %.0f us\n",
        b.p50Us, b.p99Us);
    printf("through broker and bridge (%d at once, 8 jobs):            %.0f requests/s, %d "
           "answered\n",
           kBurst, answered / burstS, answered);
    printf("ratio p50 bridge / library client: %.2fx; bridge / vyctl call: %.2fx\n",
           b.p50Us / d.p50Us, b.p50Us / s.p50Us);
    bridge.stop();
    demo.stop();
    broker.stop();
    mosquitto_lib_cleanup();
    return 0;
}
