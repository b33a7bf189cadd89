// SPDX-License-Identifier: MIT
// The MQTT side of the bridge's test and benchmark: processes of their own (the broker, services,
// the bridge), Debian's mosquitto broker on a loopback port, and an MQTT 5 request/response
// client on libmosquitto. Header-only and on its own: the benchmarks build without the suite.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>
#include <map>
#include <mutex>
#include <string>

namespace vy::test
{

inline std::string brokerPath()
{
    for (const char *p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether something accepts connections on the loopback port.
inline bool tcpOpen(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bOpen =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        close(fd);
    return bOpen;
}

// A process of the test's own: output to files, ended by its pid (SIGTERM, then SIGKILL).
class Process
{
  public:
    Process(const std::string &path, const std::vector<std::string> &args, const std::string &out,
            const std::string &err)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char *> argv = {const_cast<char *>(path.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Process() { stop(); }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Sends sig and waits up to ms for the exit; the exit status, or -1 when it did not end.
    int signalAndWait(int sig, int ms)
    {
        if (pid_ <= 0)
            return -1;
        kill(pid_, sig);
        for (int i = 0; i < ms / 10; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    void stop()
    {
        if (pid_ > 0 && signalAndWait(SIGTERM, 5000) < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// The broker on a loopback port: no persistence, anonymous clients.
class Broker
{
  public:
    Broker(const std::string &dir, uint16_t port) : dir_(dir), port_(port) { start(); }
    void start()
    {
        const std::string conf = dir_ + "/mosquitto.conf";
        std::ofstream(conf) << "listener " << port_ << " 127.0.0.1\n"
                            << "allow_anonymous true\npersistence false\nset_tcp_nodelay true\n";
        proc_ = std::make_unique<Process>(brokerPath(), std::vector<std::string>{"-c", conf},
                                          dir_ + "/broker.out", dir_ + "/broker.err");
        for (int i = 0; i < 500 && !tcpOpen(port_); ++i)
            usleep(10000);
    }
    void stop() { proc_.reset(); }
    uint16_t port() const { return port_; }

  private:
    std::string dir_;
    uint16_t port_;
    std::unique_ptr<Process> proc_;
};

// An MQTT 5 client of a test or benchmark: sends requests with correlation data and collects the
// replies by it, and keeps the last message of each other topic it subscribed to.
class MqttTestClient
{
  public:
    MqttTestClient(uint16_t port, const std::string &id) : replyTopic_("test/" + id + "/reply")
    {
        mosq_ = mosquitto_new(id.c_str(), true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_v5_callback_set(mosq_, onMessage);
        mosquitto_subscribe_v5_callback_set(mosq_, onSubscribe);
        ok_ = mosquitto_connect_bind_v5(mosq_, "127.0.0.1", port, 30, nullptr, nullptr) ==
                  MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
        ok_ = ok_ && subscribe(replyTopic_);
    }
    ~MqttTestClient()
    {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    bool ok() const { return ok_; }

    bool subscribe(const std::string &topic)
    {
        const int before = subscribed_;
        if (mosquitto_subscribe_v5(mosq_, nullptr, topic.c_str(), 1, 0, nullptr) != 0)
            return false;
        for (int i = 0; i < 300 && subscribed_ == before; ++i)
            usleep(10000);
        return subscribed_ > before;
    }
    // Publishes a request; with bReply false it carries no response topic.
    void request(const std::string &topic, const std::string &payload, const std::string &corr,
                 bool bReply = true)
    {
        mosquitto_property *pProps = nullptr;
        if (bReply)
            mosquitto_property_add_string(&pProps, MQTT_PROP_RESPONSE_TOPIC, replyTopic_.c_str());
        mosquitto_property_add_binary(&pProps, MQTT_PROP_CORRELATION_DATA, corr.data(),
                                      static_cast<uint16_t>(corr.size()));
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, false, pProps);
        mosquitto_property_free_all(&pProps);
    }
    // The reply with this correlation data, waiting up to ms; "" when none came.
    std::string reply(const std::string &corr, int ms = 15000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return replies_.count(corr) > 0; });
        auto it = replies_.find(corr);
        return it == replies_.end() ? "" : it->second;
    }
    size_t replyCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_.size();
    }
    // The last message on a topic, waiting up to ms for one equal to want when given.
    std::string last(const std::string &topic, const std::string &want = "", int ms = 10000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = last_.find(topic);
                if (it != last_.end() &&
                    (want.empty() || it->second.find(want) != std::string::npos))
                    return it->second;
            }
            usleep(10000);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return last_.count(topic) ? last_[topic] : "";
    }

  private:
    static void onSubscribe(mosquitto *, void *pArg, int, int, const int *,
                            const mosquitto_property *)
    {
        ++static_cast<MqttTestClient *>(pArg)->subscribed_;
    }
    static void onMessage(mosquitto *, void *pArg, const mosquitto_message *pMsg,
                          const mosquitto_property *pProps)
    {
        MqttTestClient *pSelf = static_cast<MqttTestClient *>(pArg);
        const std::string payload(static_cast<const char *>(pMsg->payload),
                                  static_cast<size_t>(pMsg->payloadlen));
        std::lock_guard<std::mutex> lock(pSelf->mutex_);
        if (pSelf->replyTopic_ != pMsg->topic) {
            pSelf->last_[pMsg->topic] = payload;
            return;
        }
        void *pCorr = nullptr;
        uint16_t len = 0;
        mosquitto_property_read_binary(pProps, MQTT_PROP_CORRELATION_DATA, &pCorr, &len, false);
        std::string corr = pCorr ? std::string(static_cast<const char *>(pCorr), len) : "";
        free(pCorr);
        if (pSelf->replies_.count(corr))
            pSelf->duplicates_++;
        pSelf->replies_[corr] = payload;
        pSelf->cond_.notify_all();
    }

    mosquitto *mosq_ = nullptr;
    std::string replyTopic_;
    bool ok_ = false;
    std::atomic<int> subscribed_{0};
    std::mutex mutex_;
    std::condition_variable cond_;
    std::map<std::string, std::string> replies_;
    std::map<std::string, std::string> last_;

  public:
    std::atomic<int> duplicates_{0};
};

} // namespace vy::test
