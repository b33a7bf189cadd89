// SPDX-License-Identifier: MIT
// vyctl bridge: stands between an MQTT 5 broker and the device's local services. Requests on
// PREFIX/DEVICE/SERVICE/call are checked against the allow list, queued for a bounded pool of
// workers that call the service through the library's client, and answered on the request's
// response topic with its correlation data.
//
// Threads: the main thread runs the MQTT network loop, reconnects with back-off and handles the
// stop; libmosquitto calls the message callback on it, which only checks and queues. The workers
// call services and publish their replies (libmosquitto is thread-safe once threaded_set).
#include "vyctl_bridge.hpp"

#include <errno.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <veridazav.h>

#include "vyctl_bridge_request.hpp"
#include "vyctl_call.hpp"
#include "vyctl_decode.hpp"
#include "vyctl_options.hpp"

namespace vyctl
{
namespace
{

using namespace exits;

// The defaults and ranges in this text are typed by hand; the values in force are the initialisers
// of Options, kDefaultRequestSecs and the table in takeNumberOption. A change to one of those has
// to be repeated here.
const char kBridgeHelp[] =
    "usage: vyctl bridge --mqtt HOST[:PORT] --allow SERVICE:CMD [OPTION...]\n"
    "Serves requests from an MQTT 5 broker: a request published on PREFIX/DEVICE/SERVICE/call\n"
    "with a response topic (and correlation data) is a JSON object\n"
    "  {\"cmd\": \"CMD\", \"args\": [\"ARG\", ...], \"timeout\": SECS}\n"
    "(args and timeout optional); the bridge calls the local service @SERVICE with it and\n"
    "publishes {\"result\": N, \"items\": [...], \"ms\": N} or {\"error\": \"...\"} to the "
    "response\n"
    "topic with the same correlation data. Only allowed commands are forwarded.\n"
    "  --mqtt HOST[:PORT]      broker (default port 1883, 8883 with --cafile)\n"
    "  --prefix PREFIX         first topic levels (default veridazav)\n"
    "  --device NAME           device topic level (default the host name)\n"
    "  --service NAME=TARGET   SERVICE NAME is served by TARGET, @local or HOST:PORT\n"
    "                          (default @NAME); repeatable\n"
    "  --allow SERVICE:CMD     forward CMD of SERVICE (CMD * for all); repeatable; nothing\n"
    "                          else is forwarded\n"
    "  --jobs N                requests served at once, 1 to 256 (default 4)\n"
    "  --queue N               requests waiting for a worker, 0 to 10000 (default 64); past\n"
    "                          it a request gets {\"error\": \"busy\"}\n"
    "  --max-timeout SECS      cap of a request's timeout, 1 to 3600 (default 30; a request\n"
    "                          without one waits 12 s or the cap if lower)\n"
    "  --max-payload BYTES     largest request payload (default 65536)\n"
    "  --cafile FILE           TLS with this CA certificate file\n"
    "  --cert FILE --key FILE  TLS client certificate and key\n"
    "  --credentials FILE      user name (first line) and password (second line); never give\n"
    "                          them on the command line\n"
    "  --client-id ID          MQTT client id (default vyctl-bridge-DEVICE)\n"
    "  --keepalive SECS        MQTT keep-alive, 5 to 3600 (default 30)\n"
    "  --reconnect-max SECS    longest wait between reconnects, 1 to 3600 (default 60)\n"
    "  --json                  status lines for supervisors on standard output\n"
    "  -v                      one line per request on standard error\n"
    "Status: PREFIX/DEVICE/status, retained: {\"status\":\"online\",...}; the broker publishes\n"
    "{\"status\":\"offline\",...} as the last will. SIGTERM or SIGINT: requests in progress are\n"
    "answered, waiting ones get {\"error\": \"shutting down\"}, the status goes offline, exit 0.\n"
    "Exit status: 0 stopped by a signal, 2 could not start, 64 usage error.\n";

// Wait in seconds for a request that names no timeout of its own; checkRequest still lowers it to
// --max-timeout.
constexpr int kDefaultRequestSecs = 12;
// Upper bound shared by the options given in seconds: --max-timeout, --keepalive and
// --reconnect-max.
constexpr int kMaxSecs = 3600;

// Settings filled by parseOptions before any worker exists and not changed afterwards, so the main
// thread and the workers read them without the mutex.
struct Options {
    std::string host;
    // 0 means no port was given; parseOptions then picks 1883, or 8883 when a CA file is set.
    int port = 0;
    std::string prefix = "veridazav";
    std::string device;
    // Holds just the services given with --service. A service that is missing here is still
    // reachable: checkRequest then builds the local target "@NAME" for it.
    std::map<std::string, Target> services;
    // An empty list would refuse every request, so parseOptions does not start the bridge without
    // at least one rule.
    std::vector<std::string> allow; // "SERVICE:CMD" or "SERVICE:*"
    int jobs = 4;
    int queue = 64;
    int maxTimeout = 30;
    // Wider than the other numbers, which is why takeNumberOption handles it apart from its table
    // of int fields.
    long long maxPayload = 65536;
    std::string cafile, cert, key, credentials, clientId;
    int keepalive = 30;
    int reconnectMax = 60;
    bool bJson = false;
    bool bVerbose = false;
};

// One checked request with everything a worker needs to call the service and answer. It owns
// copies of all its texts because libmosquitto frees the message and its properties once the
// callback returns.
struct Job {
    // The correlation data is arbitrary bytes held in a string, zero bytes included, so use data()
    // and size() on it, not c_str().
    std::string service, cmd, responseTopic, correlation;
    std::vector<std::string> args;
    Target target;
    int timeoutSecs = 0;
};

// State shared by the main thread, the MQTT callbacks and the workers. The mutex guards waiting,
// inProgress and bStopping; opt, pMosq and the two topics are set before the workers start and
// then just read; the two atomics are used without the mutex. Callbacks and workers hold its
// address, so it must stay in place until the workers are joined and the client is destroyed.
struct Bridge {
    Options opt;
    mosquitto *pMosq = nullptr;
    std::string statusTopic, subscription;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    std::deque<Job> waiting;
    // Jobs taken from waiting whose reply has not been handed to libmosquitto yet. It rises in the
    // same locked section that pops the job, so the sum of both counts does not dip in between and
    // the busy check stays exact.
    int inProgress = 0;
    bool bStopping = false;
    // True from the broker's acceptance of the connection, not from the moment the TCP link is up;
    // serveUntilStopped relies on this difference for its back-off.
    std::atomic<bool> bConnected{false};
    std::atomic<int> unacked{0}; // QoS 1 publishes the broker has not acknowledged yet
};

// A signal handler may portably do little more than set a flag of this type, so the handler stores
// 1 and the loops of the main thread poll it.
volatile sig_atomic_t g_stop = 0;

void onStopSignal(int)
{
    g_stop = 1;
}

// ---------------------------------------------------------------- status and replies

void statusLine(const Bridge &bridge, const std::string &json)
{
    if (!bridge.opt.bJson)
        return;
    // Workers and the main thread both write here. Each line goes out in one fprintf call, which
    // locks the stream, so lines from different threads do not mix.
    fprintf(stdout, "%s\n", json.c_str());
    // Standard output is block buffered when it is a pipe; without the flush a supervisor would
    // see the events late and in batches.
    fflush(stdout);
}

// The retained status: the state and the library's version (the release vyctl is built with).
std::string statusPayload(const char *pStatus)
{
    // pStatus is pasted between the quotes without escaping, so it must be plain text; the callers
    // pass "online" and "offline".
    return std::string("{\"status\":\"") + pStatus + "\",\"library\":\"" +
           VERIDAZAV_VERSION_STRING + "\"}";
}

// Sends one message at QoS 1 and counts it in unacked; onPublish takes it off the count when the
// broker acknowledges. The main thread calls it for status and refusals, the workers for results.
// Success means that libmosquitto accepted the message, not that the broker has it.
bool publish(Bridge &bridge, const std::string &topic, const std::string &payload,
             const std::string &correlation, bool bRetain)
{
    mosquitto_property *pProps = nullptr;
    // A request without correlation data gets a reply without the property. The length fits the
    // 16-bit cast because takeRequest read it as a uint16_t in the first place.
    if (!correlation.empty())
        mosquitto_property_add_binary(&pProps, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
    const int rc =
        mosquitto_publish_v5(bridge.pMosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, bRetain, pProps);
    // The property list stays the caller's after the publish call, so it is freed here whether the
    // call succeeded or not. With no correlation data the list is null, which the library accepts.
    mosquitto_property_free_all(&pProps);
    if (rc == MOSQ_ERR_SUCCESS)
        ++bridge.unacked;
    return rc == MOSQ_ERR_SUCCESS;
}

void reply(Bridge &bridge, const Job &job, const std::string &payload)
{
    // Replies are not retained: they concern one requester, and a retained one would be handed to
    // whoever subscribes to that topic later. A reply that cannot be published is reported and
    // dropped, with no second attempt.
    if (!publish(bridge, job.responseTopic, payload, job.correlation, false))
        fail("reply to %s/%s lost: not connected to the broker", job.service.c_str(),
             job.cmd.c_str());
}

void logRequest(Bridge &bridge, const Job &job, const std::string &outcome, int64_t ms)
{
    // fail serves as the general message writer here, not just for errors; control goes on after
    // it.
    if (bridge.opt.bVerbose)
        fail("%s %s: %s (%lld ms)", job.service.c_str(), job.cmd.c_str(), outcome.c_str(),
             static_cast<long long>(ms));
    statusLine(bridge, "{\"event\":\"request\",\"service\":" + jsonText(job.service) +
                           ",\"cmd\":" + jsonText(job.cmd) + ",\"outcome\":" + jsonText(outcome) +
                           ",\"ms\":" + std::to_string(ms) + "}");
}

// ---------------------------------------------------------------- workers

void *workerMain(void *pArg)
{
    Bridge &bridge = *static_cast<Bridge *>(pArg);
    for (;;) {
        // One turn of the loop serves one job. The mutex is held to take the job and again to
        // count it as finished, but not during the service call, so a slow service does not hold
        // up the other workers or the MQTT callback.
        pthread_mutex_lock(&bridge.mutex);
        // The condition is tested again after each wake-up, since waits may end without cause and
        // another worker may have taken the job first.
        while (bridge.waiting.empty() && !bridge.bStopping)
            pthread_cond_wait(&bridge.cond, &bridge.mutex);
        // Reached with an empty queue only when bStopping is set, so the thread ends here. Jobs
        // still queued would be served first, but stop empties the queue in the same locked
        // section that sets the flag.
        if (bridge.waiting.empty()) {
            pthread_mutex_unlock(&bridge.mutex);
            return nullptr;
        }
        Job job = std::move(bridge.waiting.front());
        bridge.waiting.pop_front();
        ++bridge.inProgress;
        pthread_mutex_unlock(&bridge.mutex);

        const CallOutcome outcome = callService(job.target, job.cmd, job.args, job.timeoutSecs);
        // The reply comes before inProgress is lowered. stop takes inProgress == 0 to mean that
        // the last replies have been handed over, so swapping the two steps could let the bridge
        // go offline ahead of an answer.
        reply(bridge, job, resultReply(outcome));
        logRequest(bridge, job,
                   outcome.bAnswered ? "result " + std::to_string(outcome.result)
                                     : "error: " + outcome.error,
                   outcome.ms);

        pthread_mutex_lock(&bridge.mutex);
        --bridge.inProgress;
        pthread_cond_broadcast(&bridge.cond);
        pthread_mutex_unlock(&bridge.mutex);
    }
}

// ---------------------------------------------------------------- requests

bool allowed(const Options &opt, const std::string &service, const std::string &cmd)
{
    // A rule matches as a whole string, with case. For service "lamp" and command "set" the rules
    // "lamp:set" and "lamp:*" match, "lamp:se" does not. Service names cannot hold a colon, so the
    // first one in a rule ends the service part, and a command may contain further colons.
    for (const std::string &rule : opt.allow)
        if (rule == service + ":" + cmd || rule == service + ":*")
            return true;
    return false;
}

// Accepts 1 to 100 ASCII letters, digits, '-', '_' and '.'. This keeps out '/', ':', '=' and '@',
// which have a meaning in topics, --allow rules, --service options and local targets. The letters
// are compared by range so that the locale has no influence.
bool validServiceName(const std::string &name)
{
    if (name.empty() || name.size() > 100)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// SERVICE of PREFIX/DEVICE/SERVICE/call, or empty.
std::string serviceOf(const Bridge &bridge, const char *pTopic)
{
    const std::string topic = pTopic;
    const std::string head = bridge.opt.prefix + "/" + bridge.opt.device + "/";
    const std::string tail = "/call";
    // The size test comes first, so that head and tail cannot share a slash and the substr length
    // cannot wrap. With head "veridazav/dev1/" (15) and tail "/call" (5),
    // "veridazav/dev1/lamp/call" has 24 characters and yields the 4 of "lamp";
    // "veridazav/dev1/call" has 19, not more than 20, and yields an empty string.
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    return topic.substr(head.size(), topic.size() - head.size() - tail.size());
}

// The checks before a request is queued: its service, size, payload and the allow list. Fills
// the job; the reason it is refused, or empty.
std::string checkRequest(const Bridge &bridge, const mosquitto_message *pMsg, Job &job)
{
    // Also catches the empty name that serviceOf returns for a topic of another form.
    if (!validServiceName(job.service))
        return "bad request: no such service name";
    // Tested before the payload is copied and parsed, so an oversized request costs neither.
    if (pMsg->payloadlen > bridge.opt.maxPayload)
        return "bad request: payload over " + std::to_string(bridge.opt.maxPayload) + " bytes";
    BridgeRequest request;
    std::string error;
    if (!parseRequest(std::string(static_cast<const char *>(pMsg->payload),
                                  static_cast<size_t>(pMsg->payloadlen)),
                      request, error))
        return error;
    // Set before the allow list is consulted, so that the refusal message in takeRequest can name
    // the command.
    job.cmd = request.cmd;
    job.args = request.args;
    // takeRequest compares this exact text to decide whether to log the refusal without -v; change
    // both together.
    if (!allowed(bridge.opt, job.service, job.cmd))
        return "not allowed";
    // A --service mapping wins over the default of a local service with the same name. The lookup
    // follows the allow check, so a mapping alone permits nothing.
    auto it = bridge.opt.services.find(job.service);
    if (it != bridge.opt.services.end())
        job.target = it->second;
    else if (!parseLocalTarget("@" + job.service, job.target, error))
        return error;
    // With the default cap of 30, no timeout gives 12, a timeout of 100 gives 30 and one of 5
    // stays 5; with a cap of 5, no timeout gives 5. stop counts on this cap to bound its wait for
    // running calls.
    const int wanted = request.timeoutSecs > 0 ? request.timeoutSecs : kDefaultRequestSecs;
    job.timeoutSecs = wanted < bridge.opt.maxTimeout ? wanted : bridge.opt.maxTimeout;
    return "";
}

// Checks a request and queues it; answers at once what it cannot forward.
void takeRequest(Bridge &bridge, const mosquitto_message *pMsg, const mosquitto_property *pProps)
{
    // Runs on the main thread inside the network loop, so it must not wait for a service: while it
    // runs, no MQTT traffic is handled. The response topic and correlation data are read before
    // any check because even a refusal needs them.
    Job job;
    job.service = serviceOf(bridge, pMsg->topic);
    // Stays null when the request carries no such property. When it is present the library
    // allocates a copy, which the caller has to free.
    char *pResponse = nullptr;
    mosquitto_property_read_string(pProps, MQTT_PROP_RESPONSE_TOPIC, &pResponse, false);
    if (pResponse) {
        job.responseTopic = pResponse;
        free(pResponse);
    }
    void *pCorrelation = nullptr;
    uint16_t correlationLen = 0;
    mosquitto_property_read_binary(pProps, MQTT_PROP_CORRELATION_DATA, &pCorrelation,
                                   &correlationLen, false);
    if (pCorrelation) {
        // Assigned with its length, since the data may contain zero bytes and must return to the
        // requester unchanged.
        job.correlation.assign(static_cast<const char *>(pCorrelation), correlationLen);
        free(pCorrelation);
    }
    // Without a response topic no answer can reach anyone, not even an error, so the request is
    // dropped before it is checked and the service is not called.
    if (job.responseTopic.empty()) {
        fail("request on %s without a response topic: answered nowhere", pMsg->topic);
        return;
    }
    std::string error = checkRequest(bridge, pMsg, job);
    if (error.empty()) {
        pthread_mutex_lock(&bridge.mutex);
        // The stop flag, the capacity test and the push share one locked section. Otherwise a job
        // could enter the queue after stop had emptied it and would be neither served nor refused.
        if (bridge.bStopping)
            error = "shutting down";
        else if (bridge.waiting.size() + static_cast<size_t>(bridge.inProgress) >=
                 static_cast<size_t>(bridge.opt.jobs + bridge.opt.queue))
            error = "busy";
        else
            bridge.waiting.push_back(job);
        // Signalled on a refusal too, which does no harm: the woken worker finds its condition
        // unchanged and waits again.
        pthread_cond_signal(&bridge.cond);
        pthread_mutex_unlock(&bridge.mutex);
    }
    // The refusal is sent after the mutex is released, so publishing does not keep the workers
    // from the queue.
    if (!error.empty()) {
        reply(bridge, job, errorReply(error));
        if (error == "not allowed" || bridge.opt.bVerbose)
            fail("%s %s refused: %s", job.service.c_str(), job.cmd.c_str(), error.c_str());
    }
}

// ---------------------------------------------------------------- MQTT callbacks

void onConnect(mosquitto *pMosq, void *pArg, int rc, int, const mosquitto_property *)
{
    // Called from the network loop on each connection, the first and the later ones alike. A
    // non-zero rc is the broker's refusal; bConnected then stays false, so the back-off keeps
    // growing.
    Bridge &bridge = *static_cast<Bridge *>(pArg);
    if (rc != 0) {
        fail("broker refused the connection: %s", mosquitto_reason_string(rc));
        statusLine(bridge, "{\"event\":\"refused\",\"reason\":" +
                               jsonText(mosquitto_reason_string(rc)) + "}");
        return;
    }
    bridge.bConnected = true;
    // Repeated on each connection because the client asks for a clean start, which leaves no
    // subscription from the previous one.
    mosquitto_subscribe_v5(pMosq, nullptr, bridge.subscription.c_str(), 1, 0, nullptr);
    // Also needed after each reconnect: the broker may have published the will meanwhile, leaving
    // a retained "offline" that this message replaces.
    publish(bridge, bridge.statusTopic, statusPayload("online"), "", true);
    fail("connected to %s:%d, serving %s", bridge.opt.host.c_str(), bridge.opt.port,
         bridge.subscription.c_str());
    statusLine(bridge, "{\"event\":\"connected\",\"broker\":" +
                           jsonText(bridge.opt.host + ":" + std::to_string(bridge.opt.port)) +
                           ",\"topic\":" + jsonText(bridge.subscription) + "}");
}

void onDisconnect(mosquitto *, void *pArg, int rc, const mosquitto_property *)
{
    // Clearing bConnected and unacked also ends the wait for acknowledgements in stop, which would
    // otherwise run to its limit after a lost connection. rc is 0 when the bridge itself asked for
    // the disconnect.
    Bridge &bridge = *static_cast<Bridge *>(pArg);
    bridge.bConnected = false;
    bridge.unacked = 0; // unacknowledged publishes are not waited for across connections
    if (rc != 0)
        fail("connection to the broker lost: %s", mosquitto_strerror(rc));
    statusLine(bridge, "{\"event\":\"disconnected\",\"reason\":" + std::to_string(rc) + "}");
}

void onPublish(mosquitto *, void *pArg, int, int, const mosquitto_property *)
{
    Bridge &bridge = *static_cast<Bridge *>(pArg);
    // An acknowledgement may belong to a message sent before onDisconnect reset the count; the
    // test keeps such a late one from taking it below zero.
    if (bridge.unacked > 0)
        --bridge.unacked;
}

void onMessage(mosquitto *, void *pArg, const mosquitto_message *pMsg,
               const mosquitto_property *pProps)
{
    takeRequest(*static_cast<Bridge *>(pArg), pMsg, pProps);
}

// ---------------------------------------------------------------- options

bool readCredentials(const std::string &path, std::string &user, std::string &password)
{
    // The "e" sets close-on-exec, so a program started by this process does not inherit the open
    // file.
    FILE *pFile = fopen(path.c_str(), "re");
    if (!pFile) {
        fail("cannot read the credentials file %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    // 0077 covers the permission bits of group and others. Mode 0600 passes quietly; 0640 brings
    // the warning, but the file is used all the same.
    if (fstat(fileno(pFile), &st) == 0 && (st.st_mode & 0077))
        fail("warning: the credentials file %s can be read by other users", path.c_str());
    char aLine[1024];
    // A missing second line leaves the password empty, which is allowed; newClient then hands over
    // a null password. A missing or empty first line is an error.
    std::string lines[2];
    for (std::string &line : lines) {
        if (!fgets(aLine, sizeof aLine, pFile))
            break;
        line = aLine;
        // Removes "\r\n" as well as "\n", so that a file with Windows line ends does not add a
        // carriage return to the name or password.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
    }
    fclose(pFile);
    if (lines[0].empty()) {
        fail("the credentials file %s has no user name on its first line", path.c_str());
        return false;
    }
    user = lines[0];
    password = lines[1];
    return true;
}

// The wildcards '+' and '#' are refused since a topic containing them cannot be published to. With
// bSlashes, as for the prefix, "site/hall" is good; without it, as for the device, a slash is
// refused, because it would add a level. An empty text or a slash at either end fails in both
// cases.
bool validTopicLevels(const std::string &text, bool bSlashes)
{
    return !text.empty() && text.find_first_of(bSlashes ? "+#" : "+#/") == std::string::npos &&
           text.front() != '/' && text.back() != '/';
}

// Starts at 256, above the character values, so that an id cannot be mistaken for a short option
// such as 'h' or 'v'.
enum OptionId {
    kOptMqtt = 256,
    kOptPrefix,
    kOptDevice,
    kOptService,
    kOptAllow,
    kOptJobs,
    kOptQueue,
    kOptMaxTimeout,
    kOptMaxPayload,
    kOptCafile,
    kOptCert,
    kOptKey,
    kOptCredentials,
    kOptClientId,
    kOptKeepalive,
    kOptReconnectMax,
    kOptJson,
};

// The row of zeros at the end is what tells getopt_long where the table stops. --help returns 'h'
// and so shares the handling of -h.
const option kOptions[] = {
    {"mqtt", required_argument, nullptr, kOptMqtt},
    {"prefix", required_argument, nullptr, kOptPrefix},
    {"device", required_argument, nullptr, kOptDevice},
    {"service", required_argument, nullptr, kOptService},
    {"allow", required_argument, nullptr, kOptAllow},
    {"jobs", required_argument, nullptr, kOptJobs},
    {"queue", required_argument, nullptr, kOptQueue},
    {"max-timeout", required_argument, nullptr, kOptMaxTimeout},
    {"max-payload", required_argument, nullptr, kOptMaxPayload},
    {"cafile", required_argument, nullptr, kOptCafile},
    {"cert", required_argument, nullptr, kOptCert},
    {"key", required_argument, nullptr, kOptKey},
    {"credentials", required_argument, nullptr, kOptCredentials},
    {"client-id", required_argument, nullptr, kOptClientId},
    {"keepalive", required_argument, nullptr, kOptKeepalive},
    {"reconnect-max", required_argument, nullptr, kOptReconnectMax},
    {"json", no_argument, nullptr, kOptJson},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// A numeric option's value; false (with the message) when out of range.
bool numberOption(const char *pName, const char *pText, long long lo, long long hi,
                  long long *pValue)
{
    if (parseInt(pText, lo, hi, pValue))
        return true;
    fail("--%s takes %lld to %lld: %s", pName, lo, hi, pText);
    return false;
}

// A numeric option into opt: true when id is none (*pbTaken false) or its value is good.
bool takeNumberOption(int id, const char *pValue, Options &opt, bool *pbTaken)
{
    // One row for each option stored in an int. The pointers lead into the opt passed in, so the
    // table is built on each call and cannot be static.
    struct Row {
        int id;
        const char *pName;
        long long lo, hi;
        int *pInt;
    };
    const Row kRows[] = {
        {kOptJobs, "jobs", 1, 256, &opt.jobs},
        {kOptQueue, "queue", 0, 10000, &opt.queue},
        {kOptMaxTimeout, "max-timeout", 1, kMaxSecs, &opt.maxTimeout},
        {kOptKeepalive, "keepalive", 5, kMaxSecs, &opt.keepalive},
        {kOptReconnectMax, "reconnect-max", 1, kMaxSecs, &opt.reconnectMax},
    };
    *pbTaken = true;
    // The limit is 16 MiB, 16777216 bytes. The value goes straight into the long long field, which
    // a Row with its int pointer could not take.
    if (id == kOptMaxPayload)
        return numberOption("max-payload", pValue, 16, 16 * 1024 * 1024, &opt.maxPayload);
    for (const Row &row : kRows) {
        if (row.id != id)
            continue;
        long long n = 0;
        // The bounds in the table all fit an int, so the cast below loses nothing. A bad value
        // leaves the field as it was, with *pbTaken still true so that takeOption reports the
        // failure.
        if (!numberOption(row.pName, pValue, row.lo, row.hi, &n))
            return false;
        *row.pInt = static_cast<int>(n);
        return true;
    }
    *pbTaken = false;
    return true;
}

// --mqtt HOST[:PORT].
bool takeBroker(const char *pValue, Options &opt)
{
    const std::string text = pValue;
    // Splits at the last colon: "broker:1884" gives host "broker" and port 1884, "broker" alone
    // leaves the port at 0 for parseOptions to fill in, and ":1883" is refused for its empty host.
    const size_t colon = text.rfind(':');
    long long port = 0;
    opt.host = colon == std::string::npos ? text : text.substr(0, colon);
    if (colon != std::string::npos &&
        !numberOption("mqtt port", text.c_str() + colon + 1, 1, 65535, &port))
        return false;
    opt.port = static_cast<int>(port);
    if (opt.host.empty()) {
        fail("--mqtt takes HOST[:PORT]: %s", pValue);
        return false;
    }
    return true;
}

// --service NAME=TARGET and --allow SERVICE:CMD.
bool takeServiceOption(int id, const char *pValue, Options &opt)
{
    const std::string text = pValue;
    // Splits at the first separator, so the rest may contain it again: "lamp=host:9000" gives the
    // name "lamp" and the target "host:9000".
    const size_t cut = text.find(id == kOptService ? '=' : ':');
    const bool bName = cut != std::string::npos && validServiceName(text.substr(0, cut));
    if (id == kOptAllow) {
        // bName is false when there is no separator, so cut + 1 is computed only for a real
        // position. "lamp:" is refused because it names no command.
        if (!bName || cut + 1 == text.size()) {
            fail("--allow takes SERVICE:CMD or SERVICE:*: %s", pValue);
            return false;
        }
        opt.allow.push_back(text);
        return true;
    }
    Target target;
    std::string error;
    if (!bName || !parseTarget(text.substr(cut + 1), target, error)) {
        // error is empty when the name was at fault rather than the target; the colon before it is
        // then left out.
        fail("--service takes NAME=@local or NAME=HOST:PORT: %s%s%s", pValue,
             error.empty() ? "" : ": ", error.c_str());
        return false;
    }
    // A repeated --service for the same name replaces the earlier target, whereas repeated --allow
    // rules add up.
    opt.services[text.substr(0, cut)] = target;
    return true;
}

// One option into opt; false for a bad value (the message is written).
bool takeOption(int id, const char *pValue, Options &opt)
{
    bool bTaken = false;
    // The numeric options are tried first; bTaken tells "not one of them" apart from "one of them
    // with a bad value", which the result alone cannot.
    const bool bGood = takeNumberOption(id, pValue, opt, &bTaken);
    if (bTaken)
        return bGood;
    std::string *pText = nullptr;
    switch (id) {
    case kOptMqtt:
        return takeBroker(pValue, opt);
    case kOptService:
    case kOptAllow:
        return takeServiceOption(id, pValue, opt);
    case kOptPrefix:
    case kOptDevice:
        (id == kOptPrefix ? opt.prefix : opt.device) = pValue;
        // The value is already stored at this point, but a false result ends the parsing, so a bad
        // one is not used.
        if (!validTopicLevels(pValue, id == kOptPrefix)) {
            fail(id == kOptPrefix ? "--prefix takes topic levels without '+' and '#': %s"
                                  : "--device takes one topic level: %s",
                 pValue);
            return false;
        }
        return true;
    case kOptJson:
        opt.bJson = true;
        return true;
    case kOptCafile:
        pText = &opt.cafile;
        break;
    case kOptCert:
        pText = &opt.cert;
        break;
    case kOptKey:
        pText = &opt.key;
        break;
    case kOptCredentials:
        pText = &opt.credentials;
        break;
    case kOptClientId:
        pText = &opt.clientId;
        break;
    default:
        return false;
    }
    *pText = pValue;
    return true;
}

// -1 to go on, else the exit status (help, usage error).
int parseOptions(int argc, char **argv, Options &opt)
{
    int status = kExitOk;
    const int first = readOptions(
        argc, argv, "+:hv", kOptions, kBridgeHelp,
        [&opt](int id, const char *pValue) {
            // -v is the one short option handled here; the rest goes to takeOption.
            if (id != 'v')
                return takeOption(id, pValue, opt);
            opt.bVerbose = true;
            return true;
        },
        &status);
    if (first < 0)
        return status;
    if (first < argc) {
        fail("unexpected argument: %s (see vyctl bridge --help)", argv[first]);
        return kExitUsage;
    }
    // These checks follow the loop because options may come in any order; the defaults further
    // down depend on several of them as well.
    if (opt.host.empty() || opt.allow.empty()) {
        fail("give --mqtt HOST[:PORT] and at least one --allow SERVICE:CMD "
             "(see vyctl bridge --help)");
        return kExitUsage;
    }
    if (opt.cert.empty() != opt.key.empty()) {
        fail("give --cert and --key together");
        return kExitUsage;
    }
    if (opt.device.empty()) {
        // One byte less than the array is offered and the array starts zeroed, so the name is
        // terminated even if it was cut short. If the call fails the name stays empty, and
        // validTopicLevels rejects it.
        char aHost[256] = {0};
        gethostname(aHost, sizeof aHost - 1);
        opt.device = aHost;
        if (!validTopicLevels(opt.device, false)) {
            fail("the host name cannot be a topic level: give --device NAME");
            return kExitUsage;
        }
    }
    if (opt.port == 0)
        opt.port = opt.cafile.empty() ? 1883 : 8883;
    // Built from the final device name, so this has to come after the host name was filled in.
    if (opt.clientId.empty())
        opt.clientId = "vyctl-bridge-" + opt.device;
    return -1;
}

// ---------------------------------------------------------------- the loop

// The client with its will, TLS and credentials set; null (with the message) on failure.
mosquitto *newClient(Bridge &bridge)
{
    const Options &opt = bridge.opt;
    // true asks for a clean start, and &bridge is what each callback receives as pArg.
    mosquitto *pMosq = mosquitto_new(opt.clientId.c_str(), true, &bridge);
    if (!pMosq) {
        fail("cannot create the MQTT client: %s", strerror(errno));
        return nullptr;
    }
    // Has to precede the connection; the response topic and correlation data exist only in version
    // 5 of the protocol.
    mosquitto_int_option(pMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(pMosq, MOSQ_OPT_TCP_NODELAY, 1); // replies are small: no Nagle delay
    // Tells libmosquitto that the program brings its own threads: the workers publish while the
    // main thread is inside mosquitto_loop.
    mosquitto_threaded_set(pMosq, true);
    mosquitto_connect_v5_callback_set(pMosq, onConnect);
    mosquitto_disconnect_v5_callback_set(pMosq, onDisconnect);
    mosquitto_publish_v5_callback_set(pMosq, onPublish);
    mosquitto_message_v5_callback_set(pMosq, onMessage);
    const std::string offline = statusPayload("offline");
    // The will travels in the connect packet, so it must be set before connecting. It is retained
    // on the status topic, where it takes the place of "online" if the bridge vanishes.
    int rc =
        mosquitto_will_set_v5(pMosq, bridge.statusTopic.c_str(), static_cast<int>(offline.size()),
                              offline.data(), 1, true, nullptr);
    // From here on each step runs only if the ones before it succeeded, so the first failure
    // reaches the common clean-up below. readCredentials writes its own message; MOSQ_ERR_INVAL
    // merely carries its failure there.
    if (rc == MOSQ_ERR_SUCCESS && !opt.credentials.empty()) {
        std::string user, password;
        rc = readCredentials(opt.credentials, user, password)
                 ? mosquitto_username_pw_set(pMosq, user.c_str(),
                                             password.empty() ? nullptr : password.c_str())
                 : MOSQ_ERR_INVAL;
    }
    if (rc == MOSQ_ERR_SUCCESS && !opt.cafile.empty())
        rc = mosquitto_tls_set(pMosq, opt.cafile.c_str(), nullptr,
                               opt.cert.empty() ? nullptr : opt.cert.c_str(),
                               opt.key.empty() ? nullptr : opt.key.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail("cannot set up the MQTT client: %s", mosquitto_strerror(rc));
        mosquitto_destroy(pMosq);
        return nullptr;
    }
    return pMosq;
}

// Waits up to ms while running the network loop; returns early once done() holds.
template <typename Done> void loopFor(Bridge &bridge, int64_t ms, Done done)
{
    // done is tested before the first turn, so a condition that already holds costs no wait. A
    // turn of the loop waits up to 50 ms, so the end may be passed by about that much.
    const int64_t end = nowMs() + ms;
    while (!done() && nowMs() < end)
        if (mosquitto_loop(bridge.pMosq, 50, 1) != MOSQ_ERR_SUCCESS)
            usleep(50000);
}

// The next wait before a reconnect: doubling from 1 s up to the cap, with up to a quarter of
// jitter either way so that a fleet does not reconnect in step.
int64_t nextBackoffMs(int64_t *pBackoffMs, int capSecs)
{
    // The wait uses the present value and the doubled one is stored for the next call. From 1000
    // with a cap of 60 s the bases run 1, 2, 4, 8, 16, 32, then 60 s. For a base of 1000 the
    // jitter is 250, so the wait lies between 750 and 1250 ms.
    const int64_t base = *pBackoffMs;
    const int64_t cap = static_cast<int64_t>(capSecs) * 1000;
    *pBackoffMs = base * 2 > cap ? cap : base * 2;
    const int64_t jitter = base / 4;
    return base - jitter + (jitter > 0 ? static_cast<int64_t>(random()) % (2 * jitter + 1) : 0);
}

// Serves until a stop signal: the network loop, and reconnects while the broker is away.
void serveUntilStopped(Bridge &bridge)
{
    int64_t backoffMs = 1000;
    // Also stores host, port and keep-alive in the client, which mosquitto_reconnect uses later,
    // even if this first attempt fails.
    bool bLinked =
        mosquitto_connect_bind_v5(bridge.pMosq, bridge.opt.host.c_str(), bridge.opt.port,
                                  bridge.opt.keepalive, nullptr, nullptr) == MOSQ_ERR_SUCCESS;
    if (!bLinked)
        fail("cannot reach the broker %s:%d: %s; retrying", bridge.opt.host.c_str(),
             bridge.opt.port, strerror(errno));
    while (!g_stop) {
        if (bLinked) {
            if (mosquitto_loop(bridge.pMosq, 100, 1) == MOSQ_ERR_SUCCESS) {
                // The back-off returns to 1 s once the broker has accepted the connection. A link
                // that opens but is then refused does not count, so such a broker is tried at
                // growing intervals.
                if (bridge.bConnected)
                    backoffMs = 1000;
                continue;
            }
            bridge.bConnected = false;
            bLinked = false;
        }
        const int64_t wakeMs = nowMs() + nextBackoffMs(&backoffMs, bridge.opt.reconnectMax);
        // Sleeps in 20 ms slices instead of one long sleep, so a stop signal is noticed soon even
        // when the back-off has reached a minute.
        while (!g_stop && nowMs() < wakeMs)
            usleep(20000);
        if (!g_stop)
            bLinked = mosquitto_reconnect(bridge.pMosq) == MOSQ_ERR_SUCCESS;
    }
}

// The stop: no new requests, waiting ones refused, those in progress answered, then offline.
void stop(Bridge &bridge, std::vector<pthread_t> &workers)
{
    fail("stopping");
    // Comes first so that the broker stops sending requests. Any that still arrive while the loop
    // runs below are answered "shutting down" by takeRequest.
    if (bridge.bConnected)
        mosquitto_unsubscribe_v5(bridge.pMosq, nullptr, bridge.subscription.c_str(), nullptr);
    pthread_mutex_lock(&bridge.mutex);
    bridge.bStopping = true;
    std::deque<Job> refused;
    // Taking the queue away under the mutex leaves the workers nothing more to start, and lets the
    // refusals be sent without the lock. The broadcast then wakes the idle workers, which see the
    // flag and an empty queue and return.
    refused.swap(bridge.waiting);
    pthread_cond_broadcast(&bridge.cond);
    pthread_mutex_unlock(&bridge.mutex);
    for (const Job &job : refused)
        reply(bridge, job, errorReply("shutting down"));
    // Requests in progress end within their time limit; keep the network loop running meanwhile
    // so that their replies go out.
    loopFor(bridge, static_cast<int64_t>(bridge.opt.maxTimeout) * 1000 + 5000, [&] {
        pthread_mutex_lock(&bridge.mutex);
        const bool bIdle = bridge.inProgress == 0;
        pthread_mutex_unlock(&bridge.mutex);
        return bIdle;
    });
    // Comes after the wait because a join blocks this thread, and with it the network loop that
    // sends the replies.
    for (pthread_t t : workers)
        pthread_join(t, nullptr);
    // Published explicitly because a normal disconnect makes the broker discard the will. After
    // the join no worker can publish any more, so this is the last message.
    if (bridge.bConnected)
        publish(bridge, bridge.statusTopic, statusPayload("offline"), "", true);
    // Gives the broker up to 3 s to acknowledge the last replies and the offline status; returns
    // at once if the connection is gone.
    loopFor(bridge, 3000, [&] { return !bridge.bConnected || bridge.unacked.load() <= 0; });
    mosquitto_disconnect_v5(bridge.pMosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    // The condition is never met on purpose: the loop runs the full 200 ms so that the disconnect
    // packet can leave.
    loopFor(bridge, 200, [] { return false; });
    statusLine(bridge, "{\"event\":\"stopped\"}");
}

} // namespace

int cmdBridge(int argc, char **argv)
{
    Bridge bridge;
    const int status = parseOptions(argc, argv, bridge.opt);
    // parseOptions returns -1 to go on; any other value, 0 after --help included, is the exit
    // status.
    if (status >= 0)
        return status;
    bridge.statusTopic = bridge.opt.prefix + "/" + bridge.opt.device + "/status";
    // '+' stands for exactly one topic level, the service name, which serviceOf cuts out again.
    bridge.subscription = bridge.opt.prefix + "/" + bridge.opt.device + "/+/call";
    // Seeds the jitter of nextBackoffMs. Time and process id are mixed so that bridges started
    // together draw different waits.
    srandom(static_cast<unsigned>(nowMs() ^ getpid()));
    mosquitto_lib_init();
    // Must be set before the workers start, since they read the pointer without a lock.
    bridge.pMosq = newClient(bridge);
    if (!bridge.pMosq) {
        mosquitto_lib_cleanup();
        return kExitFailed;
    }
    struct sigaction sa;
    // With the flags at zero SA_RESTART is off, so a signal cuts short a sleep of the main thread
    // instead of letting it run on.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::vector<pthread_t> workers;
    for (int k = 0; k < bridge.opt.jobs; ++k) {
        pthread_t t;
        // A thread that cannot be created is left out and the bridge runs with fewer; it gives up
        // only if none starts.
        if (pthread_create(&t, nullptr, workerMain, &bridge) == 0)
            workers.push_back(t);
    }
    if (workers.empty()) {
        fail("cannot start the workers");
        mosquitto_destroy(bridge.pMosq);
        mosquitto_lib_cleanup();
        return kExitFailed;
    }
    serveUntilStopped(bridge);
    stop(bridge, workers);
    // Comes after stop has joined the workers, as they publish through this client until they end.
    mosquitto_destroy(bridge.pMosq);
    mosquitto_lib_cleanup();
    return kExitOk;
}

} // namespace vyctl
