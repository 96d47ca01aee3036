#!/usr/bin/env bash
# Times linnavo-trace-cli against the read limit (cat), tcpdump and tshark on the benchmark
# captures of bench/make-captures.sh, and checks the rows it prints against the traffic.
#
#   bench/run.sh [--quick] [--reps N] [--cli PATH] [--out DIR] [--no-tshark] [CAPTURE...]
#
#   CAPTURE      big, ethernet, many, echo, docs (default: those present in DIR); docs has only
#                the memory target
#   --reps N     timed runs of each command after one warm-up run (default 5; --quick: 3)
#   --quick      3 runs; tshark runs once without warm-up on big and ethernet
#   --cli PATH   the program to time (default build-bench/src/cli/linnavo-trace-cli)
#   --out DIR    where the captures are (default bench/out); the results go to DIR/results.txt
#   --no-tshark  leave tshark out (its ratios are then not shown)
#
# Per capture and command (timed by bench/timeit.cpp, built on the fly): median wall seconds,
# median CPU seconds (user + system), the largest peak resident set of all runs, then our ratios and the targets. The commands take
# turns (cat, tcpdump, ours, tshark, cat, ...) so that a slow phase of the machine hits all alike.
# Exit status: 0 all well, 1 a command failed or the rows do not match the traffic, 3 a
# target was missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
out=$here/out
cli=$repo/build-bench/src/cli/linnavo-trace-cli
reps=
quick=0
tshark=1
names=()
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1; shift ;;
        --reps) reps=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --no-tshark) tshark=0; shift ;;
        big|ethernet|many|echo|docs) names+=("$1"); shift ;;
        -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ -n "$reps" ] || reps=$([ $quick -eq 1 ] && echo 3 || echo 5)
