#!/usr/bin/env bash
# Makes the benchmark captures with real dcmtk peers inside private network namespaces.
#
#   bench/make-captures.sh [--out DIR] [big] [ethernet] [many] [echo] [docs] [day]   (default: the first four)
#
#   big       about 1 GiB of C-STOREs of 5 MiB CT images in 4 associations, on loopback
#   ethernet  the same traffic over a veth pair (MTU 1500, TSO/GSO/GRO off): Ethernet-sized segments
#   many      20,000 C-STOREs of a 16x16 CT image in 4 associations, on loopback
#   echo      20,000 C-ECHOs in 4 associations, on loopback
#   docs      400 C-STOREs of 1 MB Encapsulated PDF documents in 4 associations, on loopback:
#             data sets without pixel data, whose first MiB each row keeps for its details
#   day       500,000 C-STOREs of a 16x16 CT image in 4 associations, on loopback: many at a
#             day's scale, 1,000,000 DIMSE messages (the window's benchmark, bench/window-bench.sh)
#
# Each capture DIR/NAME.pcap gets DIR/NAME.expect beside it: the number of requests the clients
# themselves logged ("C-STORE-RQ 204"), and of their responses, for bench/run.sh's row check.
# The 4 associations of a capture run at the same time, as a modality's and a router's would.
# Needs root (ip netns, tcpdump). Nothing leaves the namespaces this script creates; they are
# deleted on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$here/out
py=/usr/bin/python3
port=11112
assocs=4
big_per_assoc=51          # 4 x 51 x 5 MiB = 1020 MiB of pixel data
docs_per_assoc=100
small_per_assoc=5000      # 4 x 5000 = 20,000
echo_per_assoc=5000
day_per_assoc=125000     # 4 x 125,000 = 500,000

names=()
while [ $# -gt 0 ]; do
    case $1 in
        --out) out=$2; shift 2 ;;
        big|ethernet|many|echo|docs|day) names+=("$1"); shift ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "make-captures: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ ${#names[@]} -gt 0 ] || names=(big ethernet many echo)

[ "$(id -u)" -eq 0 ] || { echo "make-captures: needs root for ip netns and tcpdump" >&2; exit 1; }
for tool in storescp storescu echoscu tcpdump ethtool ip ss; do
    command -v $tool >/dev/null || { echo "make-captures: $tool is missing (bash tools/setup.sh)" >&2; exit 1; }
done

mkdir -p "$out"
# The captures take about 2.3 GiB, the images of big and ethernet 1 GiB more while they exist.
need_mib=0
for n in "${names[@]}"; do
    case $n in big|ethernet) need_mib=$((need_mib + 1200)) ;; day) need_mib=$((need_mib + 2500)) ;; docs) need_mib=$((need_mib + 900)) ;; *) need_mib=$((need_mib + 100)) ;; esac
done
case " ${names[*]} " in *" big "*|*" ethernet "*) need_mib=$((need_mib + 1100)) ;; esac
avail_mib=$(df --output=avail -BM "$out" | tail -1 | tr -dc 0-9)
if [ "$avail_mib" -lt "$need_mib" ]; then
    echo "make-captures: $out has ${avail_mib} MiB free, these captures need about ${need_mib} MiB" >&2
    exit 1
fi

tmp=$(mktemp -d /tmp/lt-bench.XXXXXX)
tag=ltb$$
ns_lo=$tag-lo        # loopback captures: client and server in one namespace
ns_cli=$tag-cli      # ethernet: the client end of the veth pair
ns_srv=$tag-srv      # ethernet: the server end, where tcpdump listens
pids=()

cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    for ns in $ns_lo $ns_cli $ns_srv; do ip netns del $ns 2>/dev/null || true; done
    [ -n "${KEEP_TMP:-}" ] && echo "kept $tmp" >&2 || rm -rf "$tmp"
}
trap cleanup EXIT

log() { echo "make-captures: $*" >&2; }

make_images() {  # DIR PER_ASSOC ROWS COLS (or BYTES pdf): DIR/a1 .. DIR/a4
    local k
    for k in $(seq 1 $assocs); do
        mkdir -p "$1/a$k"
        $py "$here/make-images.py" "$1/a$k" "$2" "$3" "$4" "$k" &
    done
    wait
}

