// The cluster's frame set: which frames go out, in which order, the pause
// after each, and where a set ends. tovra::sendData and the driver's sendSet
// walk this table; the decoder tells the end of a set from it.
#ifndef FRAMESET_H
#define FRAMESET_H

#include <cstdint>
#include <linux/can.h>

namespace frameset {

struct slot {
    canid_t m_id;
    bool m_alert_only;  // sent only while an alert is set
};

// The order on the wire. The alert frame goes last, and only while an alert
// is set: the set's last frame is 0x608 without an alert and 0x550 with one.
constexpr slot kOrder[] = {
    {0x200, false}, {0x208, false}, {0x210, false}, {0x308, false},
    {0x312, false}, {0x608, false}, {0x550, true},
};
constexpr int kSlots = sizeof kOrder / sizeof kOrder[0];

// The pause after every frame of the set, in microseconds.
constexpr int64_t kFramePauseUs = 1000;

// The last frame every set has: after it only the alert frame may follow.
constexpr canid_t lastOfEverySet()
{
    canid_t last = 0;
    for (const slot& s : kOrder) {
        if (!s.m_alert_only) {
            last = s.m_id;
        }
    }
    return last;
}
constexpr canid_t kLastOfEverySet = lastOfEverySet();

// The frame sent only while an alert is set.
constexpr canid_t alertFrame()
{
    canid_t alert = 0;
    for (const slot& s : kOrder) {
        if (s.m_alert_only) {
            alert = s.m_id;
        }
    }
    return alert;
}
constexpr canid_t kAlertFrame = alertFrame();

// Walks the set in order: send(id) for each frame due (the alert frame only
// while alert_on), then pause().
template <typename Send, typename Pause>
void walk(bool alert_on, Send send, Pause pause)
{
    for (const slot& s : kOrder) {
        if (s.m_alert_only && !alert_on) {
            continue;
        }
        send(s.m_id);
        pause();
    }
}

}  // namespace frameset

#endif
