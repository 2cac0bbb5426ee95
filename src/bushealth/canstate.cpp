/*
 * Gives each controller state a fixed string literal.
 */
#include "canstate.h"

namespace bushealth {

const char* stateName(CanState state)
{
    switch (state) {
    case CanState::ErrorActive: return "error-active";
    case CanState::ErrorWarning: return "error-warning";
    case CanState::ErrorPassive: return "error-passive";
    case CanState::BusOff: return "bus-off";
    case CanState::Stopped: return "stopped";
    case CanState::Sleeping: return "sleeping";
    // Without a default label, compilers can warn when a newly added state has no name here.
    case CanState::Unknown: break;
    }
    return "unknown";
}

}  // namespace bushealth
