// The dashboard on the terminal of standard output: redrawn at most ten
// times a second while frames come, twice a second to age them while none
// do, and after a resize.
#ifndef DASHBOARDOUTPUT_H
#define DASHBOARDOUTPUT_H

#include <cstdint>
#include <string>

#include "dashboardscreen.h"
#include "outputpeer.h"

class dashboardOutput : public outputPeer {
public:
    explicit dashboardOutput(outputShared& shared);

    // True when standard output is a terminal that can move the cursor.
    bool open();

    void begin() override;
    void frame(const receivedFrame&, tovradec::setEnd) override {}
    void tick(int64_t now_us) override;
    int64_t nextDue() const override;
    void finish(int64_t now_us) override;

private:
    // The dashboard, then after (what ends it, if anything).
    void draw(int64_t now_us, const std::string& after);

    outputShared& m_shared;
    dashboardScreen m_screen;
    const dashboardStyle m_style;
    int64_t m_last_draw = 0;
    int64_t m_drawn_total = -1;
};

#endif
