// The decoded state as JSON, for /gauges.json and the web page's updates.
// The field names are documented in the README and the man page.
#ifndef GAUGESJSON_H
#define GAUGESJSON_H

#include <cstdint>
#include <string>

#include "bustally.h"
#include "tovradec.h"

struct runState {
    std::string m_source;      // the interface, or the log's
    uint64_t m_fd_frames = 0;  // CAN FD frames, counted with the others
    bool m_ended = false;      // the run is over: nothing more will come
    busTally m_bus;            // error frames, controller state and counters
};

// now_us is on the clock of the receive times, for the frames' ages.
std::string gaugesJson(const tovradec& decoder, const runState& run, int64_t now_us);

#endif
