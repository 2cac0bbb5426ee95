/*
 * Encodes gauge values into frames kept in memory and writes them out as a set. Each setter
 * overwrites only its own bytes, so a value is repeated in every later set until it is set again.
 * sendData reads these frames and the alert flag, leaving both unchanged. The socket must be
 * connected before a set can reach the bus.
 */
#include "tovra.h"

#include <cstring>
#include <unistd.h>

#include "frameset.h"
#include "gaugelimits.h"

namespace {

// The decoder in tovradec takes its limits from the same gauges constants, so a change there moves
// both sides together.
constexpr unsigned short kMaxRpm = gauges::kMaxRpm;
constexpr unsigned char kMaxTemp = gauges::kMaxCoolant;
constexpr unsigned char kTempOffset = gauges::kCoolantOffset;
// Speed and engine speed travel as (hbyte, lbyte) = value in base 250.
constexpr unsigned int kPairBase = gauges::kPairBase;
constexpr unsigned int kSpeedUnitsPerMph = gauges::kSpeedUnitsPerMph;
constexpr useconds_t kFramePause = frameset::kFramePauseUs;

void initFrame(can_frame& frame, canid_t id)
{
    std::memset(&frame, 0, sizeof frame);
    frame.can_id = id;
    frame.can_dlc = 8;
}

}  // namespace

tovra::tovra() : m_alert(0)
{
    // Zeroed frames make a set sendable before any setter has run; the decoder accepts coolant
    // byte 0 as never set.
    initFrame(m_can_id_200, 0x200);
    initFrame(m_can_id_208, 0x208);
    initFrame(m_can_id_210, 0x210);
    initFrame(m_can_id_308, 0x308);
    initFrame(m_can_id_312, 0x312);
    initFrame(m_can_id_550, 0x550);
    initFrame(m_can_id_608, 0x608);
}

int tovra::connect(const char* interface)
{
    return m_can.connect(interface);
}

Dralvo* tovra::getInterface()
{
    return &m_can;
}

void tovra::sendData()
{
    // The member that holds each identifier's frame.
    const auto frameOf = [this](canid_t id) -> const can_frame* {
        switch (id) {
        case 0x200: return &m_can_id_200;
        case 0x208: return &m_can_id_208;
        case 0x210: return &m_can_id_210;
        case 0x308: return &m_can_id_308;
        case 0x312: return &m_can_id_312;
        case 0x550: return &m_can_id_550;
        // Also catches any identifier not listed above: a new one in the walk needs its own case,
        // or the 0x608 frame goes out in its place.
        default: return &m_can_id_608;
        }
    };
    frameset::walk(
        m_alert != 0, [&](canid_t id) { m_can.writeMsg(frameOf(id)); },
        [] { usleep(kFramePause); });
}

void tovra::setRpm(unsigned short rpm)
{
    const unsigned int limited = rpm > kMaxRpm ? kMaxRpm : rpm;
    // 6789 rpm gives 27 and 39, as 27 * 250 + 39 = 6789.
    m_can_id_308.data[1] = static_cast<__u8>(limited / kPairBase);
    m_can_id_308.data[2] = static_cast<__u8>(limited % kPairBase);
}

void tovra::setMph(unsigned char mph)
{
    // 55 mph is 1375 units, sent as 5 and 125. The largest input, 255, gives 6375 units, or 25 and
    // 125, so no limit is needed. The decoder reports a mismatch when the copies differ.
    const unsigned int units = mph * kSpeedUnitsPerMph;
    const auto hbyte = static_cast<__u8>(units / kPairBase);
    const auto lbyte = static_cast<__u8>(units % kPairBase);
    m_can_id_200.data[2] = hbyte;
    m_can_id_200.data[3] = lbyte;
    m_can_id_200.data[4] = hbyte;
    m_can_id_200.data[5] = lbyte;
    m_can_id_208.data[4] = hbyte;
    m_can_id_208.data[5] = lbyte;
    m_can_id_208.data[6] = hbyte;
    m_can_id_208.data[7] = lbyte;
}

void tovra::setKmh(unsigned char kmh)
{
    // The factor is 0.6 in single precision, truncated to 16 bits, low 8 kept.
    const auto mph = static_cast<unsigned short>(static_cast<float>(kmh) * gauges::kSetKmhFactor);
    // 99 km/h gives 59.4, so 59 mph. The largest input, 255, gives 153, which fits the byte.
    setMph(static_cast<unsigned char>(mph));
}

void tovra::setDisplayKmh(unsigned char kmh)
{
    setKmh(kmh);
}

void tovra::setCWTemp(unsigned char temp)
{
    // Limiting before the offset is added keeps the sum within a byte: 255 becomes 136 and is sent
    // as 176.
    const unsigned int limited = temp > kMaxTemp ? kMaxTemp : temp;
    m_can_id_608.data[0] = static_cast<__u8>(limited + kTempOffset);
}

void tovra::setDisplayMph(unsigned char mph)
{
    m_can_id_210.data[7] = mph;
}

void tovra::setLamps(unsigned int lamps)
{
    __u8 lamps_200 = 0;
    __u8 lamps_308 = 0;
    if ((lamps & 0x01U) != 0) lamps_200 |= 0x04;
    if ((lamps & 0x02U) != 0) lamps_200 |= 0x08;
    if ((lamps & 0x04U) != 0) lamps_200 |= 0x02;
    if ((lamps & 0x08U) != 0) lamps_308 |= 0x02;
    if ((lamps & 0x10U) != 0) lamps_200 |= 0x10;
    if ((lamps & 0x20U) != 0) lamps_200 |= 0x20;
    if ((lamps & 0x40U) != 0) lamps_308 |= 0x01;
    // Whole bytes are replaced, which puts out lamps left from an earlier call. Flags 0x09 give
    // 0x04 here and 0x02 in the 0x308 frame, whose rpm bytes stay.
    m_can_id_200.data[0] = lamps_200;
    m_can_id_308.data[3] = lamps_308;
}

void tovra::setLampsOff()
{
    m_can_id_308.data[3] = 0;
    m_can_id_200.data[0] = 0;
}

void tovra::setDisplay(unsigned int flags)
{
    // data[7] is the display speed and stays.
    std::memset(m_can_id_210.data, 0, 7);
    if ((flags & 0x01U) != 0) m_can_id_210.data[5] |= 0x01;
    // Flags 0x02 and 0x08 share this byte: 0x0A gives 0x09.
    if ((flags & 0x02U) != 0) m_can_id_210.data[4] |= 0x08;
    if ((flags & 0x04U) != 0) m_can_id_210.data[3] = 0x80;
    if ((flags & 0x08U) != 0) m_can_id_210.data[4] |= 0x01;
    if ((flags & 0x10U) != 0) m_can_id_210.data[5] |= 0x02;
    if ((flags & 0x20U) != 0) m_can_id_210.data[5] |= 0x08;
}

void tovra::setAlert(unsigned int alert)
{
    if (alert == 0) {
        // The 0x550 data keeps its old bits, which the next non-zero alert replaces.
        m_alert = 0;
        return;
    }
    m_alert = 1;
    // An alert of 0x01 sets no bit, yet the frame is still sent, with data[0] zero.
    __u8 bits = 0;
    if ((alert & 0x02U) != 0) bits |= 0x10;
    if ((alert & 0x04U) != 0) bits |= 0x20;
    m_can_id_550.data[0] = bits;
}
