# A throwaway PostgreSQL 15 server for one run of the tests (sourced by
# ./test, after tools/setup.sh). persons_pg_start makes a new cluster in a
# temporary folder, starts it on a free loopback port and exports how to reach
# it; persons_pg_stop stops it and removes the folder. Nothing of the system's
# own clusters is used or touched.
#
# The server:
# - initdb into a temporary folder with a short path, since a socket path is
#   limited to 107 bytes; the socket lives in that folder too;
# - owned by the postgres user when we are root (initdb refuses to run as
#   root), else by the user running the tests;
# - local socket logins trusted for the cluster's owner role (the tests set up
#   their databases through it), TCP on 127.0.0.1 only, with scram-sha-256;
# - fsync off (a crash loses the throwaway data, which is fine) and
#   lc_messages=C so that the server's texts are the same on every machine.
#
# Exported for the tests: PERSONS_PG_HOST (the socket folder), PERSONS_PG_PORT,
# PERSONS_PG_USER (the owner role). No password exists for that role.

PERSONS_PG_BIN="${PERSONS_PG_BIN:-/usr/lib/postgresql/15/bin}"
PERSONS_PG_DIR=""

# Runs a command as the server's owner.
persons_pg_as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# A TCP port on 127.0.0.1 that nothing listens on.
persons_pg_free_port() {
    local p tries=0
    while [ $tries -lt 50 ]; do
        p=$(( 20000 + RANDOM % 40000 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return 0
        fi
        tries=$((tries + 1))
    done
    return 1
}

persons_pg_start() {
    if [ ! -x "$PERSONS_PG_BIN/initdb" ]; then
        echo "error: $PERSONS_PG_BIN/initdb not found; install postgresql-15" >&2
        return 1
    fi
    PERSONS_PG_DIR="$(mktemp -d /tmp/ppg.XXXXXX)"
    chmod 0755 "$PERSONS_PG_DIR"
    local owner
    owner="$(id -un)"
    if [ "$(id -u)" -eq 0 ]; then
        owner=postgres
        chown postgres: "$PERSONS_PG_DIR"
    fi
    persons_say "Starting a throwaway PostgreSQL server in $PERSONS_PG_DIR"
    persons_run persons_pg_as_owner "$PERSONS_PG_BIN/initdb" -D "$PERSONS_PG_DIR/data" -U "$owner" \
        --encoding=UTF8 --locale=C --auth-local=trust --auth-host=scram-sha-256 >"$PERSONS_PG_DIR/initdb.log" 2>&1 \
        || { cat "$PERSONS_PG_DIR/initdb.log" >&2; return 1; }
    local port attempt
    for attempt in 1 2 3 4 5; do
        port="$(persons_pg_free_port)" || return 1
        if persons_run persons_pg_as_owner "$PERSONS_PG_BIN/pg_ctl" -D "$PERSONS_PG_DIR/data" -w -t 60 \
            -l "$PERSONS_PG_DIR/server.log" \
            -o "-c port=$port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$PERSONS_PG_DIR -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c lc_messages=C -c password_encryption=scram-sha-256 -c max_connections=300" \
            start >/dev/null; then
            export PERSONS_PG_HOST="$PERSONS_PG_DIR" PERSONS_PG_PORT="$port" PERSONS_PG_USER="$owner"
            persons_say "PostgreSQL is listening on 127.0.0.1:$port and in $PERSONS_PG_DIR"
            return 0
        fi
        # Another program may have taken the port between the check and the start.
        tail -n 5 "$PERSONS_PG_DIR/server.log" >&2 || true
    done
    echo "error: the throwaway PostgreSQL server did not start; see $PERSONS_PG_DIR/server.log" >&2
    return 1
}

persons_pg_stop() {
    [ -n "$PERSONS_PG_DIR" ] || return 0
    if [ -f "$PERSONS_PG_DIR/data/postmaster.pid" ]; then
        persons_say "Stopping the throwaway PostgreSQL server"
        persons_pg_as_owner "$PERSONS_PG_BIN/pg_ctl" -D "$PERSONS_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$PERSONS_PG_DIR"
    PERSONS_PG_DIR=""
}
