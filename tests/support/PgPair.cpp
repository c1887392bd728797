/*
 * Drives a primary and its standby through shell functions, SQL, signals and a Unix socket relay,
 * so that tests can provoke failovers and broken connections. Pair reads its settings from the
 * environment, and fresh() brings both nodes to a known state before a test. waitForSession()
 * yields a server process id that Frozen can stop. SocketProxy runs its own thread, which shares
 * the list of links with cut() under a mutex.
 */
#include "PgPair.h"

#include <libpq-fe.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pgpair {

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs a function of tools/pgserver.sh with its arguments.
testutil::ProcessResult pgserver(const std::vector<std::string>& args)
{
    // With bash -c, the first argument after the command becomes $0 and the rest become $@. The
    // script is therefore sourced first, then the function named by args[0] runs, with each
    // argument kept as one word.
    std::vector<std::string> argv{"bash", "-c", "source \"$0\" && \"$@\"", PERSONS_PGSERVER_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::runProcess(argv);
}

sockaddr_un socketAddress(const std::string& folder, const std::string& port)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = folder + "/.s.PGSQL." + port;
    // A path exactly as long as sun_path is refused too, because the zeroed structure must keep at
    // least one terminating null after the copy.
    if (path.size() >= sizeof a.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    path.copy(a.sun_path, path.size());
    return a;
}

} // namespace

std::optional<Pair> Pair::configured()
{
    if (env("PERSONS_PGHA_DIR").empty())
        return std::nullopt;
    Pair p;
    p.dir_ = env("PERSONS_PGHA_DIR");
    p.user_ = env("PERSONS_PGHA_USER");
    const std::string ports = env("PERSONS_PGHA_PORTS");
    // "5433,5434" gives ports_[0] = "5433" for node a and ports_[1] = "5434" for node b.
    const auto comma = ports.find(',');
    p.ports_[0] = ports.substr(0, comma);
    p.ports_[1] = ports.substr(comma + 1);
    return p;
}

pgtest::Server Pair::node(char name) const
{
    const int i = name == 'a' ? 0 : 1;
    return pgtest::Server{dir_ + "/" + name, ports_[i], user_};
}

// Asks a before b. A node that cannot be reached throws on connecting, which only moves the search
// on to the next one.
char Pair::primary() const
{
    for (char n : {'a', 'b'}) {
        try {
            pgtest::RawPg c(node(n), "postgres");
            if (c.value("SELECT pg_is_in_recovery()") == "f")
                return n;
        } catch (const std::exception&) {
        }
    }
    return 0;
}

