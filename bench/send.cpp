// The benchmark's paced UDP sender: `velbrin_bench send ...` in a process
// of its own, so that it takes no time from the program or from the
// benchmark's readers. It sends numbered records (support/records.h) that
// carry their send time, so whoever reads them back can work out latency,
// loss and order alone.
//
// Every datagram goes to every port (the ports' streams a fraction of an
// interval apart, so that their receivers do not wake together), or with
// spread datagram i goes to port i mod (number of ports). A rate paces that
// many datagrams a second per stream with clock_nanosleep on absolute
// CLOCK_MONOTONIC times; 0 sends back to back. It stops after `count`
// datagrams per stream or after `seconds`, whichever comes first. At the end
// it prints one line: "sent=... retries=... errors=... seconds=... rate=...
// late_p50_us=... late_p99_us=... late_max_us=...", lateness being how long
// after its due time each paced send went.
#include "harness.h"

#include "support/clock.h"
#include "support/records.h"
#include "support/stats.h"
#include "support/udp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

int sendMain(const SendPlan &plan)
{
    if (plan.ports.empty() || (plan.count == 0 && plan.seconds <= 0) || plan.size < MinRecordSize || plan.size > 65000
        || plan.rate < 0) {
        std::fputs("send: needs --port, --count or --seconds, and --size of at least 28\n", stderr);
        return 2;
    }
    tightenTimerSlack();
    UdpSender socket;
    if (!socket.valid()) {
        std::fprintf(stderr, "socket: %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<char> record(plan.size);
    formatRecord(record.data(), plan.size, plan.first, 0, plan.lf);

    const size_t streams = plan.ports.size();
    const int64_t start = monotonicNs() + 1000000; // a millisecond to settle in
    const int64_t end = plan.seconds > 0 ? start + int64_t(plan.seconds * 1e9) : INT64_MAX;
    const Pacer pacer(plan.rate, start);
    std::vector<int64_t> lateness; // one entry per paced send
    if (plan.rate > 0) {
        double sends = plan.count ? double(plan.count) : plan.rate * plan.seconds;
        if (plan.count && plan.seconds > 0)
            sends = std::min(sends, plan.rate * plan.seconds);
        lateness.reserve(size_t(sends * (plan.spread ? 1.0 : double(streams))) + 16);
    }
    pacer.waitFor(start);

    uint64_t sent = 0;
    uint64_t errors = 0;
    int lastError = 0;
    int64_t last = start;
    for (uint64_t i = 0; plan.count == 0 || i < plan.count; ++i) {
        // Back to back, the clock is read only now and then.
        if ((plan.rate > 0 || i % 64 == 0) && monotonicNs() >= end)
            break;
        const size_t first = plan.spread ? i % streams : 0;
        const size_t stop = plan.spread ? first + 1 : streams;
        for (size_t s = first; s < stop; ++s) {
            if (plan.rate > 0) {
                const int64_t due = pacer.dueNs(i, plan.spread ? 0 : double(s) / double(streams));
                const int64_t now = pacer.waitFor(due);
                lateness.push_back(now - due);
            }
            last = monotonicNs();
            stampRecord(record.data(), plan.first + i, last);
            const int error = socket.send(plan.ports[s], record.data(), record.size());
            if (error) {
                ++errors;
                lastError = error;
            } else {
                ++sent;
            }
        }
    }
    const double seconds = double(last - start) / 1e9;
    std::printf("sent=%llu retries=%llu errors=%llu seconds=%.3f rate=%.0f late_p50_us=%s late_p99_us=%s "
                "late_max_us=%s\n",
                (unsigned long long)sent, (unsigned long long)socket.retries(), (unsigned long long)errors, seconds,
                seconds > 0 ? double(sent) / seconds : 0.0, fixed(percentileNs(lateness, 50), 1).c_str(),
                fixed(percentileNs(lateness, 99), 1).c_str(), fixed(percentileNs(lateness, 100), 1).c_str());
    if (errors)
        std::fprintf(stderr, "last send error: %s\n", std::strerror(lastError));
    return errors ? 1 : 0;
}

} // namespace bench
