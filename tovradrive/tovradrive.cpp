// tovradrive: makes the instrument cluster show given values, a script's,
// or a racing game's (OutGauge), one frame set per period on fixed deadlines.
#include "busjudge.h"
#include "busload.h"
#include "busreport.h"
#include "buswatch.h"
#include "calibration.h"
#include "cankernel.h"
#include "drivecluster.h"
#include "driveloop.h"
#include "driveoptions.h"
#include "linkkeeper.h"
#include "livevalues.h"
#include "outgaugesource.h"
#include "pacer.h"
#include "scriptsource.h"
#include "servicenotify.h"
#include "standardfds.h"
#include "stopsignals.h"
#include "sweep.h"
#include "telemetrysource.h"
#include "walkrun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

// The exit status of a run whose frames never reached a bus, or that ended with the bus in a
// condition that keeps them from the cluster.
constexpr int kExitNothingReachedTheBus = 3;

std::unique_ptr<driveSource> openTelemetry(const driveOptions& options, int& status)
{
    telemetryRules rules;
    rules.m_game = options.m_game;
    rules.m_follow.m_map = options.m_lamp_map;
    rules.m_follow.m_shift_at = options.m_shift_at;
    rules.m_follow.m_true_rpm = options.m_true_rpm;
    rules.m_timeout_seconds = options.m_timeout;
    auto packets = std::make_unique<telemetrySource>(rules);
    std::string reason;
    status = 1;
    if (!options.m_telemetry_file.empty()) {
        if (!packets->play(options.m_telemetry_file, options.m_speed, reason)) {
            fprintf(stderr, "tovradrive: cannot play %s: %s\n", options.m_telemetry_file.c_str(),
                    reason.c_str());
            return nullptr;
        }
    } else if (!packets->open(options.m_listen)) {
        fprintf(stderr, "tovradrive: cannot listen on %s: %s\n",
                formatAddress(options.m_listen).c_str(), strerror(errno));
        return nullptr;
    }
    if (!options.m_record.empty() && !packets->record(options.m_record, reason)) {
        fprintf(stderr, "tovradrive: cannot record to %s: %s\n", options.m_record.c_str(),
                reason.c_str());
        return nullptr;
    }
    status = 0;
    return packets;
}

// The source named on the command line, opened; null without one. Sets
// status to 1 (after the line saying why) if it cannot be opened.
std::unique_ptr<driveSource> openSource(const driveOptions& options, int& status)
{
    if (!options.m_script.empty()) {
        auto script = std::make_unique<scriptSource>();
        if (!script->open(options.m_script)) {
            fprintf(stderr, "tovradrive: cannot open %s: %s\n", options.m_script.c_str(),
                    strerror(errno));
            status = 1;
            return nullptr;
        }
        return script;
    }
    if (options.m_outgauge) {
        auto packets = std::make_unique<outgaugeSource>(options.m_lamp_map, options.m_timeout);
        if (!packets->open(options.m_listen)) {
            fprintf(stderr, "tovradrive: cannot listen on %s: %s\n",
                    formatAddress(options.m_listen).c_str(), strerror(errno));
            status = 1;
            return nullptr;
        }
        return packets;
    }
    if (options.m_telemetry || !options.m_telemetry_file.empty()) {
        return openTelemetry(options, status);
    }
    return nullptr;
}

std::string sourceText(const driveOptions& options)
{
    if (!options.m_script.empty()) {
        return "values from " + (options.m_script == "-" ? std::string("stdin") : options.m_script);
    }
    if (options.m_outgauge) {
        return "values from OutGauge on " + formatAddress(options.m_listen);
    }
    const std::string games = gameText(options.m_game);
    if (options.m_telemetry) {
        std::string text =
            "values from " + games + " telemetry on " + formatAddress(options.m_listen);
        return options.m_record.empty() ? text : text + ", recorded to " + options.m_record;
    }
    if (!options.m_telemetry_file.empty()) {
        char pace[32];
        snprintf(pace, sizeof pace, " at %g times its pace", options.m_speed);
        return "values from " + games + " telemetry recorded in " + options.m_telemetry_file +
               (options.m_speed == 1 ? "" : pace);
    }
    return "fixed values";
}

// What the start line says about the interface: "can0 at 500000 bit/s, error-active" for a
// controller, the name alone for others (vcan).
std::string interfaceText(const std::string& interface, const busWatch* watch)
{
    if (watch == nullptr || !watch->healthKnown() || !watch->health().m_hasController) {
        return interface;
    }
    const bushealth::LinkHealth& health = watch->health();
    std::string text = interface;
    if (health.m_bitrate != 0) {
        text += " at " + std::to_string(health.m_bitrate) + " bit/s";
    }
    return text + ", " + bushealth::stateName(health.m_state);
}

