/*
 * Sorts telemetry packets by game, from the format number in the header and the size alone. The
 * sizes of the games overlap, so the order of the tests decides the result. A game recognised here
 * is only a candidate: its parser can still refuse the packet.
 */
#include "telemetry.h"

#include "dirt.h"
#include "f1udp.h"
#include "forza.h"
#include "outgauge.h"

namespace {

constexpr unsigned kFirstF1Format = 2023;
constexpr unsigned kLastKnownF1Format = 2025;
constexpr unsigned kLastF1Year = 2099;

}  // namespace

// The match is exact, capitals included; on false, game keeps the value it had.
bool parseGame(const std::string& text, telemetryGame& game)
{
    const struct {
        const char* m_name;
        telemetryGame m_game;
    } names[] = {{"outgauge", telemetryGame::kOutGauge},
                 {"forza", telemetryGame::kForza},
                 {"f1", telemetryGame::kF1},
                 {"dirt", telemetryGame::kDirt}};
    for (const auto& name : names) {
        if (text == name.m_name) {
            game = name.m_game;
            return true;
        }
    }
    return false;
}

const char* gameText(telemetryGame game)
{
    switch (game) {
    case telemetryGame::kOutGauge: return "OutGauge";
    case telemetryGame::kForza: return "Forza";
    case telemetryGame::kF1: return "F1";
    case telemetryGame::kDirt: return "DiRT";
    case telemetryGame::kAny: break;
    }
    return "OutGauge, Forza, F1 or DiRT";
}

telemetryGame recogniseGame(const unsigned char* data, size_t size, telemetryGame wanted,
                            std::string& reason)
{
    // A named game skips the tests, so even a packet of an impossible size goes to that game's
    // parser, which has to refuse it.
    if (wanted != telemetryGame::kAny) {
        return wanted;
    }
    const unsigned format = f1PacketFormat(data, size);
    if (format >= kFirstF1Format && format <= kLastKnownF1Format) {
        return telemetryGame::kF1;
    }
    // A later season's packets are named as F1's and refused, not read as DiRT's.
    if (size >= kDirtMinSize && format > kLastKnownF1Format && format <= kLastF1Year) {
        return telemetryGame::kF1;
    }
    // Must come before the OutGauge and DiRT ranges, which would take Forza's sizes: 232 lies
    // within 92 to 255, and 311 is above 256.
    if (isForzaSize(size)) {
        return telemetryGame::kForza;
    }
    if (size >= kOutGaugeSize && size < kDirtMinSize) {
        return telemetryGame::kOutGauge;
    }
    if (size >= kDirtMinSize) {
        return telemetryGame::kDirt;
    }
    reason = std::to_string(size) + " bytes, no packet of OutGauge, Forza, F1 or DiRT";
    return telemetryGame::kAny;
}
