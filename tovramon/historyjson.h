// /history.json: the retained window of the history ring, for the page's
// strip charts. The field names are documented in the README and the man
// page.
#ifndef HISTORYJSON_H
#define HISTORYJSON_H

#include <cstdint>
#include <string>

#include "historyring.h"

// now_us: where the page's time axis ends (-1: no frame yet); ended: the
// run is over.
std::string historyJson(const historyRing::window& window, int64_t now_us, bool ended);

#endif
