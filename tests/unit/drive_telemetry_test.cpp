// Which game's parser a packet goes to (telemetry.h), by size and header,
// and --game's names. Packets are zeroed bytes of the size, with the F1
// header's packetFormat put at 0 where a case says so.
#include "telemetry.h"

#include "packet_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::packetWriter;

TEST(Telemetry, RecognisedBySizeAndHeader)
{
    using game = telemetryGame;
    const struct {
        size_t size;
        unsigned format;  // u16 at 0
        game wanted;
        game got;
    } cases[] = {
        {92, 0, game::kAny, game::kOutGauge},
        {96, 0, game::kAny, game::kOutGauge},
        {140, 0, game::kAny, game::kOutGauge},  // a mod's longer packet
        {255, 0, game::kAny, game::kOutGauge},
        {232, 0, game::kAny, game::kForza},
        {311, 1, game::kAny, game::kForza},
        {324, 0, game::kAny, game::kForza},
        {331, 1, game::kAny, game::kForza},
        {256, 0, game::kAny, game::kDirt},
        {264, 0, game::kAny, game::kDirt},
        {1352, 2024, game::kAny, game::kF1},
        {1239, 2023, game::kAny, game::kF1},
        {44, 2025, game::kAny, game::kF1},  // a Session's first bytes
        {29, 2025, game::kAny, game::kF1},
        {1352, 2026, game::kAny, game::kF1},      // a later season: refused by F1's reader
        {96, 2026, game::kAny, game::kOutGauge},  // an OutGauge time, not a season
        {1352, 2022, game::kAny, game::kDirt},
        {91, 0, game::kAny, game::kAny},
        {0, 0, game::kAny, game::kAny},
        {28, 2024, game::kAny, game::kAny},
        // A game named reads every packet.
        {324, 0, game::kOutGauge, game::kOutGauge},
        {10, 0, game::kForza, game::kForza},
        {264, 0, game::kF1, game::kF1},
        {92, 2024, game::kDirt, game::kDirt},
    };
    for (const auto& c : cases) {
        packetWriter p(c.size);
        if (c.size >= 2) {
            p.u16(0, c.format);
        }
        std::string reason;
        const game got = recogniseGame(p.data(), p.size(), c.wanted, reason);
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.got))
            << c.size << " bytes, format " << c.format;
        EXPECT_EQ(reason.empty(), got != game::kAny) << c.size << " bytes: " << reason;
    }
}

TEST(Telemetry, GameNames)
{
    const struct {
        const char* text;
        bool ok;
        telemetryGame game;
    } cases[] = {
        {"outgauge", true, telemetryGame::kOutGauge},
        {"forza", true, telemetryGame::kForza},
        {"f1", true, telemetryGame::kF1},
        {"dirt", true, telemetryGame::kDirt},
        {"F1", false, telemetryGame::kAny},
        {"", false, telemetryGame::kAny},
        {"any", false, telemetryGame::kAny},
        {"forza ", false, telemetryGame::kAny},
    };
    for (const auto& c : cases) {
        telemetryGame game = telemetryGame::kAny;
        EXPECT_EQ(parseGame(c.text, game), c.ok) << c.text;
        EXPECT_EQ(static_cast<int>(game), static_cast<int>(c.game)) << c.text;
    }
}

}  // namespace
