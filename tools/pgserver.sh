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

# Makes a cluster in a new temporary folder and starts it with the given
# durability settings: persons_pg_cluster_start DIRVAR WHAT SETTINGS. The
# folder's name goes into the variable DIRVAR at once (so that a failed
# start is still cleaned up), the port into PERSONS_PG_NEW_PORT.
persons_pg_cluster_start() {
    local dirvar="$1" what="$2" settings="$3"
    if [ ! -x "$PERSONS_PG_BIN/initdb" ]; then
        echo "error: $PERSONS_PG_BIN/initdb not found; install postgresql-15" >&2
        return 1
    fi
    local dir
    dir="$(mktemp -d /tmp/ppg.XXXXXX)"
    printf -v "$dirvar" '%s' "$dir"
    chmod 0755 "$dir"
    local owner
    owner="$(id -un)"
    if [ "$(id -u)" -eq 0 ]; then
        owner=postgres
        chown postgres: "$dir"
    fi
    persons_say "Starting $what in $dir"
    persons_run persons_pg_as_owner "$PERSONS_PG_BIN/initdb" -D "$dir/data" -U "$owner" \
        --encoding=UTF8 --locale=C --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; return 1; }
    local port attempt
    for attempt in 1 2 3 4 5; do
        port="$(persons_pg_free_port)" || return 1
        if persons_run persons_pg_as_owner "$PERSONS_PG_BIN/pg_ctl" -D "$dir/data" -w -t 60 \
            -l "$dir/server.log" \
            -o "-c port=$port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir $settings -c lc_messages=C -c password_encryption=scram-sha-256 -c max_connections=300" \
            start >/dev/null; then
            PERSONS_PG_NEW_PORT="$port"
            persons_say "PostgreSQL is listening on 127.0.0.1:$port and in $dir"
            return 0
        fi
        # Another program may have taken the port between the check and the start.
        tail -n 5 "$dir/server.log" >&2 || true
    done
    echo "error: the throwaway PostgreSQL server did not start; see $dir/server.log" >&2
    return 1
}

