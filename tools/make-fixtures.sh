#!/usr/bin/env bash
# Makes the real DICOM captures under tests/fixtures/ and samples/.
#
# Every scenario runs real dcmtk peers (odil ones for odil-store) on 127.0.0.1
# inside a network namespace of its own (nothing else is on its loopback) and
# is recorded with tcpdump.
# Run as root after tools/setup.sh:
#   bash tools/make-fixtures.sh                 every scenario
#   bash tools/make-fixtures.sh echo find       only these
# The verbose logs of both peers are kept next to each capture as
# NAME.scu.log and NAME.scp.log.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
fixtures=$root/tests/fixtures
samples=$root/samples
helpers=$here/fixtures
py=/usr/bin/python3

all_scenarios=(
  echo store-three-images store-implicit store-compressed store-large store-stalled assoc-no-answer
  assoc-late-answer assoc-rejected
  assoc-rejected-called-ae assoc-abort assoc-abort-during pc-rejected
  find move move-unknown-destination move-unlisted-port move-concurrent move-orthanc move-dcmjs get refused mid-transfer daily-work odil-store worklist
  tls-store tls-plain-client tls-client-plain-server tls-untrusted
  tls-untrusted-tls12 tls-no-shared-cipher tls-no-client-cert
  tls-no-client-cert-tls12 tls-reset-client-hello tls-reset-server-hello store-syntaxes
  echo-ipv6 store-three-images-ipv6 find-ipv6 assoc-abort-ipv6 refused-ipv6
  assoc-no-answer-ipv6 tls-store-ipv6 mixed-ipv4-ipv6
)

log() { echo "make-fixtures: $*" >&2; }
die() { log "ERROR: $*"; exit 1; }

# ---------------------------------------------------------------------------
# Helpers used inside a scenario's namespace.

# Brings loopback up like an Ethernet link: MTU 1500 and no segmentation
# offload, so large transfers are recorded as many ordinary segments.
net_up() {
  ip link set lo up
  ip link set lo mtu "${LT_MTU:-1500}"
  ethtool -K lo tso off gso off gro off >/dev/null 2>&1 || true
}

