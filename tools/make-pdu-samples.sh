#!/usr/bin/env bash
# Records association PDUs of real dcmtk peers for the PDU record tests.
#
# Runs storescp against echoscu and storescu inside a private network namespace (loopback
# only), captures with tcpdump, and writes to tests/fixtures/pdu/:
#   NAME.pcap            the capture
#   NAME-rq.bin ...      each A-ASSOCIATE-RQ/AC/RJ and A-ABORT PDU, type byte to last byte
#   NAME-scu.log, NAME-scp.log   dcmtk's debug log of both peers
# Needs root (or a user namespace) for unshare -n; run it again to regenerate.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out="$here/../tests/fixtures/pdu"
py=/usr/bin/python3

if [ "${LT_IN_NETNS:-}" != 1 ]; then
    exec unshare -n env LT_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/store"
port=11112

# A small CT object for storescu (no pixel data: only the association matters here).
cat > "$work/ct.dump" <<'DUMP'
(0002,0001) OB 00\01
(0002,0002) UI =CTImageStorage
(0002,0003) UI 1.2.826.0.1.3680043.9.7433.1.1
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =CTImageStorage
(0008,0018) UI 1.2.826.0.1.3680043.9.7433.1.1
(0008,0060) CS CT
(0010,0010) PN Sample^Patient
(0010,0020) LO PDU-SAMPLE-1
(0020,000d) UI 1.2.826.0.1.3680043.9.7433.1
(0020,000e) UI 1.2.826.0.1.3680043.9.7433.1.2
DUMP
dump2dcm --write-file "$work/ct.dump" "$work/ct.dcm"

wait_for_port() {
    for _ in $(seq 50); do
        if ss -Hltn "sport = :$port" | grep -q LISTEN; then return 0; fi
        sleep 0.1
    done
    echo "make-pdu-samples: storescp did not start" >&2
    return 1
}

# scenario NAME "STORESCP ARGS" SCU-COMMAND... (the command names the peer itself)
scenario() {
    local name=$1 scp_args=$2
    shift 2
    rm -f "$out/$name"-*.bin
    tcpdump -i lo -U -s 0 -w "$out/$name.pcap" "tcp port $port" 2>"$work/tcpdump.err" &
    local dump_pid=$!
    for _ in $(seq 50); do grep -q listening "$work/tcpdump.err" && break; sleep 0.1; done
    # shellcheck disable=SC2086
    storescp -d $scp_args -od "$work/store" "$port" >"$out/$name-scp.log" 2>&1 &
    local scp_pid=$!
    wait_for_port
    "$@" >"$out/$name-scu.log" 2>&1 || true
    sleep 0.5
    kill "$scp_pid" 2>/dev/null || true
    wait "$scp_pid" 2>/dev/null || true
    sleep 0.3
    kill -INT "$dump_pid"
    wait "$dump_pid" || true
    # The temporary folder's name would make every run differ.
    sed -i "s|$work|WORKDIR|g" "$out/$name-scp.log" "$out/$name-scu.log"
    "$py" "$here/pdu/extract_pdus.py" "$out/$name.pcap" "$out/$name"
}

# Verification with a larger maximum PDU on each side and three proposed transfer syntaxes.
scenario echo "-aet ARCHIVE --max-pdu 32768" \
    echoscu -d -aet MODALITY -aec ARCHIVE -pdu 8192 -pts 3 127.0.0.1 $port

# Several contexts (accepted, abstract syntax not supported, transfer syntax not supported),
# SCP/SCU role selection, SOP class extended negotiation and a user name with passcode.
# The passcode is a dummy; it shows that the records never keep it.
scenario negotiation "-aet ARCHIVE -xf $here/pdu/scp.cfg Negotiate" \
    storescu -aet WORKSTATION1 -aec ARCHIVE -xf "$here/pdu/scu.cfg" Negotiate \
    --user alice --password dummy-passcode -pdu 65536 -d 127.0.0.1 $port "$work/ct.dcm"

# The acceptor refuses every association: A-ASSOCIATE-RJ.
scenario reject "-aet ARCHIVE --refuse" \
    echoscu -d -aet MODALITY -aec ARCHIVE 127.0.0.1 $port

# The requestor aborts instead of releasing: A-ABORT.
scenario abort "-aet ARCHIVE" \
    echoscu -d -aet MODALITY -aec ARCHIVE --abort 127.0.0.1 $port
