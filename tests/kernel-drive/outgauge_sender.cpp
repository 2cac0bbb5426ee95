// A synthetic OutGauge sender for the tests and the benchmark: writes the
// packets a racing game would send, laid out by hand from the packet
// description (little-endian, 92 bytes, 96 with the ID).
//
// usage: outgauge_sender PORT [--gap MS] PACKET...
//          PACKET = SPEED,RPM,ENGTEMP,SHOWLIGHTS[,SIZE]  (floats as strtod
//          reads them, nan and inf included; SIZE in bytes, default 92)
//        outgauge_sender PORT --sweep N [--gap MS]
//          N packets, the k-th with the speed of (k mod 200) + 1 mph; prints
//          "SECONDS.MICROSECONDS MPH" (CLOCK_REALTIME before the send) per packet
//        outgauge_sender PORT --drive N
//          N packets at a game's 60 a second (on absolute deadlines, --gap
//          unused), speed and engine speed rising and falling smoothly as in
//          a drive: speed 0 to 150 mph and back in 20 s, rpm 1000 to 6000
//          and back in 5 s; prints "SECONDS.MICROSECONDS MPH RPM" per packet
// Sends to 127.0.0.1:PORT, MS ms apart (default 100). Exit 0, or 1 on error.
#include <arpa/inet.h>
#include <cmath>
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

struct packetShape {
    float m_speed = 0;
    float m_rpm = 0;
    float m_temp = 0;
    uint32_t m_lights = 0;
    size_t m_size = 92;
};

void putWord(unsigned char* at, uint32_t word)
{
    at[0] = static_cast<unsigned char>(word);
    at[1] = static_cast<unsigned char>(word >> 8);
    at[2] = static_cast<unsigned char>(word >> 16);
    at[3] = static_cast<unsigned char>(word >> 24);
}

void putFloat(unsigned char* at, float value)
{
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    putWord(at, word);
}

std::vector<unsigned char> build(const packetShape& shape, uint32_t time)
{
    std::vector<unsigned char> packet(shape.m_size < 96 ? 96 : shape.m_size, 0);
    putWord(&packet[0], time);
    std::memcpy(&packet[4], "TEST", 4);
    packet[10] = 3;  // second gear
    putFloat(&packet[12], shape.m_speed);
    putFloat(&packet[16], shape.m_rpm);
    putFloat(&packet[24], shape.m_temp);
    putWord(&packet[40], 0x7FF);  // the car has every lamp
    putWord(&packet[44], shape.m_lights);
    std::memcpy(&packet[60], "synthetic", 9);
    packet.resize(shape.m_size);
    return packet;
}

bool parseShape(const char* text, packetShape& shape)
{
    double values[5] = {0, 0, 0, 0, 92};
    const char* at = text;
    int count = 0;
    while (count < 5) {
        char* end = nullptr;
        values[count++] = std::strtod(at, &end);
        if (end == at) {
            return false;
        }
        if (*end == '\0') {
            break;
        }
        if (*end != ',') {
            return false;
        }
        at = end + 1;
    }
    if (count < 4) {
        return false;
    }
    shape.m_speed = static_cast<float>(values[0]);
    shape.m_rpm = static_cast<float>(values[1]);
    shape.m_temp = static_cast<float>(values[2]);
    shape.m_lights = static_cast<uint32_t>(values[3]);
    shape.m_size = static_cast<size_t>(values[4]);
    return shape.m_size <= 1024;
}

// The drive's values at packet k: half cosines, so that every step between
// packets is small and none is a whole mph.
constexpr double kDriveRate = 60.0;  // packets a second
constexpr double kPi = 3.14159265358979323846;

void driveValues(long k, double& mph, double& rpm)
{
    const double seconds = static_cast<double>(k) / kDriveRate;
    mph = 75.0 * (1.0 - std::cos(2.0 * kPi * seconds / 20.0));
    rpm = 3500.0 - 2500.0 * std::cos(2.0 * kPi * seconds / 5.0);
}

void sleepUntil(const timespec& when)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
    }
}

void sleepMs(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr,
                "usage: outgauge_sender PORT [--gap MS] PACKET... | --sweep N | --drive N\n");
        return 1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long gap = 100;
    long sweep = -1;
    long drive = -1;
    std::vector<packetShape> packets;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--gap" || arg == "--sweep" || arg == "--drive") && i + 1 < argc) {
            (arg == "--gap" ? gap : arg == "--sweep" ? sweep : drive) = std::atol(argv[++i]);
            continue;
        }
        packetShape shape;
        if (!parseShape(argv[i], shape)) {
            fprintf(stderr, "outgauge_sender: bad packet %s\n", argv[i]);
            return 1;
        }
        packets.push_back(shape);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("outgauge_sender: socket");
        return 1;
    }
    const long total = drive >= 0 ? drive : sweep >= 0 ? sweep : static_cast<long>(packets.size());
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long k = 0; k < total; ++k) {
        packetShape shape;
        unsigned mph = 0;
        double driveMph = 0;
        double driveRpm = 0;
        if (drive >= 0) {
            driveValues(k, driveMph, driveRpm);
            shape.m_speed = static_cast<float>(driveMph / 2.236936);
            shape.m_rpm = static_cast<float>(driveRpm);
            shape.m_temp = 90;
        } else if (sweep >= 0) {
            mph = static_cast<unsigned>(k % 200) + 1;
            shape.m_speed = static_cast<float>(mph / 2.236936);
            shape.m_rpm = static_cast<float>(1000 + 20 * (k % 250));
            shape.m_temp = 90;
        } else {
            shape = packets[static_cast<size_t>(k)];
        }
        const std::vector<unsigned char> packet = build(shape, static_cast<uint32_t>(k * gap));
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) < 0) {
            perror("outgauge_sender: sendto");
            return 1;
        }
        if (drive >= 0) {
            printf("%lld.%06ld %.3f %.1f\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                   driveMph, driveRpm);
        } else if (sweep >= 0) {
            printf("%lld.%06ld %u\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, mph);
        }
        if (k + 1 < total && drive >= 0) {
            const long long next = static_cast<long long>(start.tv_nsec) +
                                   static_cast<long long>((k + 1) * 1e9 / kDriveRate);
            timespec when{start.tv_sec + static_cast<time_t>(next / 1000000000LL),
                          static_cast<long>(next % 1000000000LL)};
            sleepUntil(when);
        } else if (k + 1 < total) {
            sleepMs(gap);
        }
    }
    fflush(stdout);
    close(fd);
    return 0;
}
