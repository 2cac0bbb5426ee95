// The values the next frame set shows, shared between a source's thread
// and the sending loop. Each change is applied whole under the lock, so a
// set never carries half of one.
#ifndef LIVEVALUES_H
#define LIVEVALUES_H

#include "drivevalues.h"

#include <mutex>

class liveValues {
public:
    explicit liveValues(const driveValues& start) : m_values(start) {}

    void apply(const valueChange& change)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        applyChange(m_values, change);
    }
    // The gauges fall to rest (restValues).
    void rest()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_values = restValues(m_values);
    }
    driveValues get() const
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_values;
    }

private:
    mutable std::mutex m_lock;
    driveValues m_values;
};

#endif