wait_for() {  # SECONDS COMMAND...: polls until COMMAND succeeds
    local tries=$(($1 * 20)); shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || { log "timed out waiting for: $*"; exit 1; }
        sleep 0.05
    done
}

# Linux merges small writes into the segment still queued before them ("autocorking") when
# the machine is busy, so the same dcmtk run gave 50,000 packets one time and 170,000 the next.
# Off, every write of the peers is its own segment: dcmtk writes each PDU's 12 header bytes
# apart from its data, and the captures come out the same on an idle and a busy machine.
no_autocorking() { ip netns exec "$1" sysctl -qw net.ipv4.tcp_autocorking=0; }

setup_loopback() {
    ip netns add $ns_lo
    ip -n $ns_lo link set lo up
    no_autocorking $ns_lo
}

setup_veth() {
    ip netns add $ns_cli
    ip netns add $ns_srv
    ip -n $ns_cli link add vcli mtu 1500 type veth peer name vsrv mtu 1500 netns $ns_srv
    ip -n $ns_cli addr add 192.0.2.1/24 dev vcli
    ip -n $ns_srv addr add 192.0.2.2/24 dev vsrv
    no_autocorking $ns_cli
    no_autocorking $ns_srv
    ip netns exec $ns_cli ethtool -K vcli tso off gso off gro off
    ip netns exec $ns_srv ethtool -K vsrv tso off gso off gro off
    ip -n $ns_cli link set lo up
    ip -n $ns_srv link set lo up
    ip -n $ns_cli link set vcli up
    ip -n $ns_srv link set vsrv up
    wait_for 10 sh -c "ip -n $ns_cli link show vcli | grep -q LOWER_UP && ip -n $ns_srv link show vsrv | grep -q LOWER_UP"
}

# capture NAME SERVER_NS CLIENT_NS CAPTURE_IFACE SERVER_IP KIND ARG
#   KIND store: ARG is the image folder with a1..a4; KIND echo: ARG is the echoes per association
capture() {
    local name=$1 srv=$2 cli=$3 iface=$4 ip=$5 kind=$6 arg=$7
    local pcap=$out/$name.pcap scplog=$tmp/$name.scp.log dumplog=$tmp/$name.tcpdump.log
    log "$name: recording"
    rm -f "$pcap" "$out/$name.expect"

    # dcmtk sets TCP_NODELAY itself unless this variable says 0; setting it states the intent.
    TCP_NODELAY=1 ip netns exec "$srv" storescp --fork --ignore -aet BENCHSCP $port >"$scplog" 2>&1 &
    local scp=$!; pids+=($scp)
    wait_for 10 sh -c "ip netns exec '$srv' ss -Hltn 'sport = :$port' | grep -q ."

    # A 1.5 GiB ring holds a whole 1 GiB capture should tcpdump fall behind the loopback (it can
    # when the machine is busy: it then gets less CPU than four senders and their receivers).
    ip netns exec "$srv" tcpdump -i "$iface" -s 0 -B 1572864 -Z root -w "$pcap" "tcp port $port" 2>"$dumplog" &
    local dump=$!; pids+=($dump)
    wait_for 10 grep -q 'listening on' "$dumplog"

    local k clients=() failed=0
    for k in $(seq 1 $assocs); do
        if [ "$kind" = store ]; then
            TCP_NODELAY=1 ip netns exec "$cli" storescu -v -aet BENCHSCU$k -aec BENCHSCP +sd "$ip" $port "$arg/a$k" \
                >"$tmp/$name.scu$k.log" 2>&1 &
        else
            TCP_NODELAY=1 ip netns exec "$cli" echoscu -v -aet BENCHSCU$k -aec BENCHSCP --repeat "$arg" "$ip" $port \
                >"$tmp/$name.scu$k.log" 2>&1 &
        fi
        clients+=($!)
    done
    for k in "${clients[@]}"; do wait "$k" || failed=1; done
    if [ $failed -ne 0 ]; then
        tail -n 5 "$tmp/$name".scu*.log >&2
        log "$name: a client failed"; exit 1
    fi

    sleep 1   # the last FIN and ACK
    kill -INT $dump; wait $dump || true
    kill -TERM $scp; wait $scp 2>/dev/null || true

    # "N packets captured", "N packets received by filter", "N packets dropped by kernel".
    # On loopback the filter count holds each packet twice (sent and received), so only the
    # drop counts tell whether something was lost.
    local captured received dropped ifdropped
    captured=$(sed -n 's/^\([0-9]*\) packets\{0,1\} captured.*/\1/p' "$dumplog")
    received=$(sed -n 's/^\([0-9]*\) packets\{0,1\} received by filter.*/\1/p' "$dumplog")
    dropped=$(sed -n 's/^\([0-9]*\) packets\{0,1\} dropped by kernel.*/\1/p' "$dumplog")
    ifdropped=$(sed -n 's/^\([0-9]*\) packets\{0,1\} dropped by interface.*/\1/p' "$dumplog")
    if [ -z "$captured" ] || [ "${dropped:-1}" != 0 ] || [ "${ifdropped:-0}" != 0 ]; then
        log "$name: tcpdump lost packets (captured $captured, dropped $dropped by the kernel, ${ifdropped:-0} by the interface)"
        rm -f "$pcap"; return 1
    fi

    # -v makes each client log one line per request sent and per response received: the
    # expected counts, one log per association so that no lines interleave.
    local rq rsp
    if [ "$kind" = store ]; then
        rq=$(cat "$tmp/$name".scu*.log | grep -c 'Sending Store Request' || true)
        rsp=$(cat "$tmp/$name".scu*.log | grep -c 'Received Store Response' || true)
        printf 'C-STORE-RQ %s\nC-STORE-RSP %s\n' "$rq" "$rsp" >"$out/$name.expect"
        local files; files=$(find "$arg" -name '*.dcm' | wc -l)
        [ "$rq" = "$files" ] || { log "$name: the clients logged $rq stores of $files files"; exit 1; }
    else
        rq=$(cat "$tmp/$name".scu*.log | grep -c 'Sending Echo Request' || true)
        rsp=$(cat "$tmp/$name".scu*.log | grep -c 'Received Echo Response' || true)
        printf 'C-ECHO-RQ %s\nC-ECHO-RSP %s\n' "$rq" "$rsp" >"$out/$name.expect"
        [ "$rq" = $((assocs * arg)) ] || { log "$name: the clients logged $rq echoes of $((assocs * arg))"; exit 1; }
    fi
    [ "$rq" = "$rsp" ] || { log "$name: $rq requests but $rsp responses in the client logs"; exit 1; }
    printf 'associations %s\npackets %s\n' $assocs "$captured" >>"$out/$name.expect"
    log "$name: $(du -h "$pcap" | cut -f1), $captured packets, $rq requests, none dropped"
}

