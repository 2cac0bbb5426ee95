/*
 * Formats each frame as a log line in its own buffer, passes it to the shared output and flushes
 * that at the end.
 */
#include "logoutput.h"

void logOutput::frame(const receivedFrame& received, tovradec::setEnd)
{
    m_shared.addLine(m_line,
                     formatLogLine(m_line, sizeof m_line, received.m_frame, received.m_fd,
                                   received.m_stamp, m_shared.m_interface.c_str()),
                     sizeof m_line);
}

void logOutput::finish(int64_t)
{
    m_shared.flushLines();
}
