/*
 * Holds one output pin's packets behind a single mutex, with a running byte count that Add raises
 * and Remove lowers, so GetSize never walks the queue. Add may fold an untimed continuation packet
 * into the tail packet instead of queuing it. GetDuration reads only start times, so a merged
 * payload adds bytes but no time.
 */
#include "demux/packet.h"

#include <algorithm>

void PacketQueue::Add(std::unique_ptr<Packet> p) {
    std::lock_guard lock(m_cs);
    if (p) {
        m_size += int64_t(p->data.size());
        // Only an untimed continuation joins, and only a tail that has a start time, so every
        // merged payload begins at a known time. A null tail entry (end of stream) is never
        // extended.
        if (p->bAppendable && !p->bDiscontinuity && !p->pmt && p->rtStart == INVALID_TIME &&
            !m_packets.empty() && m_packets.back() && m_packets.back()->rtStart != INVALID_TIME) {
            std::vector<BYTE>& tail = m_packets.back()->data;
            // The tail grows to at least twice its size when it lacks room. Example: with a
            // 3000-byte tail at full capacity and 500 new bytes, it reserves 3000 + max(3000,
            // max(1024, 500)) = 6000.
            if (tail.capacity() - tail.size() < p->data.size())
                tail.reserve(tail.size() +
                             std::max(tail.size(), std::max<size_t>(1024, p->data.size())));
            tail.insert(tail.end(), p->data.begin(), p->data.end());
            return;
        }
    }
    m_packets.push_back(std::move(p));
}

bool PacketQueue::Remove(std::unique_ptr<Packet>& p) {
    std::lock_guard lock(m_cs);
    if (m_packets.empty()) return false;
    p = std::move(m_packets.front());
    m_packets.pop_front();
    // A null entry (end of stream) never added bytes, so it subtracts none.
    if (p) m_size -= int64_t(p->data.size());
    return true;
}

void PacketQueue::RemoveAll() {
    std::lock_guard lock(m_cs);
    m_packets.clear();
    m_size = 0;
}

int PacketQueue::GetCount() const {
    std::lock_guard lock(m_cs);
    return int(m_packets.size());
}

int64_t PacketQueue::GetSize() const {
    std::lock_guard lock(m_cs);
    return m_size;
}

REFERENCE_TIME PacketQueue::GetDuration() const {
    std::lock_guard lock(m_cs);
    auto timed = [](const std::unique_ptr<Packet>& p) { return p && p->rtStart != INVALID_TIME; };
    const auto first = std::find_if(m_packets.begin(), m_packets.end(), timed);
    if (first == m_packets.end()) return 0;
    const auto last = std::find_if(m_packets.rbegin(), m_packets.rend(), timed);
    // With a single timed packet, first and last are the same entry, giving 0. A negative span is
    // clamped to 0.
    return std::max<REFERENCE_TIME>(0, (*last)->rtStart - (*first)->rtStart);
}
