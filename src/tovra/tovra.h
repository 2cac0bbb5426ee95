// tovra: the instrument cluster's seven input frames and their encoders.
//
// The setters only change bytes in memory; nothing reaches the bus until
// sendData() writes the whole set through the embedded socket.
#ifndef TOVRA_H
#define TOVRA_H

#include "Dralvo.h"

class tovra {
public:
    // All seven frames standard, length 8, data zero; no alert; not connected.
    tovra();
    // Destroys the socket, which closes it.
    ~tovra() = default;

    // Connects the cluster's socket; the result of Dralvo::connect unchanged.
    int connect(const char* interface);
    // The cluster's own socket, owned by this object and valid while it lives,
    // for the receive filter, frame input, socket options and diagnostics.
    Dralvo* getInterface();

    // Writes 0x200, 0x208, 0x210, 0x308, 0x312, 0x608 and, while an alert is
    // set, 0x550, each followed by a 1 ms pause. A failed write is reported
    // by the socket and the set goes on.
    void sendData();

    // Engine speed: 0x308 data[1..2], min(rpm, 7000) as base-250 pair.
    void setRpm(unsigned short rpm);
    // Vehicle speed: 25 * mph as base-250 pair, in 0x200 data[2..5] and
    // 0x208 data[4..7] (four copies).
    void setMph(unsigned char mph);
    // Vehicle speed from km/h (factor 0.6, truncated), through setMph.
    void setKmh(unsigned char kmh);
    // The same as setKmh; the display speed byte is not touched.
    void setDisplayKmh(unsigned char kmh);
    // Coolant temperature: 0x608 data[0] = min(temp, 136) + 40.
    void setCWTemp(unsigned char temp);
    // Display speed figure: 0x210 data[7] = mph.
    void setDisplayMph(unsigned char mph);

    // Lamps: rebuilds 0x200 data[0] and 0x308 data[3] from the flags
    // 0x01..0x40; absent flags go out.
    void setLamps(unsigned int lamps);
    // All lamps out.
    void setLampsOff();
    // Display flags 0x01..0x20 into 0x210 data[0..6]; data[7] is kept.
    void setDisplay(unsigned int flags);
    // Non-zero: 0x550 joins the set, with 0x02 -> bit 0x10 and 0x04 -> bit
    // 0x20 of data[0]. Zero: 0x550 is no longer sent.
    void setAlert(unsigned int alert);

protected:
    Dralvo m_can;
    unsigned char m_alert;
    can_frame m_can_id_200;
    can_frame m_can_id_208;
    can_frame m_can_id_210;
    can_frame m_can_id_308;
    can_frame m_can_id_312;
    can_frame m_can_id_550;
    can_frame m_can_id_608;
};

#endif