# Stops the cluster in DIR and removes the folder.
persons_pg_cluster_stop() {
    local dir="$1" what="$2"
    [ -n "$dir" ] || return 0
    if [ -f "$dir/data/postmaster.pid" ]; then
        persons_say "Stopping $what"
        persons_pg_as_owner "$PERSONS_PG_BIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

persons_pg_start() {
    persons_pg_cluster_start PERSONS_PG_DIR "a throwaway PostgreSQL server" \
        "-c fsync=off -c synchronous_commit=off -c full_page_writes=off" || return 1
    local owner
    owner="$(id -un)"
    [ "$(id -u)" -eq 0 ] && owner=postgres
    export PERSONS_PG_HOST="$PERSONS_PG_DIR" PERSONS_PG_PORT="$PERSONS_PG_NEW_PORT" PERSONS_PG_USER="$owner"
}

persons_pg_stop() {
    persons_pg_cluster_stop "$PERSONS_PG_DIR" "the throwaway PostgreSQL server"
    PERSONS_PG_DIR=""
}

# ---- a server that keeps what it commits ----------------------------------
# persons_pg_durable_start starts, beside the single server, a second
# throwaway server with fsync, synchronous_commit and full_page_writes on
# (as a user runs a server: every COMMIT waits for its flush to disk), for
# the benchmark's writes. Exported: PERSONS_PG_DURABLE_HOST (its socket
# folder) and PERSONS_PG_DURABLE_PORT, with the same owner role as the
# single server.

PERSONS_PG_DURABLE_DIR=""

persons_pg_durable_start() {
    persons_pg_cluster_start PERSONS_PG_DURABLE_DIR "a throwaway PostgreSQL server with fsync on" \
        "-c fsync=on -c synchronous_commit=on -c full_page_writes=on" || return 1
    export PERSONS_PG_DURABLE_HOST="$PERSONS_PG_DURABLE_DIR" PERSONS_PG_DURABLE_PORT="$PERSONS_PG_NEW_PORT"
}

persons_pg_durable_stop() {
    persons_pg_cluster_stop "$PERSONS_PG_DURABLE_DIR" "the throwaway PostgreSQL server with fsync on"
    PERSONS_PG_DURABLE_DIR=""
}

# ---- a replicated pair ----------------------------------------------------
# persons_pg_pair_start makes, beside the single server, a primary with a
# synchronous streaming standby in a temporary folder of its own: node a is
# the primary, node b a copy of it (pg_basebackup -R) that streams its WAL,
# and every COMMIT on a waits for b. Each node listens on a free port of
# 127.0.0.1 and has its socket in its own folder. Exported for the tests:
# PERSONS_PGHA_DIR, PERSONS_PGHA_HOSTS ("DIR/a,DIR/b", the socket folders)
# and PERSONS_PGHA_PORTS (the two ports, in the same order), with the same
# owner role as the single server. The tests fail the pair over; they build
# it again with persons_pg_pair_build, which keeps the folders and ports.

PERSONS_PGHA_DIR=""

# The options a node starts with; the replication settings are in its
# configuration file, as a user's would be.
persons_pg_node_options() {
    local dir="$1" node="$2" port="$3"
    printf '%s' "-c port=$port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir/$node -c fsync=off -c full_page_writes=off -c lc_messages=C -c password_encryption=scram-sha-256 -c max_connections=100"
}

# Runs pg_ctl for one node: persons_pg_node DIR NODE PORT ARGS...
persons_pg_node() {
    local dir="$1" node="$2" port="$3"
    shift 3
    persons_pg_as_owner "$PERSONS_PG_BIN/pg_ctl" -D "$dir/$node/data" -l "$dir/$node/server.log" \
        -o "$(persons_pg_node_options "$dir" "$node" "$port")" "$@"
}

# (Re)builds the pair in DIR on ports PA (primary) and PB (standby): both
# nodes are stopped and made anew, so every test starts on the same pair.
persons_pg_pair_build() {
    local dir="$1" pa="$2" pb="$3" owner node
    owner="$(id -un)"
    [ "$(id -u)" -eq 0 ] && owner=postgres
    for node in a b; do
        if [ -f "$dir/$node/data/postmaster.pid" ]; then
            persons_pg_as_owner "$PERSONS_PG_BIN/pg_ctl" -D "$dir/$node/data" -m immediate -w stop >/dev/null 2>&1 || true
        fi
        rm -rf "${dir:?}/$node"
        persons_pg_as_owner mkdir -p "$dir/$node"
    done
    persons_pg_as_owner "$PERSONS_PG_BIN/initdb" -D "$dir/a/data" -U "$owner" --encoding=UTF8 --locale=C \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/a/initdb.log" 2>&1 \
        || { cat "$dir/a/initdb.log" >&2; return 1; }
    # Every COMMIT waits until a standby has it; the standby answers at once.
    persons_pg_as_owner tee -a "$dir/a/data/postgresql.conf" >/dev/null <<CONF
synchronous_standby_names = '*'
synchronous_commit = on
wal_receiver_status_interval = 1s
CONF
    persons_pg_node "$dir" a "$pa" -w -t 60 start >/dev/null || { tail -n 5 "$dir/a/server.log" >&2; return 1; }
    persons_pg_as_owner "$PERSONS_PG_BIN/pg_basebackup" -D "$dir/b/data" -R -X stream --checkpoint=fast \
        -h "$dir/a" -p "$pa" -U "$owner" >"$dir/b/basebackup.log" 2>&1 \
        || { cat "$dir/b/basebackup.log" >&2; return 1; }
    # The copied setting would make every COMMIT on the standby wait for
    # ever once it is promoted, since no standby of its own will answer.
    printf "synchronous_standby_names = ''\n" | persons_pg_as_owner tee -a "$dir/b/data/postgresql.auto.conf" >/dev/null
    persons_pg_node "$dir" b "$pb" -w -t 60 start >/dev/null || { tail -n 5 "$dir/b/server.log" >&2; return 1; }
    # Ready once the primary counts the standby as synchronous.
    local tries=0
    while [ $tries -lt 100 ]; do
        if [ "$(persons_pg_as_owner "$PERSONS_PG_BIN/psql" -X -A -t -h "$dir/a" -p "$pa" -U "$owner" -d postgres \
            -c "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'" 2>/dev/null)" = 1 ]; then
            return 0
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "error: the standby of the replicated pair in $dir did not become synchronous" >&2
    return 1
}

persons_pg_pair_start() {
    if [ ! -x "$PERSONS_PG_BIN/pg_basebackup" ]; then
        echo "error: $PERSONS_PG_BIN/pg_basebackup not found; install postgresql-15" >&2
        return 1
    fi
    PERSONS_PGHA_DIR="$(mktemp -d /tmp/ppha.XXXXXX)"
    chmod 0755 "$PERSONS_PGHA_DIR"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$PERSONS_PGHA_DIR"
    local pa pb attempt owner
    owner="$(id -un)"
    [ "$(id -u)" -eq 0 ] && owner=postgres
    persons_say "Starting a primary with a synchronous standby in $PERSONS_PGHA_DIR"
    for attempt in 1 2 3 4 5; do
        pa="$(persons_pg_free_port)" || return 1
        pb="$(persons_pg_free_port)" || return 1
        [ "$pa" = "$pb" ] && continue
        if persons_pg_pair_build "$PERSONS_PGHA_DIR" "$pa" "$pb"; then
            export PERSONS_PGHA_DIR PERSONS_PGHA_HOSTS="$PERSONS_PGHA_DIR/a,$PERSONS_PGHA_DIR/b" \
                PERSONS_PGHA_PORTS="$pa,$pb" PERSONS_PGHA_USER="$owner"
            persons_say "The primary listens on 127.0.0.1:$pa, its standby on 127.0.0.1:$pb"
            return 0
        fi
    done
    echo "error: the replicated pair did not start; see $PERSONS_PGHA_DIR/*/server.log" >&2
    return 1
}

persons_pg_pair_stop() {
    [ -n "$PERSONS_PGHA_DIR" ] || return 0
    local node
    for node in a b; do
        if [ -f "$PERSONS_PGHA_DIR/$node/data/postmaster.pid" ]; then
            persons_pg_as_owner "$PERSONS_PG_BIN/pg_ctl" -D "$PERSONS_PGHA_DIR/$node/data" -m immediate -w stop >/dev/null 2>&1 || true
        fi
    done
    persons_say "Stopped the replicated pair"
    rm -rf "$PERSONS_PGHA_DIR"
    PERSONS_PGHA_DIR=""
}
