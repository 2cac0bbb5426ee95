// A further output of the monitor's run, fed by the loop beside the
// monitor's own output: it sees the decoded state on each turn of the loop
// and at the end.
#ifndef MONITORVIEW_H
#define MONITORVIEW_H

#include <cstdint>

class monitorOutput;

class monitorView {
public:
    virtual ~monitorView() = default;
    // On each turn of the loop (at least ten times a second), now_us on the
    // monotonic clock. Must not wait for anything.
    virtual void tick(int64_t now_us, const monitorOutput& output) = 0;
    // The run has ended, its summary written.
    virtual void finish(int64_t now_us, const monitorOutput& output) = 0;
};

#endif
