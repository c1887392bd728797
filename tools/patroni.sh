# A one-machine PostgreSQL cluster under a real failover manager, for the
# tests and the benchmark (sourced, after tools/setup.sh and
# tools/pgserver.sh): one etcd and two patroni nodes, everything on the
# loopback, in a temporary folder. patroni makes node 1 the leader and node 2
# its synchronous standby (synchronous_mode), and promotes node 2 within a
# few seconds when the leader dies (short ttl and loop_wait, for tests only:
# a real cluster keeps patroni's defaults).
#
# persons_patroni_start exports PERSONS_PATRONI_DIR, PERSONS_PATRONI_HOSTS
# (the two nodes' socket folders, for an alias's host list),
# PERSONS_PATRONI_PORTS, and PERSONS_PATRONI_USER (the superuser, trusted on
# the sockets). persons_patroni_kill_leader kills the leader's patroni and
# its PostgreSQL at once, as a machine that dies. persons_patroni_stop stops
# everything and removes the folder; callers set a trap for it.

PERSONS_PATRONI_DIR="${PERSONS_PATRONI_DIR:-}"
PERSONS_PATRONI_TTL="${PERSONS_PATRONI_TTL:-10}"
PERSONS_PATRONI_LOOP_WAIT="${PERSONS_PATRONI_LOOP_WAIT:-1}"
PERSONS_PATRONI_RETRY_TIMEOUT="${PERSONS_PATRONI_RETRY_TIMEOUT:-3}"


# Becomes a command run as the cluster's owner (exec: only ever called
# in the background, "... &"), so that $! is that program's own id.
persons_patroni_exec_as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        HOME="$PERSONS_PATRONI_DIR" exec setpriv --reuid=postgres --regid=postgres --init-groups -- "$@"
    fi
    exec "$@"
}

# Writes node N's patroni configuration.
persons_patroni_node_config() {
    local dir="$1" n="$2" pgport="$3" apiport="$4" etcdport="$5" superpw="$6" replpw="$7"
    cat >"$dir/node$n.yml" <<YML
scope: persons
name: node$n
log:
  dir: $dir/node$n
restapi:
  listen: 127.0.0.1:$apiport
  connect_address: 127.0.0.1:$apiport
etcd:
  host: 127.0.0.1:$etcdport
bootstrap:
  dcs:
    ttl: $PERSONS_PATRONI_TTL
    loop_wait: $PERSONS_PATRONI_LOOP_WAIT
    retry_timeout: $PERSONS_PATRONI_RETRY_TIMEOUT
    synchronous_mode: true
    postgresql:
      use_pg_rewind: false
      parameters:
        fsync: off
        full_page_writes: off
        lc_messages: C
        max_connections: 100
        wal_receiver_status_interval: 1s
  initdb:
    - encoding: UTF8
    - locale: C
    - auth-local: trust
  pg_hba:
    - local all all trust
    - local replication all trust
    - host replication replicator 127.0.0.1/32 scram-sha-256
    - host all all 127.0.0.1/32 scram-sha-256
postgresql:
  listen: 127.0.0.1:$pgport
  connect_address: 127.0.0.1:$pgport
  data_dir: $dir/node$n/data
  bin_dir: $PERSONS_PG_BIN
  pgpass: $dir/node$n/pgpass
  use_unix_socket: true
  authentication:
    superuser:
      username: postgres
      password: $superpw
    replication:
      username: replicator
      password: $replpw
  parameters:
    unix_socket_directories: $dir/node$n
tags:
  nofailover: false
  noloadbalance: false
YML
    chmod 0600 "$dir/node$n.yml"
}

# The name of the node that leads now (node1 or node2), or nothing.
persons_patroni_leader() {
    local dir="${1:-$PERSONS_PATRONI_DIR}" n
    for n in 1 2; do
        if curl -fsS "http://127.0.0.1:$(cat "$dir/node$n.api")/leader" >/dev/null 2>&1; then
            echo "node$n"
            return 0
        fi
    done
    return 1
}

# Runs the command every 0.1 s until it succeeds, at most TRIES times; then
# says that WHAT and fails.
persons_patroni_wait() {
    local tries="$1" what="$2" i
    shift 2
    for ((i = 0; i < tries; i++)); do
        "$@" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "error: $what" >&2
    return 1
}

# Whether NODE of the cluster in DIR leads it now.
persons_patroni_leads() { [ "$(persons_patroni_leader "$1")" = "$2" ]; }

# Whether the cluster that the REST API on port API serves has a synchronous standby.
persons_patroni_has_sync_standby() {
    curl -fsS "http://127.0.0.1:$1/cluster" 2>/dev/null | grep -q '"role": *"sync_standby"'
}

