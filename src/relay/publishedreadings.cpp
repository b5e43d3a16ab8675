/*
 * Passes each channel's readings from one writing thread to any reader without a lock. publish()
 * makes the slot's sequence odd, stores the fields and makes it even again. read() copies the
 * fields and starts over unless it saw the same even sequence before and after. The backlog stays
 * outside that protocol.
 */
#include "relay/publishedreadings.h"

#include <chrono>
#include <thread>

namespace relay {

namespace {
constexpr auto Relaxed = std::memory_order_relaxed;
}

void PublishedReadings::publish(int channel, const ChannelReading &reading, qint64 lastDatagramMs)
{
    Slot &slot = m_slots.at(channel);
    // A separate load and store are enough only because a single thread publishes.
    const quint32 sequence = slot.sequence.load(Relaxed);
    slot.sequence.store(sequence + 1, Relaxed);
    // Orders the odd sequence before the field stores: a reader that copied a new field then finds
    // the sequence changed.
    std::atomic_thread_fence(std::memory_order_release);
    slot.udpPort.store(reading.udpPort, Relaxed);
    slot.listening.store(int(reading.listening), Relaxed);
    slot.device.store(int(reading.device), Relaxed);
    slot.comNumber.store(reading.comNumber, Relaxed);
    slot.baudRate.store(reading.baudRate, Relaxed);
    slot.received.store(reading.received, Relaxed);
    slot.tooLong.store(reading.tooLong, Relaxed);
    slot.relayed.store(reading.relayed, Relaxed);
    slot.refused.store(reading.refused, Relaxed);
    slot.cut.store(reading.cut, Relaxed);
    slot.logged.store(reading.logged, Relaxed);
    slot.lastDatagramMs.store(lastDatagramMs, Relaxed);
    // Release, so that a reader who loads this even value also sees the fields stored above.
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

void PublishedReadings::publishBacklog(int channel, qint64 bytes)
{
    m_slots.at(channel).backlogBytes.store(bytes, Relaxed);
}

ChannelReading PublishedReadings::read(int channel, qint64 now) const
{
    const Slot &slot = m_slots.at(channel);
    ChannelReading reading;
    qint64 last = -1;
    for (;;) {
        const quint32 before = slot.sequence.load(std::memory_order_acquire);
        if (before & 1u) {
            // The worker is writing; it never waits, so this is short,
            // unless the system took its processor away just then.
            std::this_thread::yield();
            continue;
        }
        reading.udpPort = slot.udpPort.load(Relaxed);
        reading.listening = ChannelReading::Listening(slot.listening.load(Relaxed));
        reading.device = ChannelReading::Device(slot.device.load(Relaxed));
        reading.comNumber = slot.comNumber.load(Relaxed);
        reading.baudRate = slot.baudRate.load(Relaxed);
        reading.received = slot.received.load(Relaxed);
        reading.tooLong = slot.tooLong.load(Relaxed);
        reading.relayed = slot.relayed.load(Relaxed);
        reading.refused = slot.refused.load(Relaxed);
        reading.cut = slot.cut.load(Relaxed);
        reading.logged = slot.logged.load(Relaxed);
        last = slot.lastDatagramMs.load(Relaxed);
        // Keeps the field loads ahead of the second look at the sequence. With 4 before and 6 now,
        // the copy is discarded.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(Relaxed) == before)
            break;
    }
    // Loaded once after the loop, so it may belong to another moment than the counts.
    reading.backlogBytes = slot.backlogBytes.load(Relaxed);
    // A datagram may be stamped after the caller took its time: now 1000 and last 1005 give 0, not
    // -5.
    reading.msSinceLastDatagram = last < 0 ? -1 : qMax<qint64>(0, now - last);
    return reading;
}

qint64 PublishedReadings::nowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace relay
