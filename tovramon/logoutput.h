// The log: every frame in candump's log format, CAN FD frames too.
#ifndef LOGOUTPUT_H
#define LOGOUTPUT_H

#include "outputpeer.h"

class logOutput : public outputPeer {
public:
    explicit logOutput(outputShared& shared) : m_shared(shared) {}

    void frame(const receivedFrame& received, tovradec::setEnd end) override;
    void finish(int64_t now_us) override;

private:
    outputShared& m_shared;
    char m_line[256];
};

#endif
