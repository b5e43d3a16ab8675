// The readings the relay worker publishes, per channel, for any thread to
// copy. The worker writes and never waits: each channel is a sequence lock
// over atomic fields, so a reader that meets a publication under way simply
// copies again, and a copy never mixes two publications.
#pragma once

#include "relay/channelreading.h"

#include <array>
#include <atomic>

namespace relay {

class PublishedReadings final
{
public:
    // Worker thread. lastDatagramMs: monotonic milliseconds (nowMilliseconds())
    // of the channel's last datagram, -1 for none. The backlog and the
    // superseded count are not taken from `reading`: see publishBacklog() and
    // DisplayFeed.
    void publish(int channel, const ChannelReading &reading, qint64 lastDatagramMs);
    // Worker thread: the backlog changes on its own as the device takes bytes,
    // and means nothing beside the counts, so it goes out on its own.
    void publishBacklog(int channel, qint64 bytes);

    // Any thread: the channel's last publication, msSinceLastDatagram taken
    // against `now` (nowMilliseconds()).
    ChannelReading read(int channel, qint64 now) const;

    static qint64 nowMilliseconds();

private:
    struct Slot
    {
        std::atomic<quint32> sequence{0}; // odd while a publication is under way
        std::atomic<quint16> udpPort{0};
        std::atomic<int> listening{int(ChannelReading::Listening::Waiting)};
        std::atomic<int> device{int(ChannelReading::Device::None)};
        std::atomic<quint16> comNumber{0};
        std::atomic<qint32> baudRate{0};
        std::atomic<quint64> received{0};
        std::atomic<quint64> tooLong{0};
        std::atomic<quint64> relayed{0};
        std::atomic<quint64> refused{0};
        std::atomic<quint64> cut{0};
        std::atomic<quint64> logged{0};
        std::atomic<qint64> lastDatagramMs{-1};
        std::atomic<qint64> backlogBytes{0};
    };
    std::array<Slot, velbrin::ChannelCount> m_slots;
};

} // namespace relay
