#include "plotoutput.h"

#include <cstdio>
#include <string>

#include "plotpng.h"
#include "plotsvg.h"
#include "wholefile.h"

void plotOutput::frame(const receivedFrame& received, tovradec::setEnd)
{
    m_series.add(m_sampler.take(received, m_shared.m_decoder));
    m_last_mono = received.m_mono_us;
}

void plotOutput::finish(int64_t now_us)
{
    // A live run that fell quiet before its end shows the quiet time; a
    // replay ends with its log.
    if (m_shared.m_options.m_replay.empty() && m_last_mono >= 0 && now_us > m_last_mono) {
        m_series.end(m_series.endUs() + (now_us - m_last_mono));
    } else {
        m_series.end(m_series.endUs());
    }
    const std::string& path = m_shared.m_options.m_plot;
    const std::string source =
        m_shared.m_options.m_replay.empty() ? m_shared.m_interface : m_shared.m_options.m_replay;
    const std::string svg = plotSvg(m_series, "tovramon \u00B7 " + source);
    std::string failure;
    std::string png;
    const bool written = isPngPath(path)
                             ? pngOfSvg(svg, png, failure) && writeWholeFile(path, png, failure)
                             : writeWholeFile(path, svg, failure);
    if (!written) {
        // The run's one picture of itself is lost: the run fails.
        fprintf(stderr, "tovramon: %s: %s\n", path.c_str(), failure.c_str());
        m_shared.m_plot_failed = true;
    }
}