// The calibration walk: the terminal checked and the table to add to read
// before anything is sent.
int calibrate(const driveOptions& options)
{
    std::string error;
    if (!walkTerminalReady(error)) {
        fprintf(stderr, "tovradrive: %s\n", error.c_str());
        return 1;
    }
    walkPlan plan;
    plan.m_gauge = options.m_walk_gauge;
    plan.m_file = options.m_calibration;
    plan.m_interface = options.m_interface;
    plan.m_period_ns = static_cast<int64_t>(options.m_period_ms) * kNsPerMs;
    plan.m_start = options.m_start;
    if (plan.m_file != "-" && access(plan.m_file.c_str(), F_OK) == 0 &&
        !readCalibrationFile(plan.m_file, plan.m_keep, error)) {
        fprintf(stderr, "tovradrive: %s\n", error.c_str());
        return 1;
    }
    driveCluster cluster(options.m_interface);
    if (cluster.connect(options.m_interface.c_str()) < 0) {
        fprintf(stderr, "tovradrive: cannot open %s: %s\n", options.m_interface.c_str(),
                strerror(errno));
        return -1;
    }
    cluster.getInterface()->hideErrors();
    return runWalk(cluster, plan, stopRequested());
}

}  // namespace

int main(int argc, char** argv)
{
    if (openStandardDescriptors("tovradrive") != 0) return 1;
    driveOptions options;
    const int parsed = parseDriveOptions(argc, argv, options);
    if (parsed >= 0) {
        return parsed;
    }

    // The sleep until the next set returns at once: the park set goes out.
    catchStopSignals();
    // A closed standard error (a terminal gone, "2>&1 | head") costs the
    // lines, never the park set.
    ignoreBrokenPipes();

    calibrationTable table;
    std::string error;
    if (options.m_calibrate) {
        return calibrate(options);
    }
    if (!options.m_calibration.empty() &&
        !readCalibrationFile(options.m_calibration, table, error)) {
        fprintf(stderr, "tovradrive: %s\n", error.c_str());
        return 1;
    }

    int status = 0;
    std::unique_ptr<driveSource> source = openSource(options, status);
    if (status != 0) {
        return status;
    }
    const char* interface = options.m_interface.c_str();
    if (reportMissingCan("tovradrive")) {
        return -1;
    }
    driveCluster cluster(options.m_interface);
    busReport report(options.m_interface, stderr);
    // An interface that is not there yet, or down, is waited for; its lines go through report.
    linkKeeper keeper(cluster, options.m_interface, report);
    if (!keeper.start()) {
        return -1;
    }
    // From here on, failed writes are reported by the cluster, once per failure.
    cluster.getInterface()->hideErrors();
    cluster.setCalibration(table);

    const int64_t period = static_cast<int64_t>(options.m_period_ms) * kNsPerMs;

    // The bus's condition, looked at after each set, on a socket of its own bound to the
    // interface: opened anew each time the cluster is (the interface may be a new one).
    std::unique_ptr<busWatch> watch;
    uint64_t confirmedBefore = 0;  // by the watches of earlier connections
    auto openWatch = [&] {
        if (watch) {
            confirmedBefore += watch->confirmed();
        }
        watch = std::make_unique<busWatch>(options.m_interface);
        std::string watchError;
        if (!watch->open(watchError)) {
            fprintf(stderr, "tovradrive: cannot watch %s's condition: %s\n", interface,
                    watchError.c_str());
            watch.reset();
        }
    };
    auto judge = [&] {
        if (!watch) {
            return;
        }
        const busFacts& facts =
            watch->check(monotonicNs(), cluster.framesFailed(), cluster.noBufsSince());
        const busVerdict verdict = judgeBus(options.m_interface, facts);
        report.judge(verdict.m_condition, verdict.m_line, cluster.framesLost(), monotonicNs());
        cluster.setDropping(verdict.m_condition == busCondition::BusOff ||
                            verdict.m_condition == busCondition::ListenOnly);
    };
    if (keeper.exists()) {
        openWatch();  // also on a link that is down: the start line names its state
    }
    keeper.onConnect([&] {
        openWatch();
        judge();
    });

    // A controller's bit rate says whether the set fits the period; a virtual
    // bus, or one whose health cannot be read, has none to judge by.
    if (watch && watch->healthKnown() && watch->health().m_bitrate != 0) {
        std::string line;
        const int verdict =
            judgePeriod(kLargestSet, watch->health().m_bitrate, period, options.m_interface, line);
        if (verdict != 0) {
            fprintf(stderr, "tovradrive: %s\n", line.c_str());
        }
        if (verdict == 2) {
            return 2;
        }
    }

    const std::string started = interfaceText(options.m_interface, watch.get()) + ", a set every " +
                                std::to_string(options.m_period_ms) + " ms, " + sourceText(options);
    fprintf(stderr, "tovradrive: %s\n", started.c_str());
    keeper.tellStart();
    judge();  // a controller that only listens, or is off the bus, is told before any set
    // After each set, the park set too: the bus's condition, and the service
    // manager's watchdog told the loop is alive; while the interface is away,
    // at each set not sent.
    serviceNotify service;
    cluster.afterEachSet([&] {
        judge();
        service.alive(monotonicNs());
    });
    keeper.whileAway([&] { service.alive(monotonicNs()); });

    // The sweep before the source starts, so that a script's first line and
    // its waits count from the values' first set. After it, the values'
    // first set keeps its rhythm: the deadline after the sweep's last set.
    // Not on an interface that is away: the run waits for it first.
    int64_t afterSweep = -1;
    if (options.m_sweep && keeper.present()) {
        afterSweep = runSweep(cluster, options.m_start, period, monotonicNs(), stopRequested());
    }

    liveValues live(options.m_start);
    // A source that fails ends the run as a stop signal would.
    if (source && !source->start(live, requestStop)) {
        fprintf(stderr, "tovradrive: cannot start the source's thread: %s\n", strerror(errno));
        return 1;
    }

    if (source) {
        source->waitUntilSettled(afterSweep >= 0 ? afterSweep : monotonicNs() + period);
    }
    while (afterSweep >= 0 && stopRequested() == 0 && sleepUntil(afterSweep) == EINTR) {
    }
    runLimits limits;
    limits.m_period_ns = period;
    limits.m_count = options.m_count;
    limits.m_park = options.m_park;
    service.ready(started);
    const int64_t first = afterSweep >= 0 ? afterSweep : monotonicNs();
    if (options.m_seconds > 0) {
        limits.m_end_ns = first + static_cast<int64_t>(options.m_seconds * kNsPerSecond);
    }
    const runResult run = runSets(cluster, live, limits, first, stopRequested(), &keeper);
    service.stopping();
    if (source) {
        source->stop();
    }
    const bool echoes = watch && watch->healthKnown() && watch->health().m_echo;
    if (echoes) {
        // The last frames' confirmations come once the bus carried them.
        const timespec settle{0, 50 * kNsPerMs};
        nanosleep(&settle, nullptr);
        watch->check(monotonicNs(), cluster.framesFailed(), cluster.noBufsSince());
    }
    const uint64_t confirmed = confirmedBefore + (watch ? watch->confirmed() : 0);
    fprintf(stderr, "tovradrive: %llu sets sent%s, %llu frames failed, %llu deadlines skipped",
            static_cast<unsigned long long>(run.m_sets), run.m_parked ? " and the park set" : "",
            static_cast<unsigned long long>(cluster.framesLost()),
            static_cast<unsigned long long>(run.m_skipped));
    if (keeper.setsNotSent() != 0) {
        fprintf(stderr, ", %llu sets not sent",
                static_cast<unsigned long long>(keeper.setsNotSent()));
    }
    if (echoes) {
        fprintf(stderr, ", %llu frames confirmed by the bus",
                static_cast<unsigned long long>(confirmed));
    }
    if (source) {
        fprintf(stderr, "; %llu %s taken, %llu refused, %llu values clamped",
                static_cast<unsigned long long>(source->taken()), source->itemName(),
                static_cast<unsigned long long>(source->refused()),
                static_cast<unsigned long long>(source->clamped()));
    }
    fputc('\n', stderr);
    // After the line saying why the source failed.
    if (source && source->failed()) {
        return 1;
    }
    // The run ended with the cluster not reached (no ACK, bus-off, listen-only), or not one frame
    // is known to have reached a bus: every write failed or was dropped, or a driver that
    // confirms transmissions confirmed none.
    const bool noneSent =
        cluster.framesTried() > 0 &&
        (cluster.framesLost() >= cluster.framesTried() || (echoes && confirmed == 0));
    return noneSent || report.current() != busCondition::Normal ? kExitNothingReachedTheBus : 0;
}