void Pair::fresh() const
{
    bool healthy = false;
    try {
        pgtest::RawPg a(node('a'), "postgres");
        pgtest::RawPg b(node('b'), "postgres");
        // All four conditions must hold: a accepts writes, b is in recovery, b's replay is not
        // paused, and a counts exactly one synchronous standby. A node that is down throws and
        // leaves healthy false.
        healthy = a.value("SELECT pg_is_in_recovery()") == "f" && b.value("SELECT pg_is_in_recovery()") == "t"
            && b.value("SELECT pg_is_wal_replay_paused()") == "f"
            && a.value("SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'") == "1";
    } catch (const std::exception&) {
    }
    if (!healthy) {
        const auto r = pgserver({"persons_pg_pair_build", dir_, ports_[0], ports_[1]});
        if (r.exitCode != 0)
            throw std::runtime_error("the replicated pair could not be built again: " + r.describe());
    }
    pgtest::RawPg a(node('a'), "postgres");
    // Drops a synchronous_commit setting left by ALTER SYSTEM; the running server takes up the
    // change only with the reload that follows.
    a.exec("ALTER SYSTEM RESET synchronous_commit");
    a.exec("SELECT pg_reload_conf()");
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail.
    a.exec(std::string("DROP DATABASE IF EXISTS ") + database + " WITH (FORCE)");
    a.exec(std::string("CREATE DATABASE ") + database + " TEMPLATE template0 ENCODING 'UTF8'");
    // A COMMIT waits for the standby to have the WAL, not to have replayed
    // it: the tests read the standby too.
    const std::string written = a.value("SELECT pg_current_wal_lsn()::text");
    pgtest::RawPg b(node('b'), "postgres");
    // The position was read after CREATE DATABASE, so a standby that has replayed up to it has the
    // database as well. The pauses add up to about 5 seconds (500 times 10 ms) before giving up.
    for (int i = 0; i < 500; ++i) {
        if (b.value("SELECT pg_last_wal_replay_lsn() >= $1::pg_lsn", {engine::Value::text(written)}) == "t")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the standby did not replay the new database");
}

void Pair::ctl(char name, const std::vector<std::string>& args) const
{
    // ctl('b', {"promote"}) runs persons_pg_node with the folder, "b", the second port, "promote"
    // and "-w".
    std::vector<std::string> argv{"persons_pg_node", dir_, std::string(1, name), ports_[name == 'a' ? 0 : 1]};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-w");
    const auto r = pgserver(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("pg_ctl failed on node " + std::string(1, name) + ": " + r.describe());
}

std::string Pair::aliasSection(const std::string& alias, const std::string& extra) const
{
    // libpq pairs the comma-separated hosts and ports by position, so both lists must keep the
    // order a, b.
    return "[" + alias + "]\ndriver = postgres\nhost = " + node('a').host + "," + node('b').host + "\nport = "
        + ports_[0] + "," + ports_[1] + "\ndbname = " + database + "\nuser = " + user_ + "\n" + extra;
}

std::string Pair::aliasSectionOn(char name, const std::string& alias, const std::string& extra) const
{
    const auto n = node(name);
    return "[" + alias + "]\ndriver = postgres\nhost = " + n.host + "\nport = " + n.port + "\ndbname = " + database
        + "\nuser = " + user_ + "\n" + extra;
}

int waitForSession(const pgtest::Server& server, const std::string& dbname, const std::string& waitEvent,
                   const std::string& query, int seconds)
{
    pgtest::RawPg c(server, "postgres");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // A non-empty waitEvent selects by wait event alone and ignores query; an empty one
        // selects active sessions by the start of their statement. In query, % and _ act as LIKE
        // wildcards. This function's own session is excluded, as are background processes.
        const auto rows = c.queryText(
            "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid() AND "
            "backend_type = 'client backend' AND (($2 <> '' AND wait_event = $2) OR ($2 = '' AND state = 'active' "
            "AND query LIKE $3 || '%')) LIMIT 1",
            {engine::Value::text(dbname), engine::Value::text(waitEvent), engine::Value::text(query)});
        if (!rows.empty())
            return std::stoi(rows[0][0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

Frozen::Frozen(int pid) : pid_(pid)
{
    // A stopped process keeps its sockets open, so its peer sees silence and not a closed
    // connection.
    if (::kill(pid_, SIGSTOP) != 0)
        throw std::runtime_error("cannot stop process " + std::to_string(pid_));
}

Frozen::~Frozen() { thaw(); }

void Frozen::thaw()
{
    // Clearing pid_ afterwards makes a second call, such as the destructor's after an explicit
    // thaw, do nothing. Signalling pid 0 would reach the caller's whole process group.
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
    pid_ = 0;
}

SocketProxy::SocketProxy(const pgtest::Server& to, Mode mode) : to_(to), mode_(mode)
{
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket file carries the node's port number because libpq builds the file name from the
    // host folder and the port.
    const sockaddr_un a = socketAddress(dir_.path(), to_.port);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0
        || ::listen(listener_, 16) != 0)
        throw std::runtime_error("cannot listen on " + std::string(a.sun_path));
    // Started only once the socket is listening, so clients can connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] { serve(); });
}

SocketProxy::~SocketProxy()
{
    stop_ = true;
    // The thread must end before anything is closed: it uses listener_ and fills silent_ without
    // the lock.
    thread_.join();
    cut();
    for (int fd : silent_)
        ::close(fd);
    ::close(listener_);
}

void SocketProxy::cut()
{
    // Keeps the relay thread from using a descriptor while it is being closed here. The listener
    // stays open, so later connections are passed on again.
    std::lock_guard<std::mutex> lock(m_);
    for (auto [client, server] : links_) {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        ::close(client);
        ::close(server);
    }
    links_.clear();
}

void SocketProxy::serve()
{
    // Ends when the object goes; each poll waits at most 50 ms.
    while (!stop_) {
        // Slot 0 is the listener; link k takes slots 1 + 2k (client) and 2 + 2k (server).
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        {
            // The lock covers only the copying, so cut() need not wait for the poll below.
            std::lock_guard<std::mutex> lock(m_);
            for (auto [client, server] : links_) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0 && mode_ == Mode::Silent) {
                silent_.push_back(client);
            } else if (client >= 0) {
                const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_un a = socketAddress(to_.host, to_.port);
                if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                    std::lock_guard<std::mutex> lock(m_);
                    links_.emplace_back(client, server);
                } else {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                }
            }
        }
        // Held while data is passed on, so that cut() cannot close a descriptor between the check
        // against links_ and its use.
        std::lock_guard<std::mutex> lock(m_);
        // Walks the links polled this round; one accepted just above is not in fds yet and gets
        // its turn in the next round. With two links, i is 1 and then 3.
        for (size_t i = 1; i + 1 < fds.size(); i += 2) {
            for (int side = 0; side < 2; ++side) {
                if (!(fds[i + side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // Side 0 carries client to server and side 1 server to client: for i = 1, slot 1
                // feeds slot 2, then slot 2 feeds slot 1.
                const int from = fds[i + side].fd, to = fds[i + 1 - side].fd;
                // A link cut meanwhile is no longer in links_.
                bool known = false;
                for (auto [c, s] : links_)
                    known = known || c == from || s == from;
                if (!known)
                    continue;
                char buf[65536];
                const ssize_t n = ::read(from, buf, sizeof buf);
                // The end of one direction is passed on as a half-close, so the other direction
                // can still deliver its remaining data.
                if (n <= 0) {
                    ::shutdown(to, SHUT_WR);
                    continue;
                }
                for (ssize_t done = 0; done < n;) {
                    // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a
                    // vanished peer into an error return where SIGPIPE would end the test process.
                    const ssize_t w = ::send(to, buf + done, size_t(n - done), MSG_NOSIGNAL);
                    if (w <= 0)
                        break;
                    done += w;
                }
            }
        }
    }
}

} // namespace pgpair
