// The soak run's datagrams and their senders.
#include "traffic.h"

#include "support/udp.h"

#include <algorithm>
#include <cerrno>

namespace soak {

// Generates each channel's repeatable datagrams, sends them, and tallies what the program should
// output for them. Sender::run(), on its own thread, draws a payload from PayloadSource, sends it,
// and only then adds it to m_expected, so a failed send is not counted. Other threads may poll
// sentSoFar() during the run, but read the tally only after finished() or join(). textOf() keeps
// the whole payload when it has no zero byte, since find() then returns npos.
std::string textOf(const std::string &payload)
{
    return payload.substr(0, payload.find('\0'));
}

size_t PayloadSource::sizeFor(uint64_t index)
{
    // Fixed places for the sizes that matter most, so that every run has
    // the same known share of them.
    switch (index % OversizeEvery) {
    // With OversizeEvery at 50, index 49 gets 1025 bytes, 24 gets 1024 and 50 is empty again.
    case OversizeEvery - 1:
        return LargestAccepted + 1;
    case OversizeEvery / 2 - 1:
        return LargestAccepted;
    case 0:
        return 0;
    default:
        break;
    }
    // Mostly short messages, as a timing system sends them, with a tail of
    // long ones.
    const uint32_t r = m_random() % 100;
    if (r < 45)
        return 1 + m_random() % 16;
    if (r < 75)
        return 17 + m_random() % 112;
    if (r < 92)
        return 129 + m_random() % 384;
    // Ends at 513 + 510 = 1023, so only the fixed places reach the limit or pass it.
    return 513 + m_random() % 511;
}

char PayloadSource::byte()
{
    const uint32_t r = m_random() % 1000;
    if (r < 850)
        return char(32 + m_random() % 95); // printable
    if (r < 970)
        return char(128 + m_random() % 128); // 8-bit
    // No branch here yields zero, so next() alone decides where a text is cut short.
    return char(1 + m_random() % 31); // control characters, CR and LF among them
}

std::string PayloadSource::next()
{
    const size_t size = sizeFor(m_index++);
    std::string payload(size, '\0');
    for (char &c : payload)
        c = byte();
    // One in twenty holds a zero byte, which ends the text there.
    if (size > 0 && m_random() % 20 == 0)
        payload[m_random() % size] = '\0';
    return payload;
}

Sender::Sender(int channel, uint16_t port, uint64_t count, double rate, bool serialAddsCr, bool logged)
    : m_channel(channel), m_port(port), m_count(count), m_rate(rate), m_serialAddsCr(serialAddsCr),
      m_logged(logged)
{
}

Sender::~Sender()
{
    // Destroying a joinable std::thread ends the process, and run() still uses this object's
    // members.
    join();
}

void Sender::start(int64_t beginNs)
{
    m_thread = std::thread([this, beginNs] { run(beginNs); });
}

void Sender::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void Sender::run(int64_t beginNs)
{
    bench::tightenTimerSlack();
    bench::UdpSender socket;
    const bench::Pacer pacer(m_rate, beginNs);
    PayloadSource source(m_channel);
    if (!socket.valid())
        m_error = errno;
    for (uint64_t i = 0; i < m_count && socket.valid(); ++i) {
        if (m_rate > 0)
            pacer.waitFor(pacer.dueNs(i));
        const std::string payload = source.next();
        m_error = socket.send(m_port, payload.data(), payload.size());
        if (m_error)
            break;

        ++m_expected.sent;
        if (payload.size() > LargestAccepted) {
            ++m_expected.oversize;
        } else {
            ++m_expected.accepted;
            const std::string text = textOf(payload);
            const auto crs = uint64_t(std::count(text.begin(), text.end(), '\r'));
            m_expected.serialHash.add(text);
            m_expected.serialBytes += text.size();
            m_expected.serialCrs += crs;
            // An empty datagram counts too: its text adds nothing, but its CR is still expected.
            if (m_serialAddsCr) {
                m_expected.serialHash.add("\r", 1);
                ++m_expected.serialBytes;
                ++m_expected.serialCrs;
            }
            if (m_logged) {
                ++m_expected.logTexts;
                // The 2 is the closing CR LF, whose CR is the + 1 below: a text of 3 bytes with
                // one CR inside adds 5 bytes and 2 CRs.
                m_expected.logBytes += text.size() + 2;
                m_expected.logLineEnds += crs + 1;
                m_expected.logHash.add(text);
                m_expected.logHash.add("\r\n", 2);
            }
        }
        m_sentSoFar.store(m_expected.sent, std::memory_order_relaxed);
    }
    m_retries = socket.retries();
    // Stored last, so a thread that sees true also sees the final tally, retries and error.
    m_finished = true;
}

} // namespace soak
