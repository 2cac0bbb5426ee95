// tovramon: shows what the instrument cluster is told, decoded from the
// frames on one CAN interface: a live dashboard on a terminal, one line per
// change otherwise, or a candump-style log; optionally a picture of the
// cluster's face.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "bussource.h"
#include "cankernel.h"
#include "historyjson.h"
#include "historyoutput.h"
#include "linkhealth.h"
#include "monitorformat.h"
#include "monitorloop.h"
#include "monitoroptions.h"
#include "monitoroutput.h"
#include "pageurls.h"
#include "replaysource.h"
#include "standardfds.h"
#include "stopsignals.h"
#include "tovradec.h"
#include "webmodule.h"

namespace {

constexpr int kDrainMs = 1000;  // how long the end of the run waits for the pages

// The run, with the web page when asked for (web_output, the web part's
// factory, given with --http): it shows the end of the run, and stays until
// a signal with --linger.
int run(frameSource& source, monitorOutput& output, const monitorOptions& options,
        const std::string& name, webOutputFactory web_output)
{
    if (web_output == nullptr) {
        return runMonitor(source, output, options, stopRequested());
    }
    // Declared before the web part: its server's threads read the history
    // until it stops.
    historyOutput history(output);
    output.add(history);
    const std::unique_ptr<webOutput> web(web_output(name, output, options.m_lamp_names));
    web->serveHistory([&history](int64_t from_us) {
        history.asked();
        return historyJson(history.ring().since(from_us), history.nowUs(), history.ended());
    });
    output.add(web->peer());
    const int port = web->start(options.m_http_address, options.m_http_port);
    if (port < 0) {
        return 1;
    }
    std::string failure;
    for (const std::string& url : pageUrls(options.m_http_address, port, failure)) {
        fprintf(stderr, "tovramon: %s\n", url.c_str());
    }
    if (!failure.empty()) {
        fprintf(stderr, "tovramon: the machine's addresses are not known (%s)\n", failure.c_str());
    }
    const int status = runMonitor(source, output, options, stopRequested());
    if (options.m_linger && stopRequested() == 0) {
        fprintf(stderr,
                "tovramon: the run has ended; its final state stays on the page until "
                "Ctrl-C\n");
        const timespec pause{0, 100000000};
        while (stopRequested() == 0) {
            nanosleep(&pause, nullptr);
        }
    } else {
        web->drain(kDrainMs);  // the pages get the end of the run
        // And a page that draws the charts the last of the history, sent whole.
        if (history.awaitFinalAsk(kDrainMs)) {
            web->finishRequests(kDrainMs);
        }
    }
    web->stop();
    return status;
}

// The run on a recorded log: its lines that were skipped are counted after
// the summary.
int replay(const monitorOptions& options, tovradec& decoder, webOutputFactory web_output)
{
    replaySource log(replayPace{options.m_speed, options.m_fast});
    if (log.open(options.m_replay, stopRequested()) < 0) {
        return 1;
    }
    monitorOutput output(options, log.interface(), decoder);
    const int status =
        run(log, output, options, options.m_replay == "-" ? "standard input" : options.m_replay,
            web_output);
    if (log.malformedLines() != 0) {
        fprintf(stderr, "tovramon: %llu of %llu lines were not log lines, skipped\n",
                static_cast<unsigned long long>(log.malformedLines()),
                static_cast<unsigned long long>(log.lines()));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (openStandardDescriptors("tovramon") != 0) return 1;
    monitorOptions options;
    std::string interface;
    const int parsed = parseMonitorOptions(argc, argv, interface, options);
    if (parsed >= 0) {
        return parsed;
    }
    // SIGHUP too: the terminal or the session closed. Each ends the run with
    // its summary and the terminal restored.
    catchStopSignals();
    // The web part is loaded before anything is read: a run that cannot
    // serve the page it was asked for does not start.
    webOutputFactory web_output = nullptr;
    if (!options.m_http_address.empty()) {
        web_output = loadWebModule();
        if (web_output == nullptr) {
            return 1;
        }
    }

    tovradec decoder;
    if (options.m_replay.empty()) {
        if (reportMissingCan("tovramon")) {
            return -1;
        }
        busSource bus(options.m_log);
        if (options.m_wait) {
            bus.waitForInterface();
        }
        if (bus.open(interface) < 0) {
            // After the socket layer's own line, which names the failed call.
            fprintf(stderr, "tovramon: cannot open %s: %s\n", interface.c_str(), strerror(errno));
            return -1;
        }
        monitorOutput output(options, interface, decoder);
        // The interface's state and bit rate, where it has a controller.
        bushealth::LinkHealth health;
        std::string error;
        if (bushealth::readLinkHealth(interface, health, error)) {
            const std::string line = linkLine(interface, health);
            if (!line.empty()) {
                fprintf(stderr, "tovramon: %s\n", line.c_str());
            }
            output.noteLink(health);
        } else {
            fprintf(stderr, "tovramon: %s\n", error.c_str());
        }
        return run(bus, output, options, interface, web_output);
    }
    return replay(options, decoder, web_output);
}
