// The picture of the cluster's face (--svg): rewritten at most once a
// second while frames come, and at the end.
#ifndef SVGOUTPUT_H
#define SVGOUTPUT_H

#include <cstdint>

#include "outputpeer.h"

class svgOutput : public outputPeer {
public:
    explicit svgOutput(outputShared& shared) : m_shared(shared) {}

    void begin() override;
    void frame(const receivedFrame&, tovradec::setEnd) override {}
    void tick(int64_t now_us) override;
    int64_t nextDue() const override;
    void finish(int64_t now_us) override;

private:
    void write();

    outputShared& m_shared;
    int64_t m_last_svg = 0;
    uint64_t m_svg_total = 0;
};

#endif
