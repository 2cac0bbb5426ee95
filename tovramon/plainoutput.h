// The plain decoded lines: one line per whole frame set while sets flow
// (after its alert frame, if it has one), each change otherwise, and a
// change that comes outside a set after a quiet time.
#ifndef PLAINOUTPUT_H
#define PLAINOUTPUT_H

#include <cstdint>

#include "outputpeer.h"

class plainOutput : public outputPeer {
public:
    explicit plainOutput(outputShared& shared) : m_shared(shared) {}

    void arriving(const receivedFrame& received, tovradec::setEnd end) override;
    void frame(const receivedFrame& received, tovradec::setEnd end) override;
    void tick(int64_t now_us) override;
    int64_t nextDue() const override;
    void finish(int64_t now_us) override;

private:
    int64_t nextDueByFrames() const;
    bool changed() const;
    void printChange();

    outputShared& m_shared;
    int64_t m_last_set_end = -1;  // receive time of the latest set end (-1: none)
    int64_t m_line_due = -1;      // when the latest set's line is due (-1: none)
    tovraGauges m_printed;        // the state of the latest line
    bool m_printed_any = false;
    char m_line[256];
};

#endif
