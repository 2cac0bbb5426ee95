// A synthetic telemetry sender for the drive kernel suite: each packet is
// zeroed bytes of a size with little-endian fields put at offsets the
// suite names from the games' byte layouts, so that any format can be sent.
//
// usage: telemetry_sender PORT [--gap MS] PACKET...
//          PACKET = SIZE[,TYPE@OFFSET=VALUE]...   TYPE: u8 u16 u32 f32
//          e.g. 324,u32@0=1,f32@8=8000,f32@16=3000,f32@256=39.33912,u8@318=1
// Sends to 127.0.0.1:PORT, MS ms apart (default 100). Exit 0, or 1 on error.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr size_t kLargest = 65507;

// Shifting instead of copying makes the bytes little-endian on any host. Only the low count bytes
// are kept: 300 into a u8 is 0x12C and leaves 0x2C. The caller must have checked that the field
// fits.
void put(std::vector<unsigned char>& packet, size_t at, uint32_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        packet[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// One field "TYPE@OFFSET=VALUE" into the packet; false if it is malformed or
// does not fit.
bool putField(const std::string& field, std::vector<unsigned char>& packet)
{
    const size_t atSign = field.find('@');
    const size_t equals = field.find('=');
    if (atSign == std::string::npos || equals == std::string::npos || equals < atSign) {
        return false;
    }
    const std::string type = field.substr(0, atSign);
    char* end = nullptr;
    const unsigned long offset = std::strtoul(field.c_str() + atSign + 1, &end, 10);
    // The offset's digits must run right up to the equals sign, so "u8@3x=1" is refused.
    if (end != field.c_str() + equals) {
        return false;
    }
    const char* value = field.c_str() + equals + 1;
    // Width 0 marks an unknown type, which the check below refuses.
    const size_t width = type == "u8"                       ? 1
                         : type == "u16"                    ? 2
                         : (type == "u32" || type == "f32") ? 4
                                                            : 0;
    if (width == 0 || offset + width > packet.size() || *value == '\0') {
        return false;
    }
    uint32_t bits = 0;
    if (type == "f32") {
        const float number = std::strtof(value, &end);
        // Takes the float's bit pattern, not its rounded value: 1.0 becomes 0x3F800000, sent as 00
        // 00 80 3F.
        std::memcpy(&bits, &number, sizeof bits);
    } else {
        // Base 0 also takes hex and octal, so 0x10 is 16 and 010 is 8; the offset and the size are
        // decimal only.
        const long long number = std::strtoll(value, &end, 0);
        bits = static_cast<uint32_t>(number);
    }
    if (*end != '\0') {
        return false;
    }
    put(packet, offset, bits, width);
    return true;
}

// Fields are applied from left to right, so where two overlap the later one wins. On false the
// packet may be partly filled and must not be sent.
bool build(const std::string& text, std::vector<unsigned char>& packet)
{
    size_t comma = text.find(',');
    char* end = nullptr;
    const unsigned long size = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || size > kLargest || (*end != ',' && *end != '\0')) {
        return false;
    }
    packet.assign(size, 0);
    // Each round takes the text between two commas. A trailing comma, as in "324,", gives an empty
    // field, which putField refuses.
    while (comma != std::string::npos) {
        const size_t next = text.find(',', comma + 1);
        const std::string field = text.substr(
            comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        if (!putField(field, packet)) {
            return false;
        }
        comma = next;
    }
    return true;
}

void sleepMs(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    // A signal ends nanosleep early with the remaining time stored in pause, so the next round
    // sleeps only the rest.
    while (nanosleep(&pause, &pause) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: telemetry_sender PORT [--gap MS] PACKET...\n");
        return 1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long gap = 100;
    std::vector<std::vector<unsigned char>> packets;
    for (int i = 2; i < argc; ++i) {
        // The last --gap holds for the whole run, wherever it stands among the packets.
        if (std::string(argv[i]) == "--gap" && i + 1 < argc) {
            gap = std::atol(argv[++i]);
            continue;
        }
        std::vector<unsigned char> packet;
        // All packets are built before the socket is opened, so one malformed argument means that
        // nothing is sent.
        if (!build(argv[i], packet)) {
            fprintf(stderr, "telemetry_sender: bad packet %s\n", argv[i]);
            return 1;
        }
        packets.push_back(packet);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("telemetry_sender: socket");
        return 1;
    }
    for (size_t k = 0; k < packets.size(); ++k) {
        if (sendto(fd, packets[k].data(), packets[k].size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            perror("telemetry_sender: sendto");
            return 1;
        }
        // The gap lies only between packets: three packets take two gaps, and the program ends
        // without waiting after the last.
        if (k + 1 < packets.size()) {
            sleepMs(gap);
        }
    }
    close(fd);
    return 0;
}
