// The soak run's datagrams and their senders.
#include "traffic.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace soak {

// A payload of "ab", a zero byte and "cd" gives "ab". One that starts with a zero byte gives an
// empty text, which still counts as an accepted one.
QByteArray textOf(const QByteArray &payload)
{
    const qsizetype zero = payload.indexOf('\0');
    return zero < 0 ? payload : payload.left(zero);
}

int PayloadSource::sizeFor(quint64 index)
{
    // Fixed places for the sizes that matter most, so that every run has
    // the same known share of them.
    switch (index % OversizeEvery) {
    // In each block of OversizeEvery datagrams the last is one byte too long, one near the middle
    // is exactly at the limit and the first is empty.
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
    const quint32 r = m_random() % 100;
    // The shares are 45 % of 1 to 16 bytes, 30 % of 17 to 128, 17 % of 129 to 512 and 8 % of 513
    // to 1023.
    if (r < 45)
        return 1 + int(m_random() % 16);
    if (r < 75)
        return 17 + int(m_random() % 112);
    if (r < 92)
        return 129 + int(m_random() % 384);
    return 513 + int(m_random() % 511);
}

// Does not return zero, so a text is cut short only where next() places a zero byte on purpose.
char PayloadSource::byte()
{
    const quint32 r = m_random() % 1000;
    if (r < 850)
        return char(32 + m_random() % 95); // printable
    if (r < 970)
        return char(128 + m_random() % 128); // 8-bit
    return char(1 + m_random() % 31); // control characters, CR and LF among them
}

// All draws come from one generator, so adding, dropping or reordering one changes every later
// payload.
QByteArray PayloadSource::next()
{
    const int size = sizeFor(m_index++);
    QByteArray payload(size, Qt::Uninitialized);
    for (char &c : payload)
        c = byte();
    // One in twenty holds a zero byte, which ends the text there.
    if (size > 0 && m_random() % 20 == 0)
        payload[int(m_random() % quint32(size))] = '\0';
    return payload;
}

Sender::Sender(int channel, quint16 port, quint64 count, double rate, bool serialAddsCr, bool logged)
    : m_channel(channel), m_port(port), m_count(count), m_rate(rate), m_serialAddsCr(serialAddsCr),
      m_logged(logged)
{
}

Sender::~Sender()
{
    join();
}

void Sender::start(std::chrono::steady_clock::time_point begin)
{
    m_thread = std::thread([this, begin] { run(begin); });
}

void Sender::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Adds a datagram to the expected figures only after the kernel has taken it, so a failed send
// leaves them matching what went out.
void Sender::run(std::chrono::steady_clock::time_point begin)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = errno;
        m_finished = true;
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    PayloadSource source(m_channel);
    for (quint64 i = 0; i < m_count; ++i) {
        if (m_rate > 0) {
            // Computed from the index and not from the previous send, so delays do not add up: at
            // 500 per second datagram 1000 is due 2 seconds after the start, and a late sender
            // catches up without sleeping.
            const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(i) / m_rate));
            if (std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_until(due);
        }
        const QByteArray payload = source.next();
        for (;;) {
            const ssize_t n = ::sendto(fd, payload.constData(), size_t(payload.size()), 0,
                                       reinterpret_cast<const sockaddr *>(&to), sizeof to);
            // An empty datagram returns 0, which is a success too.
            if (n >= 0)
                break;
            // The same payload is tried again, so the order and content of the stream stay as
            // generated.
            if (errno == EAGAIN || errno == ENOBUFS || errno == EINTR) {
                ++m_retries;
                std::this_thread::yield();
                continue;
            }
            m_error = errno;
            break;
        }
        if (m_error)
            break;

        ++m_expected.sent;
        if (payload.size() > LargestAccepted) {
            ++m_expected.oversize;
        } else {
            ++m_expected.accepted;
            const QByteArray text = textOf(payload);
            m_expected.serialHash.add(text);
            m_expected.serialBytes += quint64(text.size());
            m_expected.serialCrs += quint64(text.count('\r'));
            // The text "ab" thus counts as 3 serial bytes with the CR and as 2 without it.
            if (m_serialAddsCr) {
                m_expected.serialHash.add("\r", 1);
                ++m_expected.serialBytes;
                ++m_expected.serialCrs;
            }
            if (m_logged) {
                ++m_expected.logTexts;
                m_expected.logBytes += quint64(text.size()) + 2;
                // The log's own CR adds one to those in the text, so "a", CR, "b" counts as two
                // line ends, matching how report() counts them.
                m_expected.logLineEnds += quint64(text.count('\r')) + 1;
                m_expected.logHash.add(text);
                m_expected.logHash.add("\r\n", 2);
            }
        }
        m_sentSoFar.store(m_expected.sent, std::memory_order_relaxed);
    }
    ::close(fd);
    // Set last, because run() in main.cpp reads the expected figures as soon as it sees this.
    m_finished = true;
}

} // namespace soak
