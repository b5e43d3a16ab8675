// Questions the tests ask of a channel's reading (relay/channelreading.h).
// Header only: for the tests that link the relay.
#pragma once

#include "relay/channelreading.h"

namespace testsupport {

// Datagrams whose handling has ended, whatever came of it: a datagram shows
// in a reading only once its display line has been handed over.
inline quint64 handled(const relay::ChannelReading &reading)
{
    return reading.received + reading.tooLong;
}

inline bool isListening(const relay::ChannelReading &reading)
{
    return reading.listening == relay::ChannelReading::Listening::Yes;
}

inline bool isOpen(const relay::ChannelReading &reading)
{
    return reading.device == relay::ChannelReading::Device::Open;
}

inline bool isGone(const relay::ChannelReading &reading)
{
    return reading.device == relay::ChannelReading::Device::Gone;
}

} // namespace testsupport
