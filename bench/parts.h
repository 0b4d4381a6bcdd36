// parts.h -- the parts of the benchmark, each measuring one kind of program
// against its floor and reporting into the same tables.
#pragma once

#include "bench/common.h"

namespace bench {

// farewell-record against an empty C++ program and /bin/true, `rounds`
// rounds of each, interleaved.
void MeasureHeadless(int rounds, Report& report);

// The real-time hosts, `runs` whole shows of each against its floor,
// interleaved, then the runs cut short by Esc. A host whose display cannot
// be had here gets a row that says so.
void MeasureTerminal(int runs, Report& report);
void MeasureWindow(int runs, Report& report);

// The kitty picture's zlib streams: the row deflater against zlib's own
// deflate, in this process, on every frame of a show in mode 13h.
void MeasureDeflate(Report& report);

}  // namespace bench
