#pragma once

namespace bench {

class Args;

// One measurement each, in a process of its own (see BenchCommon.h for the
// line they print). --db names the database file, --op the operation:
//   open    open to the first painted screen
//   open-last  open, then the painted last screen, in one region (server run)
//   last    from the first screen to the painted last screen
//   next    1000 single steps forward, each painted
//   middle  a jump of the scroll bar to the middle, painted
//   apply   --count pending changes of --kind (modify, insert, delete)
//           made untimed, then their apply, painted
//   idle    (ours only) --seconds (60) of the event loop alone after the
//           open; ms is the CPU time the process spent meanwhile
//   scan    (floor only) a plain full scan
// Ours takes --watch off to leave out the idle question whether the table
// changed since its rows were read.
int runOurs(const Args& args);   // --dataset table|query: Table1 or Query1 in a TDBGrid
int runPeer(const Args& args);   // QSqlTableModel (OnManualSubmit) in a QTableView
int runFloor(const Args& args);  // the sqlite3 C API alone

// The whole benchmark: generates or reuses the tables, runs every
// measurement in a child process, prints the table and writes the results.
int runDriver(const Args& args, const char* self);

} // namespace bench
