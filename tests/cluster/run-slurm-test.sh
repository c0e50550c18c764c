#!/usr/bin/env bash
# The Slurm recipe end to end on a real single-node Slurm: starts munged, slurmctld and slurmd on
# this machine (loopback only, everything in a temporary folder), submits a tiled reconstruction
# with scripts/slurm/submit-tiled.sh (a job array of tiles and a stitch job that depends on it),
# waits for it and compares the surface byte for byte with the one-command run of the same number
# of tiles. The daemons are stopped at the end, also when a step fails.
#   run-slurm-test.sh TESSELA_EXECUTABLE
# Needs root (the daemons run as root here); as another user it says so and ends with 77, which
# ctest reports as skipped.
set -euo pipefail
tessela=$1
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

if [ "$(id -u)" -ne 0 ]; then
  echo "Skipped: the single-node Slurm of this test runs its daemons as root"
  exit 77
fi
if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  "$source_dir/scripts/install-dependencies.sh" slurm-wlm munge
fi

work=$(mktemp -d /tmp/tessela-slurm.XXXXXX)
chmod 0700 "$work"
pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_daemons EXIT

host=$(hostname -s)
# Ports of our own, so that a Slurm of the machine, if any, is not disturbed.
ctld_port=$((20000 + RANDOM % 20000))
slurmd_port=$((ctld_port + 1))

# munge: a key of our own and a socket in the folder.
mkdir -p "$work/munge"
chmod 0700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 0400 "$work/munge/munge.key"
munged --foreground --force --key-file="$work/munge/munge.key" \
  --socket="$work/munge/munge.socket" --pid-file="$work/munge/munged.pid" \
  --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed" \
  >"$work/munged.out" 2>&1 &
pids+=($!)

mkdir -p "$work/state" "$work/spool" "$work/run"
touch "$work/plugstack.conf"
cat >"$work/slurm.conf" <<CONF
ClusterName=tesselatest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
PlugStackConfig=$work/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=tessela Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"

for attempt in $(seq 50); do
  [ -S "$work/munge/munge.socket" ] && break
  sleep 0.1
done
slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >"$work/slurmd.out" 2>&1 &
pids+=($!)

# The node is up once the controller lists it idle.
for attempt in $(seq 100); do
  if sinfo -h -N -o "%t" 2>/dev/null | grep -q "idle"; then
    break
  fi
  if [ "$attempt" -eq 100 ]; then
    echo "Slurm did not come up; controller log:" >&2
    tail -20 "$work/slurmctld.out" "$work/slurmd.out" "$work/munged.out" >&2 || true
    exit 1
  fi
  sleep 0.2
done

# A sphere of points, and the one-command run of 8 tiles to compare with.
mkdir -p "$work/data" "$work/one" "$work/cluster"
/usr/bin/python3 - "$work/data/sphere.ply" <<'PY'
import math, sys
n = 20000
with open(sys.argv[1], "w") as f:
    f.write("ply\nformat ascii 1.0\nelement vertex %d\n" % n)
    f.write("property float x\nproperty float y\nproperty float z\nend_header\n")
    for i in range(n):
        z = 1 - 2 * (i + 0.5) / n
        r = math.sqrt(1 - z * z)
        a = math.pi * (1 + 5 ** 0.5) * i
        f.write("%.6f %.6f %.6f\n" % (10 * r * math.cos(a) + 0.3, 10 * r * math.sin(a), 10 * z))
PY
status=0
"$tessela" -i "$work/data/sphere.ply" -o "$work/one/surface.ply" --tiles 8 >"$work/one.log" 2>&1 ||
  status=$?
if [ "$status" -ne 1 ]; then
  echo "The one-command run failed:" >&2
  tail -5 "$work/one.log" >&2
  exit 1
fi

# The same through Slurm: plan here, tiles as an array, stitch after them.
cd "$work/cluster"
jobs=$(TESSELA="$tessela" "$source_dir/scripts/slurm/submit-tiled.sh" "$work/data/sphere.ply" \
  "$work/cluster/surface.ply" "$work/cluster/plan/plan.json" 8)
echo "$jobs"
stitch_job=$(echo "$jobs" | awk '/^stitch/ { print $2 }')
state=""
for attempt in $(seq 600); do
  state=$(scontrol show job "$stitch_job" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
  case "$state" in
    COMPLETED | FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY) break ;;
  esac
  sleep 0.5
done
if [ "$state" != "COMPLETED" ]; then
  echo "The stitch job ended as '$state'; job outputs:" >&2
  tail -5 "$work"/cluster/tessela-*.out >&2 || true
  exit 1
fi
if ! cmp "$work/one/surface.ply" "$work/cluster/surface.ply"; then
  echo "The surface made through Slurm differs from the one-command run" >&2
  exit 1
fi
echo "Slurm tiled run: the surface is byte-identical to the one-command run"
