#include "PostgresWait.h"

#include <libpq-fe.h>

#include <cerrno>
#include <poll.h>
#include <thread>

namespace engine::pgwait {

namespace {

// Waits for the socket to be readable (or writable too), at most until the
// deadline. A signal's interruption goes on waiting for what is left.
Waited waitSocket(PGconn* conn, bool write, Deadline deadline)
{
    const int fd = PQsocket(conn);
    if (fd < 0)
        return Waited::Broken;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Waited::TimedOut;
        pollfd p{fd, short(POLLIN | (write ? POLLOUT : 0)), 0};
        const int n = ::poll(&p, 1, int(std::min<long long>(left.count() + 1, 60000)));
        if (n > 0)
            return Waited::Ready;
        if (n < 0 && errno != EINTR)
            return Waited::Broken;
    }
}

} // namespace

Waited flush(PGconn* conn, Deadline deadline)
{
    for (;;) {
        const int f = PQflush(conn);
        if (f == 0)
            return Waited::Ready;
        if (f < 0)
            return Waited::Broken;
        // The server may be waiting for us to read before it reads more.
        const Waited w = waitSocket(conn, true, deadline);
        if (w != Waited::Ready)
            return w;
        if (PQconsumeInput(conn) == 0)
            return Waited::Broken;
    }
}

Waited untilResult(PGconn* conn, Deadline deadline)
{
    if (const Waited w = flush(conn, deadline); w != Waited::Ready)
        return w;
    while (PQisBusy(conn)) {
        const Waited w = waitSocket(conn, false, deadline);
        if (w != Waited::Ready)
            return w;
        // A failed read leaves an error result for PQgetResult to give.
        if (PQconsumeInput(conn) == 0)
            return PQisBusy(conn) ? Waited::Broken : Waited::Ready;
    }
    return Waited::Ready;
}

void advanceConnecting(PGconn* conn)
{
    // A few steps at most: the socket's connect, the startup packet, an SSL
    // request; each only when the socket is ready for it now.
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    for (int step = 0; step < 4 && PQstatus(conn) != CONNECTION_BAD; ++step) {
        if (st != PGRES_POLLING_WRITING && st != PGRES_POLLING_READING)
            return;
        const int fd = PQsocket(conn);
        pollfd p{fd, short(st == PGRES_POLLING_WRITING ? POLLOUT : POLLIN), 0};
        if (fd < 0 || ::poll(&p, 1, 0) <= 0)
            return;
        st = PQconnectPoll(conn);
    }
}

Waited untilConnected(PGconn* conn, Deadline deadline)
{
    // As if PQconnectPoll had last asked to write, which is where a started
    // connection stands.
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    for (;;) {
        if (st == PGRES_POLLING_OK || st == PGRES_POLLING_FAILED || PQstatus(conn) == CONNECTION_BAD)
            return Waited::Ready;
        // The socket may be another one after each step (the next address).
        const Waited w = waitSocket(conn, st == PGRES_POLLING_WRITING, deadline);
        if (w == Waited::TimedOut)
            return w;
        st = PQconnectPoll(conn);
    }
}

bool idleConnectionUsable(PGconn* conn)
{
    if (PQstatus(conn) != CONNECTION_OK)
        return false;
    const int fd = PQsocket(conn);
    if (fd < 0)
        return false;
    // A few rounds: the server's last message, then the end of the stream.
    for (int round = 0; round < 4; ++round) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            break;
        if (PQconsumeInput(conn) == 0)
            return false;
        // Parses what came: a message of the server goes to the notice receiver.
        PQisBusy(conn);
        if (PQstatus(conn) != CONNECTION_OK)
            return false;
    }
    return PQstatus(conn) == CONNECTION_OK;
}

void cancelInBackground(PGconn* conn)
{
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel)
        return;
    std::thread([cancel] {
        char why[256];
        PQcancel(cancel, why, sizeof why);
        PQfreeCancel(cancel);
    }).detach();
}

} // namespace engine::pgwait
