// Fuzzes the monitor's candump log-line parser with arbitrary bytes.
//
// Checked for every input, which is one line (the parser reads exactly the
// length given, so the sanitizers catch any read past it):
//   - the kind is one of the four, and a malformed line names its reason;
//   - a classic frame holds at most 8 bytes (a remote frame's DLC at most
//     8), an identifier within its format (11 bits, or 29 with the extended
//     flag, or an error frame's class bits), and the interface lies within
//     the line and is shorter than IFNAMSIZ;
//   - an FD frame holds at most 64 bytes and flags of one hex digit;
//   - a frame written back in the monitor's own log format parses to the
//     same identifier, length, bytes and time stamp (and the same FD flags).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <net/if.h>

#include "fuzz_check.h"
#include "logreader.h"
#include "monitorformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* line = reinterpret_cast<const char*>(data);
    logRecord record;
    const logRecord::kind kind = parseLogLine(line, size, record);
    FUZZ_CHECK(kind == record.m_kind, "kind %d, record says %d", kind, record.m_kind);
    if (kind == logRecord::kBad) {
        FUZZ_CHECK(record.m_reason != nullptr && record.m_reason[0] != '\0', "no reason");
        return 0;
    }
    if (kind == logRecord::kBlank) {
        return 0;
    }
    FUZZ_CHECK(kind == logRecord::kClassic || kind == logRecord::kFd, "kind %d", kind);
    FUZZ_CHECK(record.m_interface >= line && record.m_interface_length > 0 &&
                   record.m_interface + record.m_interface_length <= line + size &&
                   record.m_interface_length < IFNAMSIZ,
               "interface outside the line");
    FUZZ_CHECK(record.m_stamp.tv_usec >= 0 && record.m_stamp.tv_usec < 1000000, "usec %ld",
               static_cast<long>(record.m_stamp.tv_usec));

    char interface[IFNAMSIZ];
    memcpy(interface, record.m_interface, record.m_interface_length);
    interface[record.m_interface_length] = '\0';
    char text[256];
    logRecord again;
    if (kind == logRecord::kClassic) {
        const can_frame& f = record.m_frame;
        FUZZ_CHECK(f.can_dlc <= CAN_MAX_DLEN, "dlc %u", f.can_dlc);
        const canid_t id = f.can_id;
        if ((id & CAN_ERR_FLAG) != 0) {
            FUZZ_CHECK((id & (CAN_EFF_FLAG | CAN_RTR_FLAG)) == 0, "error frame id %08X", id);
        } else if ((id & CAN_EFF_FLAG) != 0) {
            FUZZ_CHECK((id & ~(CAN_EFF_FLAG | CAN_RTR_FLAG)) <= CAN_EFF_MASK, "id %08X", id);
        } else {
            FUZZ_CHECK((id & ~CAN_RTR_FLAG) <= CAN_SFF_MASK, "id %08X", id);
        }
        const int n = formatLogLine(text, sizeof text, f, record.m_stamp, interface);
        FUZZ_CHECK(n > 1, "not written back");
        FUZZ_CHECK(parseLogLine(text, static_cast<size_t>(n - 1), again) == logRecord::kClassic,
                   "written back as %s, read as %s", text, again.m_reason);
        FUZZ_CHECK(again.m_frame.can_id == f.can_id && again.m_frame.can_dlc == f.can_dlc,
                   "%s read back as %08X/%u", text, again.m_frame.can_id, again.m_frame.can_dlc);
        if ((f.can_id & CAN_RTR_FLAG) == 0) {
            FUZZ_CHECK(memcmp(again.m_frame.data, f.data, f.can_dlc) == 0, "%s: data", text);
        }
    } else {
        const canfd_frame& f = record.m_fd;
        FUZZ_CHECK(f.len <= CANFD_MAX_DLEN, "len %u", f.len);
        FUZZ_CHECK(f.flags <= 0x0F, "flags %u", f.flags);
        const int n = formatFdLogLine(text, sizeof text, f, record.m_stamp, interface);
        FUZZ_CHECK(n > 1, "not written back");
        FUZZ_CHECK(parseLogLine(text, static_cast<size_t>(n - 1), again) == logRecord::kFd,
                   "written back as %s, read as %s", text, again.m_reason);
        FUZZ_CHECK(again.m_fd.can_id == f.can_id && again.m_fd.len == f.len &&
                       again.m_fd.flags == f.flags && memcmp(again.m_fd.data, f.data, f.len) == 0,
                   "%s read back differently", text);
    }
    FUZZ_CHECK(again.m_stamp.tv_sec == record.m_stamp.tv_sec &&
                   again.m_stamp.tv_usec == record.m_stamp.tv_usec,
               "%s: time stamp", text);
    return 0;
}