# start_capture NAME IFACE [tcpdump options...]: records into $work/NAME.pcap.
# Sets cap_pid_NAME; waits until tcpdump is listening.
start_capture() {
  local name=$1 iface=$2; shift 2
  local var=cap_pid_${name//[^a-zA-Z0-9]/_}
  tcpdump -i "$iface" -w "$work/$name.pcap" -s 262144 -U --immediate-mode -Z root "$@" tcp \
    2>"$work/$name.tcpdump.err" &
  printf -v "$var" '%s' "$!"
  local i
  for i in $(seq 100); do
    grep -q 'listening on' "$work/$name.tcpdump.err" 2>/dev/null && return 0
    sleep 0.1
  done
  die "tcpdump for $name did not start: $(cat "$work/$name.tcpdump.err")"
}

stop_capture() {
  local name=$1
  local var=cap_pid_${name//[^a-zA-Z0-9]/_}
  local pid=${!var}
  sleep 0.5
  kill -INT "$pid"
  wait "$pid" || true
  grep -q '^0 packets dropped by kernel' "$work/$name.tcpdump.err" ||
    die "tcpdump for $name dropped packets: $(cat "$work/$name.tcpdump.err")"
}

# wait_port PORT: until something listens on 127.0.0.1:PORT.
wait_port() {
  local i
  for i in $(seq 100); do
    ss -Hltn "sport = :$1" | grep -q . && return 0
    sleep 0.1
  done
  die "nothing listens on port $1"
}

# start_scp LOG PORT COMMAND...: starts a server, sets scp_pid, waits for it.
start_scp() {
  local logfile=$1 port=$2; shift 2
  "$@" >"$logfile" 2>&1 &
  scp_pid=$!
  wait_port "$port"
}

stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# run_scu LOG COMMAND...: runs a client to its end; a failing client is
# expected in some scenarios, so its exit status is only logged.
run_scu() {
  local logfile=$1; shift
  local rc=0
  "$@" >"$logfile" 2>&1 || rc=$?
  log "  $(basename "$1") exit $rc"
  echo "# exit status $rc" >>"$logfile"
}

# Moves a capture and its logs from $work to DEST under NAME.
keep() {
  local name=$1 dest=$2
  mkdir -p "$dest"
  cp "$work/$name.pcap" "$dest/$name.pcap"
  local side
  for side in scu scp dest; do
    [ -f "$work/$name.$side.log" ] && scrub_log <"$work/$name.$side.log" >"$dest/$name.$side.log"
  done
  log "  $(capinfos -c -M "$dest/$name.pcap" | awk -F: '/Number of packets/{gsub(/ /,"",$2); print $2}') packets, $(stat -c %s "$dest/$name.pcap") bytes -> ${dest#$root/}/$name.pcap"
}

# Logs name the temporary folder; replace it so remade logs differ only in times.
scrub_log() { sed -e "s#$work#WORK#g"; }

# dcmqrscp runs in its default forking mode: in single-process mode (-s)
# dcmtk 3.6.7 crashes after the first association.
# dcmqrscp configuration with one archive AE over DB_DIR; MOVE destinations
# LT_VIEWER (127.0.0.1:11112), LT_WORKSTATION (127.0.0.1:11113) and LT_FAR_VIEWER
# (127.0.0.1:11115, a port the command line does not decode by default).
write_qr_config() {
  local cfg=$1 port=$2 db=$3
  mkdir -p "$db"
  cat >"$cfg" <<EOF
NetworkTCPPort  = $port
MaxPDUSize      = 16384
MaxAssociations = 16

HostTable BEGIN
lt_viewer      = (LT_VIEWER, 127.0.0.1, 11112)
lt_workstation = (LT_WORKSTATION, 127.0.0.1, 11113)
lt_far_viewer  = (LT_FAR_VIEWER, 127.0.0.1, 11115)
HostTable END

VendorTable BEGIN
VendorTable END

AETable BEGIN
LT_PACS   $db   RW (100, 64mb)   ANY
AETable END
EOF
}

# fill_db DB FILE...: copies the images into the archive and indexes them.
fill_db() {
  local db=$1; shift
  local f
  for f in "$@"; do
    cp "$data/$f.dcm" "$db/$f.dcm"
    dcmqridx "$db" "$db/$f.dcm"
  done
}

# ---------------------------------------------------------------------------
# Scenarios. Each runs inside its own namespace with $work, $data set.

scenario_echo() {
  # The same association recorded on lo and on "any" (Linux cooked) at once,
  # so the format variants hold byte-identical DICOM streams.
  start_capture echo lo
  start_capture echo-cooked any -y LINUX_SLL
  start_capture echo-cooked-v2 any -y LINUX_SLL2
  start_scp "$work/echo.scp.log" 104 storescp -d -aet LT_ARCHIVE 104
  run_scu "$work/echo.scu.log" echoscu -d -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104
  stop_capture echo
  stop_capture echo-cooked
  stop_capture echo-cooked-v2
  stop_pid "$scp_pid"
  keep echo "$fixtures"
  keep echo-cooked "$fixtures"
  keep echo-cooked-v2 "$fixtures"
  editcap -F pcapng "$fixtures/echo.pcap" "$fixtures/echo.pcapng"
  editcap -F nsecpcap "$fixtures/echo.pcap" "$fixtures/echo-nsec.pcap"
  "$py" "$helpers/pcap_byteswap.py" "$fixtures/echo.pcap" "$fixtures/echo-bigendian.pcap"
}

scenario_store_three_images() {
  start_capture store-three-images lo
  start_scp "$work/store-three-images.scp.log" 11112 \
    storescp -d -aet LT_ARCHIVE -od "$work/recv" 11112
  run_scu "$work/store-three-images.scu.log" \
    storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11112 \
    "$data/ct-doe.dcm" "$data/mr-mustermann.dcm" "$data/sc-rossi.dcm"
  stop_capture store-three-images
  stop_pid "$scp_pid"
  keep store-three-images "$fixtures"
}

scenario_store_implicit() {
  # Only implicit VR little endian is proposed and accepted; the requestor also
  # sends a user identity with a passcode (which must never be shown).
  start_capture store-implicit lo
  start_scp "$work/store-implicit.scp.log" 104 \
    storescp -d +xi -aet LT_ARCHIVE -od "$work/recv" 104
  run_scu "$work/store-implicit.scu.log" \
    storescu -d -R -xi -aet LT_MR_SCANNER -aec LT_ARCHIVE \
    --user lt_tech01 --password Ltpass-7319 127.0.0.1 104 \
    "$data/mr-svensson.dcm" "$data/ct-doe-2.dcm"
  stop_capture store-implicit
  stop_pid "$scp_pid"
  keep store-implicit "$fixtures"
}

scenario_store_compressed() {
  # Two images compressed with dcmtk's JPEG lossless (SV1) codec and stored in that transfer
  # syntax: encapsulated pixel data on the wire.
  dcmcjpeg +e1 "$data/ct-doe.dcm" "$work/ct-doe-jpeg.dcm"
  dcmcjpeg +e1 "$data/mr-mustermann.dcm" "$work/mr-mustermann-jpeg.dcm"
  start_capture store-compressed lo
  start_scp "$work/store-compressed.scp.log" 104 \
    storescp -d +xa -aet LT_ARCHIVE -od "$work/recv" 104
  run_scu "$work/store-compressed.scu.log" \
    storescu -d -R -xs -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104 \
    "$work/ct-doe-jpeg.dcm" "$work/mr-mustermann-jpeg.dcm"
  stop_capture store-compressed
  stop_pid "$scp_pid"
  keep store-compressed "$fixtures"
}

scenario_store_large() {
  start_capture store-large lo
  start_scp "$work/store-large.scp.log" 11112 \
    storescp -d -aet LT_ARCHIVE -pdu 16384 -od "$work/recv" 11112
  run_scu "$work/store-large.scu.log" \
    storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11112 \
    "$data/ct-large-nakamura.dcm"
  stop_capture store-large
  stop_pid "$scp_pid"
  keep store-large "$fixtures"
}

scenario_store_stalled() {
  # The acceptor pauses for 1 s at each PDU of the large image: its receive
  # buffer fills and it advertises a zero window until it reads again.
  start_capture store-stalled lo
  start_scp "$work/store-stalled.scp.log" 104 \
    storescp -d --sleep-during 1 -aet LT_ARCHIVE -pdu 131072 -od "$work/recv" 104
  run_scu "$work/store-stalled.scu.log" \
    storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104 \
    "$data/ct-large-nakamura.dcm"
  stop_capture store-stalled
  stop_pid "$scp_pid"
  keep store-stalled "$fixtures"
}

# busy_archive NAME KILL: storescp serves one association at a time. While it
# sleeps inside the first one (a store, then 6 s before it answers the
# A-RELEASE-RQ), a second requestor's TCP connection is accepted by the kernel
# but its A-ASSOCIATE-RQ is not read; that requestor gives up after 3 s.
# With KILL=yes the archive is killed at 5 s, before it answers anything more.
busy_archive() {
  local name=$1 kill_it=$2
  start_capture $name lo
  start_scp "$work/$name.scp.log" 11112 \
    storescp -d --sleep-after 6 -aet LT_ARCHIVE -od "$work/recv" 11112
  storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11112 \
    "$data/sc-rossi.dcm" >"$work/$name.first.log" 2>&1 &
  local first_pid=$!
  sleep 1
  run_scu "$work/$name.scu.log" \
    echoscu -d -ta 3 -aet LT_WORKSTATION -aec LT_ARCHIVE 127.0.0.1 11112
  if [ "$kill_it" = yes ]; then
    sleep 1
    kill -KILL "$scp_pid"
    wait "$scp_pid" 2>/dev/null || true
    echo "# storescp killed here" >>"$work/$name.scp.log"
  fi
  wait "$first_pid" || true
  sleep 1
  stop_capture $name
  stop_pid "$scp_pid"
  { echo "# ---- first requestor (storescu) ----"; cat "$work/$name.first.log"
    echo "# ---- second requestor (echoscu) ----"; cat "$work/$name.scu.log"; } \
    >"$work/$name.scu.all"
  mv "$work/$name.scu.all" "$work/$name.scu.log"
  keep $name "$fixtures"
}

scenario_assoc_no_answer() { busy_archive assoc-no-answer yes; }
scenario_assoc_late_answer() { busy_archive assoc-late-answer no; }

scenario_assoc_rejected() {
  start_capture assoc-rejected lo
  start_scp "$work/assoc-rejected.scp.log" 104 \
    storescp -d --refuse -aet LT_ARCHIVE 104
  run_scu "$work/assoc-rejected.scu.log" \
    storescu -d -R -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104 "$data/ct-doe.dcm"
  stop_capture assoc-rejected
  stop_pid "$scp_pid"
  keep assoc-rejected "$fixtures"
}

scenario_assoc_rejected_called_ae() {
  # dcmqrscp rejects a called AE title it does not serve.
  write_qr_config "$work/qr.cfg" 11112 "$work/db"
  start_capture assoc-rejected-called-ae lo
  start_scp "$work/assoc-rejected-called-ae.scp.log" 11112 \
    dcmqrscp -d -c "$work/qr.cfg"
  run_scu "$work/assoc-rejected-called-ae.scu.log" \
    echoscu -d -aet LT_WORKSTATION -aec NO_SUCH_AE 127.0.0.1 11112
  stop_capture assoc-rejected-called-ae
  stop_pid "$scp_pid"
  keep assoc-rejected-called-ae "$fixtures"
}

scenario_assoc_abort() {
  # The requestor sends one image, then aborts instead of releasing.
  start_capture assoc-abort lo
  start_scp "$work/assoc-abort.scp.log" 11112 \
    storescp -d -aet LT_ARCHIVE -od "$work/recv" 11112
  run_scu "$work/assoc-abort.scu.log" \
    storescu -d -R -xe --abort -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11112 \
    "$data/sc-rossi.dcm"
  stop_capture assoc-abort
  stop_pid "$scp_pid"
  keep assoc-abort "$fixtures"
}

scenario_assoc_abort_during() {
  # The acceptor aborts while the large image is still arriving.
  start_capture assoc-abort-during lo
  start_scp "$work/assoc-abort-during.scp.log" 104 \
    storescp -d --abort-during -aet LT_ARCHIVE -pdu 16384 -od "$work/recv" 104
  run_scu "$work/assoc-abort-during.scu.log" \
    storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104 \
    "$data/ct-large-nakamura.dcm"
  stop_capture assoc-abort-during
  stop_pid "$scp_pid"
  keep assoc-abort-during "$fixtures"
}

scenario_pc_rejected() {
  # The acceptor supports CT Image Storage only: the MR contexts are rejected
  # (abstract syntax not supported), the CT image is stored.
  start_capture pc-rejected lo
  start_scp "$work/pc-rejected.scp.log" 104 \
    storescp -d -aet LT_CT_ARCHIVE -xf "$helpers/storescp-ct-only.cfg" CTOnly \
    -od "$work/recv" 104
  run_scu "$work/pc-rejected.scu.log" \
    storescu -d -R -xe -nh -aet LT_MODALITY -aec LT_CT_ARCHIVE 127.0.0.1 104 \
    "$data/ct-doe-3.dcm" "$data/mr-mustermann.dcm"
  stop_capture pc-rejected
  stop_pid "$scp_pid"
  keep pc-rejected "$fixtures"
}

qr_images=(ct-doe ct-doe-2 ct-doe-3 mr-mustermann sc-rossi mr-svensson)

scenario_find() {
  write_qr_config "$work/qr.cfg" 11112 "$work/db"
  fill_db "$work/db" "${qr_images[@]}"
  start_capture find lo
  start_scp "$work/find.scp.log" 11112 dcmqrscp -d -c "$work/qr.cfg"
  # Patient root, patient level: every patient whose name matches "*".
  run_scu "$work/find.scu.log" \
    findscu -d -P -aet LT_WORKSTATION -aec LT_PACS 127.0.0.1 11112 \
    -k QueryRetrieveLevel=PATIENT -k PatientName='*' -k PatientID -k PatientBirthDate
  mv "$work/find.scu.log" "$work/find-patient.scu.log"
  # Study root, study level: every study of 2024.
  run_scu "$work/find.scu.log" \
    findscu -d -S -aet LT_WORKSTATION -aec LT_PACS 127.0.0.1 11112 \
    -k QueryRetrieveLevel=STUDY -k StudyDate=20240101-20241231 -k PatientName \
    -k PatientID -k AccessionNumber -k StudyInstanceUID -k StudyDescription
  stop_capture find
  stop_pid "$scp_pid"
  { cat "$work/find-patient.scu.log"; echo "# ---- second association ----"; cat "$work/find.scu.log"; } \
    >"$work/find.scu.all"
  mv "$work/find.scu.all" "$work/find.scu.log"
  keep find "$fixtures"
}

# A modality worklist query (C-FIND with the Scheduled Procedure Step Sequence) answered by
# wlmscpfs from two worklist entries: person names inside a nested sequence, in both directions.
scenario_worklist() {
  local dir=$work/worklists/LT_WORKLIST n
  mkdir -p "$dir"
  touch "$dir/lockfile"
  for n in 6 7; do
    local name=LINDQVIST^ASTRID birth=19770615 physician=TECHNICIAN^TOM
    [ $n = 7 ] && name=OKAFOR^CHIDI birth=19881102 physician=OPERATOR^OLGA
    cat >"$work/wl$n.dump" <<EOF
(0008,0005) CS [ISO_IR 100]
(0008,0050) SH [ACC-000$n-WL]
(0010,0010) PN [$name]
(0010,0020) LO [LT-PID-000$n]
(0010,0030) DA [$birth]
(0010,0040) CS [F]
(0020,000d) UI [1.2.826.0.1.3680043.9.7431.9.6.$n]
(0032,1032) PN [REQUESTER^RITA]
(0032,1060) LO [CT HEAD WITHOUT CONTRAST]
(0040,0100) SQ (Sequence with undefined length #=1)
(fffe,e000) na (Item with undefined length #=7)
(0008,0060) CS [CT]
(0040,0001) AE [LT_CT_SCANNER]
(0040,0002) DA [20261221]
(0040,0003) TM [090000]
(0040,0006) PN [$physician]
(0040,0007) LO [HEAD CT FOR PATIENT $n]
(0040,0009) SH [SPS-000$n]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,1001) SH [RP-000$n]
EOF
    dump2dcm "$work/wl$n.dump" "$dir/entry$n.wl"
  done
  start_capture worklist lo
  start_scp "$work/worklist.scp.log" 11112 wlmscpfs -d -dfp "$work/worklists" 11112
  run_scu "$work/worklist.scu.log" \
    findscu -d -W -aet LT_CT_SCANNER -aec LT_WORKLIST 127.0.0.1 11112 \
    -k PatientName -k PatientID -k PatientBirthDate -k AccessionNumber -k RequestedProcedureDescription \
    -k "(0040,0100)[0].Modality=CT" -k "(0040,0100)[0].ScheduledStationAETitle=LT_CT_SCANNER" \
    -k "(0040,0100)[0].ScheduledProcedureStepStartDate" -k "(0040,0100)[0].ScheduledPerformingPhysicianName" \
    -k "(0040,0100)[0].ScheduledProcedureStepDescription"
  stop_capture worklist
  stop_pid "$scp_pid"
  keep worklist "$fixtures"
}

scenario_move() {
  write_qr_config "$work/qr.cfg" 104 "$work/db"
  fill_db "$work/db" "${qr_images[@]}"
  mkdir -p "$work/recv"
  start_capture move lo
  start_scp "$work/move.scp.log" 104 dcmqrscp -d -c "$work/qr.cfg"
  local qr_pid=$scp_pid
  start_scp "$work/move.dest.log" 11112 storescp -d -aet LT_VIEWER -od "$work/recv" 11112
  local dest_pid=$scp_pid
  run_scu "$work/move.scu.log" \
    movescu -d -S -aet LT_VIEWER_UI -aec LT_PACS -aem LT_VIEWER 127.0.0.1 104 \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.826.0.1.3680043.9.7431.9.1.1
  stop_capture move
  stop_pid "$dest_pid"
  stop_pid "$qr_pid"
  keep move "$fixtures"
}

scenario_move_unknown_destination() {
  # A C-MOVE to an AE title the archive does not know: its one response is a failure status.
  # Kept in tests/fixtures/stats/, outside the captures whose outputs have copies in tests/golden/.
  write_qr_config "$work/qr.cfg" 104 "$work/db"
  fill_db "$work/db" "${qr_images[@]}"
  start_capture move-unknown-destination lo
  start_scp "$work/move-unknown-destination.scp.log" 104 dcmqrscp -d -c "$work/qr.cfg"
  run_scu "$work/move-unknown-destination.scu.log" \
    movescu -d -S -aet LT_VIEWER_UI -aec LT_PACS -aem LT_NOWHERE 127.0.0.1 104 \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.826.0.1.3680043.9.7431.9.1.1
  stop_capture move-unknown-destination
  stop_pid "$scp_pid"
  keep move-unknown-destination "$fixtures/stats"
}

scenario_move_unlisted_port() {
  # A C-MOVE whose destination listens on 11115: its sub-association is on a port outside the
  # default port list.
  write_qr_config "$work/qr.cfg" 104 "$work/db"
  fill_db "$work/db" "${qr_images[@]}"
  mkdir -p "$work/recv"
  start_capture move-unlisted-port lo
  start_scp "$work/move-unlisted-port.scp.log" 104 dcmqrscp -d -c "$work/qr.cfg"
  local qr_pid=$scp_pid
  start_scp "$work/move-unlisted-port.dest.log" 11115 storescp -d -aet LT_FAR_VIEWER -od "$work/recv" 11115
  local dest_pid=$scp_pid
  run_scu "$work/move-unlisted-port.scu.log" \
    movescu -d -S -aet LT_VIEWER_UI -aec LT_PACS -aem LT_FAR_VIEWER 127.0.0.1 104 \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.826.0.1.3680043.9.7431.9.1.1
  stop_capture move-unlisted-port
  stop_pid "$dest_pid"
  stop_pid "$qr_pid"
  keep move-unlisted-port "$fixtures"
}

scenario_move_concurrent() {
  # Two C-MOVEs at once from two requestors (both Message ID 1) to the same destination, which
  # takes each sub-association in a process of its own: the sub-associations overlap.
  write_qr_config "$work/qr.cfg" 104 "$work/db"
  fill_db "$work/db" "${qr_images[@]}"
  mkdir -p "$work/recv"
  start_capture move-concurrent lo
  start_scp "$work/move-concurrent.scp.log" 104 dcmqrscp -d -c "$work/qr.cfg"
  local qr_pid=$scp_pid
  start_scp "$work/move-concurrent.dest.log" 11112 storescp -d --fork -aet LT_VIEWER -od "$work/recv" 11112
  local dest_pid=$scp_pid
  run_scu "$work/move-concurrent.scu-a.log" \
    movescu -d -S -aet LT_VIEWER_UI -aec LT_PACS -aem LT_VIEWER 127.0.0.1 104 \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.826.0.1.3680043.9.7431.9.1.1 &
  local scu_a=$!
  sleep 0.05
  run_scu "$work/move-concurrent.scu-b.log" \
    movescu -d -S -aet LT_READING_UI -aec LT_PACS -aem LT_VIEWER 127.0.0.1 104 \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.826.0.1.3680043.9.7431.9.1.2
  wait "$scu_a"
  stop_capture move-concurrent
  stop_pid "$dest_pid"
  stop_pid "$qr_pid"
  { cat "$work/move-concurrent.scu-a.log"; echo "# ---- second requestor ----"; cat "$work/move-concurrent.scu-b.log"; } \
    >"$work/move-concurrent.scu.log"
  keep move-concurrent "$fixtures"
}

scenario_move_orthanc() {
  # The same C-MOVE answered by Orthanc instead of dcmqrscp. The images are stored into it
  # before the capture starts; its web server stays off. Needs Debian's orthanc package (its
  # own service is not used).
  if ! command -v Orthanc >/dev/null; then
    log "  skipped: Orthanc is not installed (apt-get install orthanc)"
    return 0
  fi
  mkdir -p "$work/orthanc-db" "$work/recv"
  cat >"$work/orthanc.json" <<EOF
{
  "Name": "LT_ORTHANC",
  "StorageDirectory": "$work/orthanc-db",
  "IndexDirectory": "$work/orthanc-db",
  "DicomAet": "LT_PACS",
  "DicomPort": 104,
  "DicomCheckCalledAet": true,
  "DicomAlwaysAllowStore": true,
  "DicomAlwaysAllowMove": true,
  "DicomModalities": { "viewer": [ "LT_VIEWER", "127.0.0.1", 11112 ] },
  "HttpServerEnabled": false,
  "RemoteAccessAllowed": false,
  "Plugins": []
}
EOF
  start_scp "$work/move-orthanc.scp.log" 104 Orthanc --verbose "$work/orthanc.json"
  local qr_pid=$scp_pid
  local f
  for f in ct-doe ct-doe-2 ct-doe-3; do
    storescu -aet LT_LOADER -aec LT_PACS 127.0.0.1 104 "$data/$f.dcm" >>"$work/load.log" 2>&1
  done
  start_capture move-orthanc lo
  start_scp "$work/move-orthanc.dest.log" 11112 storescp -d -aet LT_VIEWER -od "$work/recv" 11112
  local dest_pid=$scp_pid
  run_scu "$work/move-orthanc.scu.log" \
    movescu -d -S -aet LT_VIEWER_UI -aec LT_PACS -aem LT_VIEWER 127.0.0.1 104 \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.826.0.1.3680043.9.7431.9.1.1
  stop_capture move-orthanc
  stop_pid "$dest_pid"
  stop_pid "$qr_pid"
  keep move-orthanc "$fixtures"
}

scenario_move_dcmjs() {
  # The same C-MOVE answered by a dcmjs-dimse SCP (tools/fixtures/dcmjs_move_scp.js), whose
  # C-STORE sub-operations carry no Move Originator AE Title or Message ID. Needs node and
  # dcmjs-dimse from npm, installed before the run (the scenario's namespace has no network):
  #   npm ci --ignore-scripts --prefix tools/fixtures/dcmjs
  local modules=$helpers/dcmjs/node_modules
  if ! command -v node >/dev/null || [ ! -d "$modules/dcmjs-dimse" ]; then
    log "  skipped: needs node and npm ci --ignore-scripts --prefix tools/fixtures/dcmjs"
    return 0
  fi
  mkdir -p "$work/recv"
  start_capture move-dcmjs lo
  local images=() f
  for f in "${qr_images[@]}"; do images+=("$data/$f.dcm"); done
  start_scp "$work/move-dcmjs.scp.log" 104 \
    env NODE_PATH="$modules" node "$helpers/dcmjs_move_scp.js" 104 LT_PACS LT_VIEWER=127.0.0.1:11112 -- "${images[@]}"
  local qr_pid=$scp_pid
  start_scp "$work/move-dcmjs.dest.log" 11112 storescp -d -aet LT_VIEWER -od "$work/recv" 11112
  local dest_pid=$scp_pid
  run_scu "$work/move-dcmjs.scu.log" \
    movescu -d -S -aet LT_VIEWER_UI -aec LT_PACS -aem LT_VIEWER 127.0.0.1 104 \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.826.0.1.3680043.9.7431.9.1.1
  stop_capture move-dcmjs
  stop_pid "$dest_pid"
  stop_pid "$qr_pid"
  keep move-dcmjs "$fixtures"
}

scenario_get() {
  write_qr_config "$work/qr.cfg" 11112 "$work/db"
  fill_db "$work/db" "${qr_images[@]}"
  mkdir -p "$work/recv"
  start_capture get lo
  start_scp "$work/get.scp.log" 11112 dcmqrscp -d -c "$work/qr.cfg"
  run_scu "$work/get.scu.log" \
    getscu -d -S -aet LT_WORKSTATION -aec LT_PACS -od "$work/recv" 127.0.0.1 11112 \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.826.0.1.3680043.9.7431.9.1.2
  stop_capture get
  stop_pid "$scp_pid"
  keep get "$fixtures"
}

scenario_refused() {
  # Nobody listens on port 104: the SYN is answered by RST.
  start_capture refused lo
  run_scu "$work/refused.scu.log" echoscu -d -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104
  stop_capture refused
  keep refused "$fixtures"
}

scenario_mid_transfer() {
  # A large store recorded whole, then cut so that the capture starts in the
  # middle of the data set's P-DATA-TF PDUs.
  start_capture mid-transfer-full lo
  start_scp "$work/mid-transfer-full.scp.log" 104 \
    storescp -d -aet LT_ARCHIVE -pdu 16384 -od "$work/recv" 104
  run_scu "$work/mid-transfer-full.scu.log" \
    storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104 \
    "$data/ct-large-nakamura.dcm" "$data/ct-doe.dcm" "$data/ct-doe-2.dcm"
  stop_capture mid-transfer-full
  stop_pid "$scp_pid"
  local total first
  total=$(capinfos -c -M "$work/mid-transfer-full.pcap" | awk -F: '/Number of packets/{gsub(/ /,"",$2); print $2}')
  # Keep from the requestor's 150th data segment (about 210 KB into the
  # 525 KB data set) to the end, moving on to the first segment that does not
  # begin with a P-DATA-TF header, so the capture starts inside a PDU.
  tshark -r "$work/mid-transfer-full.pcap" -Y 'tcp.dstport==104 && tcp.len>0' \
    -T fields -e frame.number -e tcp.payload >"$work/segments.txt" 2>/dev/null
  first=$(awk 'NR >= 150 && substr($2, 1, 8) != "04000000" { print $1; exit }' "$work/segments.txt")
  [ -n "$first" ] || die "mid-transfer: no segment to start from"
  editcap -r "$work/mid-transfer-full.pcap" "$work/mid-transfer.pcap" "$first-$total"
  cp "$work/mid-transfer-full.scu.log" "$work/mid-transfer.scu.log"
  cp "$work/mid-transfer-full.scp.log" "$work/mid-transfer.scp.log"
  echo "# the capture keeps packets $first-$total of $total" >>"$work/mid-transfer.scu.log"
  keep mid-transfer "$fixtures"
}

# The files the store-syntaxes capture sends, into $1: deflated, explicit big endian and JPEG
# baseline copies of the made-up images (dcmtk's own converters), and two as they are.
make_syntax_files() {
  local out=$1
  mkdir -p "$out"
  dcmconv +td "$data/ct-doe.dcm" "$out/ct-doe-deflated.dcm"
  dcmconv +td "$data/mr-mustermann.dcm" "$out/mr-mustermann-deflated.dcm"
  dcmconv +tb "$data/ct-doe-2.dcm" "$out/ct-doe-2-big-endian.dcm"
  dcmconv +tb "$data/mr-svensson.dcm" "$out/mr-svensson-big-endian.dcm"
  "$py" "$helpers/make_8bit_image.py" "$work/sc-berg-8bit.dcm"
  dcmcjpeg +eb +un "$work/sc-berg-8bit.dcm" "$out/sc-berg-jpeg-baseline.dcm"
  cp "$data/ct-doe-3.dcm" "$out/ct-doe-3.dcm"
  cp "$data/sc-rossi.dcm" "$out/sc-rossi.dcm"
}

scenario_store_syntaxes() {
  # Four requestors store at once, over a veth pair (MTU 1500, no offload) to an
  # archive in a namespace of its own, with 4096-byte PDUs; each proposes only
  # its files' transfer syntax. The archive sleeps 1 s in each store, so the
  # associations' messages interleave.
  local peer=lt-fx-syntax-$$ sent=$work/sent
  make_syntax_files "$sent"
  ip netns add "$peer"
  ip link add lt-sx0 type veth peer name lt-sx1
  ip link set lt-sx1 netns "$peer"
  ip addr add 10.203.0.1/24 dev lt-sx0
  ip link set lt-sx0 mtu 1500 up
  ethtool -K lt-sx0 tso off gso off gro off >/dev/null 2>&1 || true
  ip -n "$peer" addr add 10.203.0.2/24 dev lt-sx1
  ip -n "$peer" link set lt-sx1 mtu 1500 up
  ip -n "$peer" link set lo up
  ip netns exec "$peer" ethtool -K lt-sx1 tso off gso off gro off >/dev/null 2>&1 || true
  start_capture store-syntaxes lt-sx0
  ip netns exec "$peer" storescp -d --fork +xa -pdu 4096 --sleep-during 1 -aet LT_ARCHIVE \
    -od "$work/recv" 104 >"$work/store-syntaxes.scp.log" 2>&1 &
  scp_pid=$!
  local i
  for i in $(seq 100); do
    ip netns exec "$peer" ss -Hltn "sport = :104" | grep -q . && break
    sleep 0.1
  done
  local cfg=$helpers/storescu-syntaxes.cfg pids=() n=0 profile
  for profile in Deflated BigEndian JpegBaseline LittleEndian; do
    n=$((n + 1))
    local files=()
    case $profile in
      Deflated) files=("$sent/ct-doe-deflated.dcm" "$sent/mr-mustermann-deflated.dcm") ;;
      BigEndian) files=("$sent/ct-doe-2-big-endian.dcm" "$sent/mr-svensson-big-endian.dcm") ;;
      JpegBaseline) files=("$sent/sc-berg-jpeg-baseline.dcm") ;;
      LittleEndian) files=("$sent/ct-doe-3.dcm" "$sent/sc-rossi.dcm") ;;
    esac
    storescu -d -xf "$cfg" "$profile" -pdu 4096 -aet "LT_SCU_$n" -aec LT_ARCHIVE 10.203.0.2 104 \
      "${files[@]}" >"$work/store-syntaxes.scu$n.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    local rc=0
    wait "${pids[$i]}" || rc=$?
    log "  storescu $((i + 1)) exit $rc"
  done
  for n in 1 2 3 4; do
    echo "# ---- requestor $n"
    cat "$work/store-syntaxes.scu$n.log"
  done >"$work/store-syntaxes.scu.log"
  stop_capture store-syntaxes
  stop_pid "$scp_pid"
  ip netns del "$peer"
  keep store-syntaxes "$fixtures"
  mkdir -p "$fixtures/store-syntaxes"
  cp "$sent"/*.dcm "$fixtures/store-syntaxes/"
}

# cut_after_store NAME FULL NTH: keeps FULL from the requestor's data segment
# that follows the first segment of its NTH P-DATA-TF (counted among the data
# segments to port 11112 that begin with a PDU header 04 00; "last" for the
# last one), so that the capture joins inside that C-STORE-RQ.
cut_after_store() {
  local name=$1 full=$2 nth=$3 total first
  total=$(capinfos -c -M "$work/$full.pcap" | awk -F: '/Number of packets/{gsub(/ /,"",$2); print $2}')
  tshark -r "$work/$full.pcap" -Y 'tcp.dstport==11112 && tcp.len>0' \
    -T fields -e frame.number -e tcp.payload >"$work/$name.segments.txt" 2>/dev/null
  first=$(awk -v nth="$nth" '
    substr($2, 1, 4) == "0400" { n++; if (nth == "last" || n == nth) { at = NR; next } }
    at && NR == at + 1 { pick = $1; if (nth != "last") exit }
    END { if (pick) print pick }' "$work/$name.segments.txt")
  [ -n "$first" ] || die "$name: no segment to start from"
  editcap -r "$work/$full.pcap" "$work/$name.pcap" "$first-$total"
  cp "$work/$full.scu.log" "$work/$name.scu.log"
  cp "$work/$full.scp.log" "$work/$name.scp.log"
  echo "# the capture keeps packets $first-$total of $total" >>"$work/$name.scu.log"
}

scenario_odil_store() {
  # odil on both sides: its requests carry the command and the data set in
  # one P-DATA-TF, and its responses leave out the Affected SOP Class UID.
  # Two cuts of the same capture join the association in the middle: inside
  # the second C-STORE-RQ, and inside the last one (the requestor's side then
  # sends nothing more than its A-RELEASE-RQ).
  command -v odil >/dev/null || die "odil is missing; run tools/setup.sh"
  start_capture odil-store lo
  start_scp "$work/odil-store.scp.log" 11112 "$py" "$helpers/odil_store_scp.py" 11112
  # odil collects the SOP classes to propose in a Python set: a fixed hash
  # seed keeps their order from run to run.
  PYTHONHASHSEED=0 run_scu "$work/odil-store.scu.log" \
    odil store 127.0.0.1 11112 ODIL_SCU LT_ARCHIVE \
    "$data/ct-doe.dcm" "$data/mr-mustermann.dcm" "$data/ct-doe-2.dcm" "$data/sc-rossi.dcm"
  stop_capture odil-store
  stop_pid "$scp_pid"
  keep odil-store "$fixtures"
  cut_after_store odil-store-joined odil-store 2
  keep odil-store-joined "$fixtures"
  cut_after_store odil-store-joined-late odil-store last
  keep odil-store-joined-late "$fixtures"
}

scenario_daily_work() {
  # A modality checks its archive, sends a CT series and an MR image, and a
  # workstation asks the archive for today's studies.
  write_qr_config "$work/qr.cfg" 104 "$work/db"
  fill_db "$work/db" mr-svensson
  start_capture daily-work lo
  start_scp "$work/daily-work.scp.log" 104 dcmqrscp -d -c "$work/qr.cfg"
  run_scu "$work/daily-work.scu.log" \
    echoscu -d -aet LT_CT_SCANNER -aec LT_PACS 127.0.0.1 104
  sleep 1
  run_scu "$work/daily-work.scu2.log" \
    storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_PACS 127.0.0.1 104 \
    "$data/ct-doe.dcm" "$data/ct-doe-2.dcm" "$data/ct-doe-3.dcm" "$data/mr-mustermann.dcm"
  sleep 1
  run_scu "$work/daily-work.scu3.log" \
    findscu -d -S -aet LT_WORKSTATION -aec LT_PACS 127.0.0.1 104 \
    -k QueryRetrieveLevel=STUDY -k StudyDate=20240115 -k PatientName \
    -k PatientID -k AccessionNumber -k StudyInstanceUID -k StudyDescription
  stop_capture daily-work
  stop_pid "$scp_pid"
  cat "$work/daily-work.scu2.log" "$work/daily-work.scu3.log" >>"$work/daily-work.scu.log"
  keep daily-work "$samples"
}

# --- TLS ---------------------------------------------------------------------

# Makes a CA, a server and a client certificate (RSA 2048, one year) in
# $work/pki, and a second CA that nobody trusts.
make_pki() {
  local d=$work/pki
  mkdir -p "$d"
  (
    cd "$d"
    openssl req -x509 -newkey rsa:2048 -nodes -days 365 -keyout ca.key -out ca.pem \
      -subj "/O=Linnavo Fixtures/CN=Linnavo Fixtures CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -days 365 -keyout other-ca.key -out other-ca.pem \
      -subj "/O=Somebody Else/CN=Untrusted CA" \
      -addext basicConstraints=critical,CA:TRUE 2>/dev/null
    local who
    for who in server client; do
      openssl req -newkey rsa:2048 -nodes -keyout $who.key -out $who.csr \
        -subj "/O=Linnavo Fixtures/CN=lt-$who.localhost" 2>/dev/null
      printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >$who.ext
      openssl x509 -req -in $who.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -days 365 -extfile $who.ext -out $who.pem 2>/dev/null
    done
  )
  tls_server=(+tls "$d/server.key" "$d/server.pem" +cf "$d/ca.pem")
  tls_client=(+tls "$d/client.key" "$d/client.pem" +cf "$d/ca.pem")
}


scenario_tls_store() {
  make_pki
  start_capture tls-store lo
  start_scp "$work/tls-store.scp.log" 11112 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 11112
  run_scu "$work/tls-store.scu.log" \
    storescu -d -R -xe "${tls_client[@]}" -aet LT_CT_SCANNER -aec LT_ARCHIVE \
    127.0.0.1 11112 "$data/ct-doe.dcm"
  stop_capture tls-store
  stop_pid "$scp_pid"
  keep tls-store "$fixtures"
}

scenario_tls_plain_client() {
  make_pki
  start_capture tls-plain-client lo
  start_scp "$work/tls-plain-client.scp.log" 11112 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 11112
  run_scu "$work/tls-plain-client.scu.log" \
    storescu -d -R -xe -ta 10 -aet LT_CT_SCANNER -aec LT_ARCHIVE \
    127.0.0.1 11112 "$data/ct-doe.dcm"
  stop_capture tls-plain-client
  stop_pid "$scp_pid"
  keep tls-plain-client "$fixtures"
}

scenario_tls_client_plain_server() {
  make_pki
  start_capture tls-client-plain-server lo
  start_scp "$work/tls-client-plain-server.scp.log" 104 \
    storescp -d -aet LT_ARCHIVE -od "$work/recv" 104
  run_scu "$work/tls-client-plain-server.scu.log" \
    echoscu -d "${tls_client[@]}" -ta 10 -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104
  stop_capture tls-client-plain-server
  stop_pid "$scp_pid"
  keep tls-client-plain-server "$fixtures"
}

# The client trusts only the other CA, so it rejects the server's certificate.
scenario_tls_untrusted() {
  make_pki
  local name=tls-untrusted
  start_capture $name lo
  start_scp "$work/$name.scp.log" 104 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 104
  run_scu "$work/$name.scu.log" \
    echoscu -d +tls "$work/pki/client.key" "$work/pki/client.pem" +cf "$work/pki/other-ca.pem" \
    -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104
  stop_capture $name
  stop_pid "$scp_pid"
  keep $name "$fixtures"
}

# The same with the extended BCP 195 profile, which allows TLS 1.2 only: the
# server's certificate and the client's alert travel in clear text.
scenario_tls_untrusted_tls12() {
  make_pki
  local name=tls-untrusted-tls12
  start_capture $name lo
  start_scp "$work/$name.scp.log" 104 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 104
  run_scu "$work/$name.scu.log" \
    echoscu -d +tls "$work/pki/client.key" "$work/pki/client.pem" +cf "$work/pki/other-ca.pem" \
    +pz -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104
  stop_capture $name
  stop_pid "$scp_pid"
  keep $name "$fixtures"
}

# The client offers only the retired AES profile (TLS_RSA_WITH_AES_128_CBC_SHA
# and the like), which the server's default profile does not allow: the server
# answers the ClientHello with a handshake_failure alert.
scenario_tls_no_shared_cipher() {
  make_pki
  local name=tls-no-shared-cipher
  start_capture $name lo
  start_scp "$work/$name.scp.log" 11112 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 11112
  run_scu "$work/$name.scu.log" \
    echoscu -d "${tls_client[@]}" +pa -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11112
  stop_capture $name
  stop_pid "$scp_pid"
  keep $name "$fixtures"
}

# The server requires a client certificate (storescp's default) and the client
# uses anonymous TLS, so it has none to send. TLS 1.3: the client's empty
# Certificate, the server's refusal and its alert are all encrypted.
scenario_tls_no_client_cert() {
  make_pki
  local name=tls-no-client-cert
  start_capture $name lo
  start_scp "$work/$name.scp.log" 11112 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 11112
  run_scu "$work/$name.scu.log" \
    storescu -d -R -xe +tla +cf "$work/pki/ca.pem" -aet LT_CT_SCANNER -aec LT_ARCHIVE \
    127.0.0.1 11112 "$data/ct-doe.dcm"
  stop_capture $name
  stop_pid "$scp_pid"
  keep $name "$fixtures"
}

# The same in TLS 1.2 (the client's extended BCP 195 profile): the server's
# CertificateRequest, the client's empty Certificate and the server's alert
# are in clear text.
scenario_tls_no_client_cert_tls12() {
  make_pki
  local name=tls-no-client-cert-tls12
  start_capture $name lo
  start_scp "$work/$name.scp.log" 11112 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 11112
  run_scu "$work/$name.scu.log" \
    storescu -d -R -xe +tla +cf "$work/pki/ca.pem" +pz -aet LT_CT_SCANNER -aec LT_ARCHIVE \
    127.0.0.1 11112 "$data/ct-doe.dcm"
  stop_capture $name
  stop_pid "$scp_pid"
  keep $name "$fixtures"
}

# grab_client_hello OUT: the ClientHello a dcmtk TLS client sends, caught by a
# listener that closes at once (not recorded).
grab_client_hello() {
  "$py" "$helpers/tls_cut.py" grab-hello 11113 "$1" >"$work/grab.log" 2>&1 &
  local grab_pid=$!
  wait_port 11113
  run_scu "$work/grab.scu.log" \
    echoscu -d "${tls_client[@]}" -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11113
  wait "$grab_pid"
  sleep 0.5
}

# A client resets its connection after the first 100 bytes of a real
# ClientHello (dcmtk's: 292 bytes), sent to a TLS storescp.
scenario_tls_reset_client_hello() {
  make_pki
  local name=tls-reset-client-hello
  grab_client_hello "$work/client-hello.bin"
  start_scp "$work/$name.scp.log" 11112 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 11112
  start_capture $name lo
  run_scu "$work/$name.scu.log" \
    "$py" "$helpers/tls_cut.py" client 11112 "$work/client-hello.bin" 100
  stop_capture $name
  stop_pid "$scp_pid"
  keep $name "$fixtures"
}

# A TLS client meets a server that resets after the first 60 bytes of a real
# ServerHello: the answer of a TLS storescp to the client's ClientHello,
# fetched beforehand (not recorded).
scenario_tls_reset_server_hello() {
  make_pki
  local name=tls-reset-server-hello
  grab_client_hello "$work/client-hello.bin"
  start_scp "$work/$name.first.log" 11112 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 11112
  "$py" "$helpers/tls_cut.py" grab-reply 11112 "$work/client-hello.bin" "$work/server-reply.bin"
  stop_pid "$scp_pid"
  start_capture $name lo
  start_scp "$work/$name.scp.log" 104 \
    "$py" "$helpers/tls_cut.py" server 104 "$work/server-reply.bin" 60
  run_scu "$work/$name.scu.log" \
    echoscu -d "${tls_client[@]}" -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104
  stop_capture $name
  stop_pid "$scp_pid"
  keep $name "$fixtures"
}

# --- IPv6 ---------------------------------------------------------------------
#
# dcmtk speaks IPv4 only, so its traffic is relayed over IPv6: the requestor
# runs in the scenario's namespace and connects to 127.0.0.1, where a relay
# hands each connection on over a veth pair (MTU 1500) from [2001:db8::1] to
# [2001:db8::7] in a second namespace; a relay there passes it to the acceptor
# on that namespace's 127.0.0.1. The IPv6 leg is recorded on the veth, so its
# DICOM bytes are those of the IPv4 scenario of the same name. The relay
# (tcp_relay.py) passes a reset on as a reset and an end of stream as a half
# close, so that the leg also ends as the original does.

# v6_up: makes the peer namespace ($v6_peer) and the veth pair.
v6_up() {
  v6_peer=lt-fixtures6-$$
  ip netns add "$v6_peer"
  trap 'ip netns del "$v6_peer" 2>/dev/null || true' EXIT
  ip link add lt6c type veth peer name lt6s netns "$v6_peer"
  ip link set lt6c mtu 1500 addrgenmode none
  ip -n "$v6_peer" link set lt6s mtu 1500 addrgenmode none
  ip addr add 2001:db8::1/64 dev lt6c nodad
  ip -n "$v6_peer" addr add 2001:db8::7/64 dev lt6s nodad
  ip link set lt6c up
  ip -n "$v6_peer" link set lt6s up
  ip -n "$v6_peer" link set lo up
  ethtool -K lt6c tso off gso off gro off >/dev/null 2>&1 || true
  ip netns exec "$v6_peer" ethtool -K lt6s tso off gso off gro off >/dev/null 2>&1 || true
  v6_pids=()
}

# v6_down: stops the relays and removes the peer namespace (and with it the veth pair).
v6_down() {
  local pid
  for pid in "${v6_pids[@]}"; do stop_pid "$pid"; done
  ip netns del "$v6_peer"
}

# v6_wait_port PORT: until something listens on PORT in the peer namespace.
v6_wait_port() {
  local i
  for i in $(seq 100); do
    ip netns exec "$v6_peer" ss -Hltn "sport = :$1" | grep -q . && return 0
    sleep 0.1
  done
  die "nothing listens on port $1 in $v6_peer"
}

# v6_relay PORT [client-only]: 127.0.0.1:PORT here -> [2001:db8::7]:PORT -> the
# peer's 127.0.0.1:PORT. With client-only nothing listens on the IPv6 side.
v6_relay() {
  local port=$1
  if [ "${2:-}" != client-only ]; then
    ip netns exec "$v6_peer" "$py" "$helpers/tcp_relay.py" 2001:db8::7 "$port" 127.0.0.1 "$port" \
      2>>"$work/relay.log" &
    v6_pids+=("$!")
    v6_wait_port "$port"
  fi
  "$py" "$helpers/tcp_relay.py" 127.0.0.1 "$port" 2001:db8::7 "$port" 2>>"$work/relay.log" &
  v6_pids+=("$!")
  wait_port "$port"
}

# v6_scp LOG PORT COMMAND...: an acceptor in the peer namespace; sets scp_pid.
v6_scp() {
  local logfile=$1 port=$2; shift 2
  ip netns exec "$v6_peer" "$@" >"$logfile" 2>&1 &
  scp_pid=$!
  v6_wait_port "$port"
}

v6_capture() { start_capture "$1" lt6c; }

scenario_echo_ipv6() {
  local name=echo-ipv6
  v6_up
  v6_capture $name
  v6_scp "$work/$name.scp.log" 104 storescp -d -aet LT_ARCHIVE 104
  v6_relay 104
  run_scu "$work/$name.scu.log" echoscu -d -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104
  stop_capture $name
  stop_pid "$scp_pid"
  v6_down
  keep $name "$fixtures"
}

scenario_store_three_images_ipv6() {
  local name=store-three-images-ipv6
  v6_up
  v6_capture $name
  v6_scp "$work/$name.scp.log" 11112 storescp -d -aet LT_ARCHIVE -od "$work/recv" 11112
  v6_relay 11112
  run_scu "$work/$name.scu.log" \
    storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11112 \
    "$data/ct-doe.dcm" "$data/mr-mustermann.dcm" "$data/sc-rossi.dcm"
  stop_capture $name
  stop_pid "$scp_pid"
  v6_down
  keep $name "$fixtures"
}

scenario_find_ipv6() {
  local name=find-ipv6
  write_qr_config "$work/qr.cfg" 11112 "$work/db"
  fill_db "$work/db" "${qr_images[@]}"
  v6_up
  v6_capture $name
  v6_scp "$work/$name.scp.log" 11112 dcmqrscp -d -c "$work/qr.cfg"
  v6_relay 11112
  run_scu "$work/$name.scu1.log" \
    findscu -d -P -aet LT_WORKSTATION -aec LT_PACS 127.0.0.1 11112 \
    -k QueryRetrieveLevel=PATIENT -k PatientName='*' -k PatientID -k PatientBirthDate
  run_scu "$work/$name.scu2.log" \
    findscu -d -S -aet LT_WORKSTATION -aec LT_PACS 127.0.0.1 11112 \
    -k QueryRetrieveLevel=STUDY -k StudyDate=20240101-20241231 -k PatientName \
    -k PatientID -k AccessionNumber -k StudyInstanceUID -k StudyDescription
  stop_capture $name
  stop_pid "$scp_pid"
  v6_down
  { cat "$work/$name.scu1.log"; echo "# ---- second association ----"; cat "$work/$name.scu2.log"; } \
    >"$work/$name.scu.log"
  keep $name "$fixtures"
}

scenario_assoc_abort_ipv6() {
  local name=assoc-abort-ipv6
  v6_up
  v6_capture $name
  v6_scp "$work/$name.scp.log" 11112 storescp -d -aet LT_ARCHIVE -od "$work/recv" 11112
  v6_relay 11112
  run_scu "$work/$name.scu.log" \
    storescu -d -R -xe --abort -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11112 \
    "$data/sc-rossi.dcm"
  stop_capture $name
  stop_pid "$scp_pid"
  v6_down
  keep $name "$fixtures"
}

scenario_refused_ipv6() {
  # Nobody listens on [2001:db8::7]:104: the relay's SYN is answered by RST.
  local name=refused-ipv6
  v6_up
  v6_capture $name
  v6_relay 104 client-only
  run_scu "$work/$name.scu.log" echoscu -d -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 104
  stop_capture $name
  v6_down
  keep $name "$fixtures"
}

scenario_assoc_no_answer_ipv6() {
  # As assoc-no-answer: the archive is busy in a first association and killed
  # before it reads the second requestor's A-ASSOCIATE-RQ.
  local name=assoc-no-answer-ipv6
  v6_up
  v6_capture $name
  v6_scp "$work/$name.scp.log" 11112 storescp -d --sleep-after 6 -aet LT_ARCHIVE -od "$work/recv" 11112
  v6_relay 11112
  storescu -d -R -xe -aet LT_CT_SCANNER -aec LT_ARCHIVE 127.0.0.1 11112 \
    "$data/sc-rossi.dcm" >"$work/$name.first.log" 2>&1 &
  local first_pid=$!
  sleep 1
  run_scu "$work/$name.second.log" \
    echoscu -d -ta 3 -aet LT_WORKSTATION -aec LT_ARCHIVE 127.0.0.1 11112
  sleep 1
  kill -KILL "$scp_pid"
  wait "$scp_pid" 2>/dev/null || true
  echo "# storescp killed here" >>"$work/$name.scp.log"
  wait "$first_pid" || true
  sleep 1
  stop_capture $name
  v6_down
  { echo "# ---- first requestor (storescu) ----"; cat "$work/$name.first.log"
    echo "# ---- second requestor (echoscu) ----"; cat "$work/$name.second.log"; } >"$work/$name.scu.log"
  keep $name "$fixtures"
}

scenario_tls_store_ipv6() {
  make_pki
  local name=tls-store-ipv6
  v6_up
  v6_capture $name
  v6_scp "$work/$name.scp.log" 11112 \
    storescp -d "${tls_server[@]}" -aet LT_ARCHIVE -od "$work/recv" 11112
  v6_relay 11112
  run_scu "$work/$name.scu.log" \
    storescu -d -R -xe "${tls_client[@]}" -aet LT_CT_SCANNER -aec LT_ARCHIVE \
    127.0.0.1 11112 "$data/ct-doe.dcm"
  stop_capture $name
  stop_pid "$scp_pid"
  v6_down
  keep $name "$fixtures"
}

# IPv4 and IPv6 connections interleaved in one file: echo (IPv4, on loopback)
# with the IPv6 store and refused captures moved in time to start 5 ms and
# 20 ms after its first packet. Needs echo, store-three-images-ipv6 and
# refused-ipv6 made before.
scenario_mixed_ipv4_ipv6() {
  local name=mixed-ipv4-ipv6 start
  start_of() { capinfos -a -S -M "$1" | awk -F: '/First packet time/{gsub(/ /,"",$2); print $2}'; }
  start=$(start_of "$fixtures/echo.pcap")
  shift_to() {  # shift_to FILE OUT MS: OUT starts MS milliseconds after echo.pcap
    local from
    from=$(start_of "$1")
    editcap -t "$(awk -v a="$start" -v b="$from" -v ms="$3" 'BEGIN { printf "%.6f", a - b + ms / 1000 }')" "$1" "$2"
  }
  shift_to "$fixtures/store-three-images-ipv6.pcap" "$work/store6.pcap" 5
  shift_to "$fixtures/refused-ipv6.pcap" "$work/refused6.pcap" 20
  mergecap -F pcap -w "$work/$name.pcap" "$fixtures/echo.pcap" "$work/store6.pcap" "$work/refused6.pcap"
  echo "# merged from echo.pcap, store-three-images-ipv6.pcap (+5 ms) and refused-ipv6.pcap (+20 ms)" \
    >"$work/$name.scu.log"
  keep $name "$fixtures"
}

# ---------------------------------------------------------------------------

run_in_namespace() {
  local scenario=$1
  work=$2
  data=$work/data
  mkdir -p "$work/recv"
  net_up
  "scenario_${scenario//-/_}"
}

if [ "${1:-}" = "--in-namespace" ]; then
  run_in_namespace "$2" "$3"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || die "run as root (network namespaces and tcpdump need it)"
for tool in storescp storescu echoscu findscu movescu getscu dcmqrscp dcmqridx \
            tcpdump editcap capinfos mergecap tshark openssl unshare ip ss; do
  command -v "$tool" >/dev/null || die "$tool is missing; run tools/setup.sh"
done

scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=("${all_scenarios[@]}")

tmp=$(mktemp -d /tmp/linnavo-fixtures.XXXXXX)
[ -n "${LT_KEEP_WORK:-}" ] || trap 'rm -rf "$tmp"' EXIT
"$py" "$helpers/make_datasets.py" "$tmp/data" >/dev/null
mkdir -p "$fixtures" "$samples"

for s in "${scenarios[@]}"; do
  declare -F "scenario_${s//-/_}" >/dev/null || die "unknown scenario $s"
  log "$s"
  w=$tmp/$s
  mkdir -p "$w"
  cp -r "$tmp/data" "$w/data"
  unshare -n bash "$0" --in-namespace "$s" "$w" || die "scenario $s failed"
done
log "done"
