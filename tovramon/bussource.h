// The monitor's frames from a CAN interface: the receive rules, a large
// receive queue, and kernel receive time stamps.
#ifndef BUSSOURCE_H
#define BUSSOURCE_H

#include <string>

#include "Dralvo.h"
#include "framesource.h"

class busSource : public frameSource {
public:
    // allFrames: every frame on the interface (for a log); otherwise only
    // the cluster's seven standard data frames, filtered in the kernel and
    // in user space.
    explicit busSource(bool allFrames);

    // Connects to interface. Returns 0, or the negative result of the socket
    // layer, which has printed the reason.
    int open(const std::string& interface);

    result next(receivedFrame& frame, int64_t wait_us) override;

private:
    // The socket layer, with its descriptor for poll() and the options it
    // has no call for.
    class socket : public Dralvo {
    public:
        int descriptor() const { return m_socket; }
    };

    socket m_can;
    std::string m_interface;
};

#endif
