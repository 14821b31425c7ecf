// One demultiplexed payload and the locked queue of an output pin.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "media/interfaces.h"
#include "media/mediatype.h"

class Packet {
  public:
    std::vector<BYTE> data;  // the payload
    DWORD TrackNumber = 0;
    BOOL bDiscontinuity = FALSE_;
    BOOL bSyncPoint = FALSE_;
    BOOL bAppendable = FALSE_;
    REFERENCE_TIME rtStart = INVALID_TIME;
    REFERENCE_TIME rtStop = INVALID_TIME;
    std::unique_ptr<CMediaType> pmt;  // a new media type that takes effect with this packet

    size_t GetCount() const { return data.size(); }
};

// The packets waiting for one output pin's delivery thread. A null entry stands for end of
// stream.
class PacketQueue {
  public:
    // Appends p, or merges it into the tail packet: a continuation packet (appendable, no
    // discontinuity, no new media type, no start time) whose predecessor in the queue has a
    // start time joins that predecessor's payload.
    void Add(std::unique_ptr<Packet> p);
    // Takes the head entry (null for end of stream); false when the queue is empty.
    bool Remove(std::unique_ptr<Packet>& p);
    void RemoveAll();
    int GetCount() const;
    int64_t GetSize() const;  // payload bytes queued
    // Stream time the queue spans: from the first to the last queued start time (0 with fewer
    // than two, or when time went backwards, as after a new segment).
    REFERENCE_TIME GetDuration() const;

  private:
    mutable std::mutex m_cs;
    std::deque<std::unique_ptr<Packet>> m_packets;
    int64_t m_size = 0;
};
