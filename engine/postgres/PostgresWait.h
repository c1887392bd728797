#pragma once

#include <chrono>

struct pg_conn;

namespace engine::pgwait {

using Deadline = std::chrono::steady_clock::time_point;

enum class Waited {
    Ready,     // what was waited for is there
    TimedOut,  // the deadline passed first
    Broken,    // the connection failed (libpq's error message says how)
};

// Every wait of the postgres driver on its server's socket is one of these:
// the connection is in libpq's non-blocking mode, and the driver sleeps only
// in poll() on the socket, never past a deadline.

// Sends what libpq still holds of the queries given it.
Waited flush(pg_conn* conn, Deadline deadline);
// Flushes, then reads until the next result can be taken without blocking.
Waited untilResult(pg_conn* conn, Deadline deadline);
// Carries a connection begun with PQconnectStartParams on until it is made
// or has failed (Ready either way: PQstatus tells which). libpq's own
// connect_timeout does not bound this polling; the deadline does.
Waited untilConnected(pg_conn* conn, Deadline deadline);
// Carries a started connection on as far as it goes without waiting: the
// socket connected and the startup packet sent, so that the server starts
// the session while the program does other work.
void advanceConnecting(pg_conn* conn);
// Reads what the server sent while the connection stood idle (a session
// ended by the server says so, then closes): true when the connection is
// still usable as far as the socket tells (the driver's notice receiver
// learns the server's word). Never waits.
bool idleConnectionUsable(pg_conn* conn);
// Asks the server to cancel what the connection runs, from a thread of its
// own: the cancel request opens a connection of its own, whose wait the
// caller does not share.
void cancelInBackground(pg_conn* conn);

} // namespace engine::pgwait
