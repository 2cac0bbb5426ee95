/*
 * Writes the cluster's picture to the path given in the options, at a limited rate. tick() writes
 * when a second has passed and the decoder's frame count has moved since the last write, and
 * nextDue() states the same condition as a time. begin() must come first, as it sets the time that
 * both count from; finish() writes once more without either test.
 */
#include "svgoutput.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "clusterface.h"
#include "wholefile.h"

namespace {

constexpr int64_t kSvgUs = 1000000;  // at most once a second

std::string svgCaption(const std::string& interface, const tovradec& decoder)
{
    char text[160];
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(text, sizeof text, "tovramon \u00B7 %s \u00B7 %s \u00B7 %llu frames",
             interface.c_str(), when, static_cast<unsigned long long>(decoder.totalCount()));
    return text;
}

}  // namespace

void svgOutput::begin()
{
    // Put a full interval before the start, so that the first frame is drawn at the next tick and
    // not a second later.
    m_last_svg = m_shared.m_start - kSvgUs;
}

void svgOutput::tick(int64_t now_us)
{
    if (now_us - m_last_svg >= kSvgUs && m_shared.m_decoder.totalCount() != m_svg_total) {
        write();
        // Noted whether or not the write succeeded: after a failure the next try waits for the
        // interval and a new frame, which also limits the messages to one a second.
        m_last_svg = now_us;
        m_svg_total = m_shared.m_decoder.totalCount();
    }
}

// INT64_MAX stands for nothing to do. With the last picture at 5.0 s and a frame at 5.3 s, the
// answer is 6.0 s, the first moment at which tick() would write.
int64_t svgOutput::nextDue() const
{
    return m_shared.m_decoder.totalCount() != m_svg_total ? m_last_svg + kSvgUs : INT64_MAX;
}

void svgOutput::finish(int64_t)
{
    write();
}

void svgOutput::write()
{
    const std::string& path = m_shared.m_options.m_svg;
    std::string failure;
    if (!writeWholeFile(path,
                        clusterSvg(m_shared.m_decoder.gauges(),
                                   svgCaption(m_shared.m_interface, m_shared.m_decoder),
                                   m_shared.m_options.m_lamp_names),
                        failure)) {
        fprintf(stderr, "tovramon: %s: %s\n", path.c_str(), failure.c_str());
    }
}
