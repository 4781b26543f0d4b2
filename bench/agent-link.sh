#!/usr/bin/env bash
# The cost of the agent link: action round trips (quenlor_load --mode action, remote Bench.Action)
# against one server process, then against a service (Quenlor --daemon) whose tray process runs the
# remote, in the same run; prints both and the ratio of their medians.
# Usage: bench/agent-link.sh [build folder (default build)] [seconds (default 5)] [clients (default 1)]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
seconds=${2:-5}
clients=${3:-1}
bin=$build/bin
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -f $work/service/quenlor.pid ]] && kill "$(cat "$work/service/quenlor.pid")" 2>/dev/null || true
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
settings() {   # tcp port, agent port
  echo '{"interfaces":{"tcp":{"port":'"$1"'},"udp":{"enable":false},"ad":{"enable":false},"http":{"enable":false},
         "bt":{"enable":false}},"advanced":{"agent-port":'"$2"'},"general":{"auto-start":false},
         "loader":{"custom":"'"$top"'/bench/remotes/"}}'
}
wait_log() {   # file, text
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "no \"$2\" in $1" >&2; exit 1
}
median() { sed -n 's/.* p50 \([0-9.]*\) us.*/\1/p' | head -1; }

# One process.
single=$(port)
mkdir -p "$work/single"; settings "$single" "$(port)" > "$work/single/Server.config"
QUENLOR_DATA_DIR=$work/single XDG_CONFIG_HOME=$work/config "$bin/Quenlor" > /dev/null 2>&1 & pids+=($!)
wait_log "$work/single/Server.log" "started tcp interface on port $single"
one=$("$bin/quenlor_load" --mode action --port "$single" --clients "$clients" --seconds "$seconds")
echo "$one" | grep '^action'
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true

# Service and tray.
service=$(port); agent=$(port)
mkdir -p "$work/service" "$work/tray"
settings "$service" "$agent" > "$work/service/Server.config"
settings "$(port)" "$agent" > "$work/tray/Server.config"
printf '#!/bin/sh\necho LoadState=loaded\necho ActiveState=active\n' > "$work/systemctl"; chmod +x "$work/systemctl"
QUENLOR_DATA_DIR=$work/service "$bin/Quenlor" --daemon --pidfile="$work/service/quenlor.pid"
wait_log "$work/service/Service.log" "AgentServer: started tcp interface on port $agent"
QUENLOR_DATA_DIR=$work/tray XDG_CONFIG_HOME=$work/config QUENLOR_SYSTEMCTL=$work/systemctl "$bin/Quenlor" > /dev/null 2>&1 & pids+=($!)
wait_log "$work/tray/Server.log" "AgentClient: connected"
linked=$("$bin/quenlor_load" --mode action --port "$service" --clients "$clients" --seconds "$seconds")
echo "$linked" | grep '^action'
grep -q "Agent: loading: Bench.Action" "$work/tray/Server.log" || { echo "the tray did not run the remote" >&2; exit 1; }

a=$(echo "$one" | median); b=$(echo "$linked" | median)
python3 -c "print('ratio service+tray / one process: p50 %.2fx (%s us / %s us)' % ($b / $a, '$b', '$a'))"
