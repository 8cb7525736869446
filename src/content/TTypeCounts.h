#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

// Counts by frame type key, kept in the order the keys first came. A small open-addressed table: a type is counted
// for every frame, where a tree of names would cost more than finding the frame did.
class TTypeCounts {
public:
    using TEntry = std::pair<quint64, qint64>;

    void Add(quint64 key, qint64 count = 1) {
        if (2 * (m_entries.size() + 1) > m_slots.size())
            Grow();
        std::size_t slot = SlotOf(key);
        while (m_slots[slot] != 0) {
            TEntry& entry = m_entries[m_slots[slot] - 1];
            if (entry.first == key) {
                entry.second += count;
                return;
            }
            slot = (slot + 1) & (m_slots.size() - 1);
        }
        m_entries.emplace_back(key, count);
        m_slots[slot] = quint32(m_entries.size());
    }
    bool Contains(quint64 key) const {
        if (m_slots.empty())
            return false;
        for (std::size_t slot = SlotOf(key); m_slots[slot] != 0; slot = (slot + 1) & (m_slots.size() - 1))
            if (m_entries[m_slots[slot] - 1].first == key)
                return true;
        return false;
    }
    const std::vector<TEntry>& Entries() const { return m_entries; }
    std::size_t Size() const { return m_entries.size(); }
    void Clear() {
        m_entries.clear();
        m_slots.assign(m_slots.size(), 0);
    }

private:
    std::size_t SlotOf(quint64 key) const {
        return std::size_t((key * 0x9E3779B97F4A7C15ULL) >> 32) & (m_slots.size() - 1);
    }
    void Grow() {
        m_slots.assign(m_slots.empty() ? 64 : 2 * m_slots.size(), 0);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            std::size_t slot = SlotOf(m_entries[i].first);
            while (m_slots[slot] != 0)
                slot = (slot + 1) & (m_slots.size() - 1);
            m_slots[slot] = quint32(i + 1);
        }
    }

    std::vector<TEntry> m_entries;
    std::vector<quint32> m_slots; // index + 1 into m_entries, 0 for none; at most half full
};