want() { case " ${names[*]} " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# capture, again when tcpdump lost packets (its ring can overflow while the disk is busy).
record() {
    local try
    for try in 1 2 3; do
        capture "$@" && return 0
        log "$1: recording again ($try of 3 failed)"
    done
    exit 1
}

if want big || want many || want echo || want docs || want day; then setup_loopback; fi
if want ethernet; then setup_veth; fi

if want big || want ethernet; then
    log "writing $((assocs * big_per_assoc)) images of 5 MiB"
    make_images "$tmp/big" $big_per_assoc 2048 1280
    want big && record big $ns_lo $ns_lo lo 127.0.0.1 store "$tmp/big"
    want ethernet && record ethernet $ns_srv $ns_cli vsrv 192.0.2.2 store "$tmp/big"
    rm -rf "$tmp/big"
fi
if want many; then
    log "writing $((assocs * small_per_assoc)) images of 16x16"
    make_images "$tmp/small" $small_per_assoc 16 16
    record many $ns_lo $ns_lo lo 127.0.0.1 store "$tmp/small"
    rm -rf "$tmp/small"
fi
if want echo; then
    record echo $ns_lo $ns_lo lo 127.0.0.1 echo $echo_per_assoc
fi
if want docs; then
    log "writing $((assocs * docs_per_assoc)) PDF documents of 1 MB"
    make_images "$tmp/docs" $docs_per_assoc 1000000 pdf
    record docs $ns_lo $ns_lo lo 127.0.0.1 store "$tmp/docs"
    rm -rf "$tmp/docs"
fi
if want day; then
    log "writing $((assocs * day_per_assoc)) images of 16x16"
    make_images "$tmp/day" $day_per_assoc 16 16
    record day $ns_lo $ns_lo lo 127.0.0.1 store "$tmp/day"
    rm -rf "$tmp/day"
fi
ls -l "$out"/*.pcap >&2