persons_patroni_start() {
    local p
    for p in patroni etcd curl; do
        command -v "$p" >/dev/null || { echo "error: $p not found; install patroni, etcd-server and curl" >&2; return 1; }
    done
    PERSONS_PATRONI_DIR="$(mktemp -d /tmp/ppat.XXXXXX)"
    chmod 0755 "$PERSONS_PATRONI_DIR"
    local dir="$PERSONS_PATRONI_DIR" owner=postgres
    [ "$(id -u)" -eq 0 ] || owner="$(id -un)"
    local etcdport etcdpeer pg1 pg2 api1 api2
    etcdport="$(persons_pg_free_port)" && etcdpeer="$(persons_pg_free_port)" && pg1="$(persons_pg_free_port)" \
        && pg2="$(persons_pg_free_port)" && api1="$(persons_pg_free_port)" && api2="$(persons_pg_free_port)" || return 1
    # Passwords of this throwaway cluster only, in files only its owner reads.
    local superpw replpw
    superpw="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
    replpw="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
    mkdir -p "$dir/etcd" "$dir/node1" "$dir/node2"
    chmod 0700 "$dir/etcd" "$dir/node1" "$dir/node2"
    persons_patroni_node_config "$dir" 1 "$pg1" "$api1" "$etcdport" "$superpw" "$replpw"
    persons_patroni_node_config "$dir" 2 "$pg2" "$api2" "$etcdport" "$superpw" "$replpw"
    echo "$api1" >"$dir/node1.api"
    echo "$api2" >"$dir/node2.api"
    [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
    persons_say "Starting etcd and two patroni nodes in $dir"
    persons_patroni_exec_as_owner etcd --name persons --data-dir "$dir/etcd" --enable-v2=true \
        --listen-client-urls "http://127.0.0.1:$etcdport" --advertise-client-urls "http://127.0.0.1:$etcdport" \
        --listen-peer-urls "http://127.0.0.1:$etcdpeer" --initial-advertise-peer-urls "http://127.0.0.1:$etcdpeer" \
        --initial-cluster "persons=http://127.0.0.1:$etcdpeer" >"$dir/etcd.log" 2>&1 &
    echo $! >"$dir/etcd.pid"
    persons_patroni_wait 100 "etcd did not start; see $dir/etcd.log" \
        curl -fsS -o /dev/null "http://127.0.0.1:$etcdport/health" || return 1
    persons_patroni_exec_as_owner patroni "$dir/node1.yml" >"$dir/node1.out" 2>&1 &
    echo $! >"$dir/node1.pid"
    # The second node copies the first once it leads.
    persons_patroni_wait 600 "patroni node1 did not lead; see $dir/node1.out" persons_patroni_leads "$dir" node1 || return 1
    persons_patroni_exec_as_owner patroni "$dir/node2.yml" >"$dir/node2.out" 2>&1 &
    echo $! >"$dir/node2.pid"
    persons_patroni_wait 600 "patroni node2 did not become the synchronous standby; see $dir/node2.out" \
        persons_patroni_has_sync_standby "$api1" || return 1
    export PERSONS_PATRONI_DIR PERSONS_PATRONI_HOSTS="$dir/node1,$dir/node2" PERSONS_PATRONI_PORTS="$pg1,$pg2" \
        PERSONS_PATRONI_USER=postgres
    persons_say "patroni: node1 leads on 127.0.0.1:$pg1, node2 is its synchronous standby on 127.0.0.1:$pg2"
}

# Kills the leading node's patroni and PostgreSQL at once (SIGKILL), as a
# machine that dies; prints the node's name.
persons_patroni_kill_leader() {
    local dir="${1:-$PERSONS_PATRONI_DIR}" leader pid
    leader="$(persons_patroni_leader "$dir")" || return 1
    kill -KILL "$(cat "$dir/$leader.pid")" 2>/dev/null || true
    if [ -f "$dir/$leader/data/postmaster.pid" ]; then
        pid="$(head -n 1 "$dir/$leader/data/postmaster.pid")"
        # The postmaster first, then what is left of its processes.
        kill -KILL "$pid" 2>/dev/null || true
        pkill -KILL -P "$pid" 2>/dev/null || true
    fi
    echo "$leader"
}

persons_patroni_stop() {
    # Safe under set -e (it runs from EXIT traps): no command's failure ends it.
    [ -n "$PERSONS_PATRONI_DIR" ] || return 0
    local dir="$PERSONS_PATRONI_DIR" n pid
    for n in node1 node2; do
        if [ -f "$dir/$n.pid" ]; then
            kill -TERM "$(cat "$dir/$n.pid")" 2>/dev/null || true
        fi
    done
    for n in node1 node2; do
        if [ -f "$dir/$n.pid" ]; then
            pid="$(cat "$dir/$n.pid")"
            for _ in $(seq 1 100); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -KILL "$pid" 2>/dev/null || true
        fi
        if [ -f "$dir/$n/data/postmaster.pid" ]; then
            persons_pg_as_owner "$PERSONS_PG_BIN/pg_ctl" -D "$dir/$n/data" -m immediate -w stop >/dev/null 2>&1 || true
        fi
    done
    if [ -f "$dir/etcd.pid" ]; then
        pid="$(cat "$dir/etcd.pid")"
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    persons_say "Stopped the patroni cluster"
    rm -rf "$dir"
    PERSONS_PATRONI_DIR=""
    return 0
}
