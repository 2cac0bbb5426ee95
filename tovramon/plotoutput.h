// The plot of the whole run (--plot FILE): every frame's state gathered
// into a bounded series while the run goes, and the picture written once,
// whole, at its end.
#ifndef PLOTOUTPUT_H
#define PLOTOUTPUT_H

#include <cstdint>

#include "gaugesample.h"
#include "outputpeer.h"
#include "plotseries.h"

class plotOutput : public outputPeer {
public:
    explicit plotOutput(outputShared& shared) : m_shared(shared) {}

    void frame(const receivedFrame& received, tovradec::setEnd end) override;
    void finish(int64_t now_us) override;

private:
    outputShared& m_shared;
    gaugeSampler m_sampler;
    plotSeries m_series;
    int64_t m_last_mono = -1;  // when the latest frame was taken
};

#endif
