// The socket layer with its protected fields in reach, for tests that look
// at what an operation left in the object or that hand it a descriptor of
// their own (a pipe, a socket made with a time-out, ...).
#ifndef PROBE_H
#define PROBE_H

#include "Dralvo.h"

#include <vector>

namespace support {

class Probe : public Dralvo {
public:
    using Dralvo::m_filter;
    using Dralvo::m_filter_active;
    using Dralvo::m_filter_size;
    using Dralvo::m_print_errors;
    using Dralvo::m_socket;

    // The rule list as the object holds it.
    std::vector<can_filter> rules() const
    {
        if (m_filter == nullptr) {
            return {};
        }
        return {m_filter, m_filter + m_filter_size};
    }
};

}  // namespace support

#endif