if [ ${#names[@]} -eq 0 ]; then
    for n in big ethernet many echo docs; do [ -f "$out/$n.pcap" ] && names+=("$n"); done
fi
[ ${#names[@]} -gt 0 ] || { echo "run: no captures in $out (bash bench/make-captures.sh)" >&2; exit 1; }
[ -x "$cli" ] || { echo "run: $cli is not built" >&2; exit 1; }

tmp=$(mktemp -d /tmp/lt-run.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
timeit=$tmp/timeit
c++ -O2 -o "$timeit" "$here/timeit.cpp" || { echo "run: cannot build bench/timeit.cpp" >&2; exit 1; }
results=$out/results.txt
exec > >(tee "$results")

status=0
fail() { echo "  FAILED: $*"; [ $status -ne 0 ] || status=1; }
miss() { echo "  MISSED: $*"; [ $status -eq 1 ] || status=3; }

# run LABEL FILE: one timed run; appends "wall cpu rss_kib" to $tmp/LABEL
run() {
    local label=$1 file=$2 rc=0
    local t=$tmp/time
    case $label in
        cat) "$timeit" "$t" cat "$file" >/dev/null || rc=$? ;;
        tcpdump) "$timeit" "$t" tcpdump -r "$file" -w - >/dev/null 2>/dev/null || rc=$? ;;
        ours) "$timeit" "$t" "$cli" "$file" >/dev/null 2>"$tmp/ours.err" || rc=$? ;;
        tshark) "$timeit" "$t" tshark -r "$file" -d tcp.port==11112,dicom \
                    -o tcp.reassemble_out_of_order:TRUE -Y dicom >/dev/null 2>/dev/null || rc=$? ;;
    esac
    if [ $rc -ne 0 ]; then
        fail "$label exited with $rc on $file"
        [ "$label" = ours ] && head -n 3 "$tmp/ours.err"
        return 0
    fi
    cat "$t" >>"$tmp/$label"
}

median() {  # COLUMN FILE
    cut -d' ' -f"$1" "$2" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maxcol() { cut -d' ' -f"$1" "$2" | sort -g | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

echo "linnavo-trace benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "  machine: $(nproc) CPUs, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), kernel $(uname -r)"
echo "  program: $cli (repository at $(git -C "$repo" log -1 --format='%h %cd' --date=short 2>/dev/null || echo 'no git'))"
echo "  peers:   $(tcpdump --version 2>&1 | head -1), $(tshark --version 2>/dev/null | head -1)"
echo "  runs:    $reps after a warm-up$([ $quick -eq 1 ] && echo ', quick')"

for name in "${names[@]}"; do
    file=$out/$name.pcap
    [ -f "$file" ] || { fail "$file is missing"; continue; }
    rm -f "$tmp"/{cat,tcpdump,ours,tshark}
    cmds=(cat tcpdump ours)
    [ $tshark -eq 1 ] && cmds+=(tshark)
    bytes=$(stat -c %s "$file")
    echo
    echo "$name: $(awk -v b="$bytes" 'BEGIN { printf "%.1f MiB", b / 1048576 }')$( [ -f "$out/$name.expect" ] && sed -n 's/^packets / packets /p' "$out/$name.expect" | sed 's/^/,/')"

    slow_tshark=0
    [ $quick -eq 1 ] && { [ "$name" = big ] || [ "$name" = ethernet ] || [ "$name" = docs ]; } && slow_tshark=1
    for c in "${cmds[@]}"; do
        [ "$c" = tshark ] && [ $slow_tshark -eq 1 ] && continue
        run "$c" "$file"; rm -f "$tmp/$c"     # warm-up, not counted
    done
    for r in $(seq 1 "$reps"); do
        for c in "${cmds[@]}"; do
            [ "$c" = tshark ] && [ $slow_tshark -eq 1 ] && [ "$r" -gt 1 ] && continue
            run "$c" "$file"
        done
    done

    printf '  %-10s %10s %10s %10s %6s\n' command "wall s" "cpu s" "peak RSS" runs
    for c in "${cmds[@]}"; do
        [ -s "$tmp/$c" ] || continue
        printf '  %-10s %10.4f %10.4f %6d MiB %6d\n' "$c" "$(median 1 "$tmp/$c")" "$(median 2 "$tmp/$c")" \
            $(( $(maxcol 3 "$tmp/$c") / 1024 )) "$(wc -l <"$tmp/$c")"
    done
    [ -s "$tmp/ours" ] || continue

    ours_wall=$(median 1 "$tmp/ours")
    ours_rss=$(( $(maxcol 3 "$tmp/ours") / 1024 ))
    vs_cat=$(ratio "$ours_wall" "$(median 1 "$tmp/cat")")
    echo "  ours / cat:    ${vs_cat}x wall$(case $name in big|ethernet) echo ' (target at most 2x)' ;; esac)"
    case $name in big|ethernet) le "$vs_cat" 2 || miss "$name: ${vs_cat}x cat's time, target at most 2x" ;; esac
    if [ -s "$tmp/tshark" ]; then
        vs_tshark=$(ratio "$(median 1 "$tmp/tshark")" "$ours_wall")
        want=$(case $name in big|ethernet) echo 50 ;; many|echo) echo 100 ;; *) echo 0 ;; esac)
        if [ "$want" -gt 0 ]; then
            echo "  tshark / ours: ${vs_tshark}x wall (target at least ${want}x)"
            le "$want" "$vs_tshark" || miss "$name: ${vs_tshark}x faster than tshark, target at least ${want}x"
        else
            echo "  tshark / ours: ${vs_tshark}x wall"
        fi
    fi
    echo "  our peak RSS:  $ours_rss MiB (target at most 64 MiB)"
    le "$ours_rss" 64 || miss "$name: peak RSS $ours_rss MiB"

    # Row check: every request and response the clients logged is one row, every association
    # two, and no row is at level ERROR.
    "$cli" "$file" >"$tmp/rows" 2>/dev/null || true
    if [ -f "$out/$name.expect" ]; then
        while read -r cmd want; do
            case $cmd in C-*) ;; *) continue ;; esac
            got=$(awk -F'\t' -v c="$cmd" 'NR > 1 && $6 == c { n++ } END { print n + 0 }' "$tmp/rows")
            if [ "$got" = "$want" ]; then echo "  rows:          $cmd $got of $want"
            else fail "$name: $got rows $cmd, the traffic has $want"; fi
        done <"$out/$name.expect"
    else
        fail "$out/$name.expect is missing"
    fi
    # Each association: one A-ASSOCIATE row (accepted) and one A-RELEASE row; nothing else.
    assocs=$(sed -n 's/^associations //p' "$out/$name.expect" 2>/dev/null)
    if [ -n "$assocs" ]; then
        for cmd in A-ASSOCIATE A-RELEASE; do
            got=$(awk -F'\t' -v c="$cmd" 'NR > 1 && $6 == c { n++ } END { print n + 0 }' "$tmp/rows")
            [ "$got" = "$assocs" ] || fail "$name: $got rows $cmd, the traffic has $assocs associations"
        done
        want_all=$(awk -v a="$assocs" '/^C-/ { n += $2 } END { print n + 2 * a }' "$out/$name.expect")
        got_all=$(($(wc -l <"$tmp/rows") - 1))
        [ "$got_all" = "$want_all" ] || { fail "$name: $got_all rows, the traffic makes $want_all; the others:";
            awk -F'\t' 'NR > 1 && $6 !~ /^(C-|A-ASSOCIATE$|A-RELEASE$)/' "$tmp/rows" | head -n 3; }
    fi
    errors=$(awk -F'\t' 'NR > 1 && $1 == "ERROR" { n++ } END { print n + 0 }' "$tmp/rows")
    echo "  rows:          $(($(wc -l <"$tmp/rows") - 1)) in all, $errors at level ERROR"
    [ "$errors" = 0 ] || { fail "$name: $errors ERROR rows on clean traffic:"; awk -F'\t' '$1 == "ERROR"' "$tmp/rows" | head -n 3; }
done
echo
case $status in
    0) echo "all targets met, rows match the traffic" ;;
    1) echo "FAILED (see above)" ;;
    3) echo "rows match the traffic; targets MISSED (see above)" ;;
esac
exit $status
