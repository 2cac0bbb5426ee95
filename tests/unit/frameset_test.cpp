// The frame set's table against the wire format written out by hand: the
// seven frames in their order, the alert frame last and only with an alert,
// 1 ms after every frame.
#include "frameset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> walked(bool alert_on)
{
    std::vector<std::string> steps;
    frameset::walk(
        alert_on,
        [&steps](canid_t id) {
            char text[16];
            snprintf(text, sizeof text, "w%03x", id);
            steps.push_back(text);
        },
        [&steps] { steps.push_back("p" + std::to_string(frameset::kFramePauseUs)); });
    return steps;
}

TEST(FrameSet, OrderPausesAndEnd)
{
    EXPECT_EQ(walked(false),
              (std::vector<std::string>{"w200", "p1000", "w208", "p1000", "w210", "p1000", "w308",
                                        "p1000", "w312", "p1000", "w608", "p1000"}));
    EXPECT_EQ(walked(true), (std::vector<std::string>{"w200", "p1000", "w208", "p1000", "w210",
                                                      "p1000", "w308", "p1000", "w312", "p1000",
                                                      "w608", "p1000", "w550", "p1000"}));
    EXPECT_EQ(frameset::kLastOfEverySet, 0x608U);
    EXPECT_EQ(frameset::kAlertFrame, 0x550U);
}

}  // namespace
