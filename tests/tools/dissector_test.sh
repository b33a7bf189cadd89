#!/bin/sh
# SPDX-License-Identifier: MIT
# The Wireshark dissector on a capture written by text2pcap from vyctl encode output: fields of
# whole packets, of a packet split across two TCP segments and of two packets in one segment;
# a packet with a wrong CRC is flagged; a packet cut short is shown as cut; on a port another
# protocol has, packets are found through Decode As and through the ports preference. Exit 77
# (skipped) when tshark or text2pcap is missing.
# usage: dissector_test.sh VYCTL DISSECTOR_LUA
set -eu
vyctl=$1
lua=$2
for tool in tshark text2pcap od awk; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed (scripts/setup-debian installs it)"
        exit 77
    fi
done
if ! "$vyctl" --help >/dev/null 2>&1; then
    echo "skipped: $vyctl cannot be started here (no emulator for it?)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Bytes as text2pcap's input: one frame, offsets from 0.
frame() {
    od -An -v -tx1 | awk '{ printf "%06x", o; for (i = 1; i <= NF; i++) printf " %s", $i;
                            printf "\n"; o += NF }'
}

"$vyctl" encode --seq 5 echo ab xyz >p1
"$vyctl" encode --seq 6 add 40 2 >two
"$vyctl" encode --seq 7 time >>two
"$vyctl" encode --seq 8 echo hello world >split
"$vyctl" encode --seq 9 bad 1 >bad
# Flip a bit of the value's last item: the CRC no longer matches.
size=$(wc -c <bad)
head -c $((size - 2)) bad >bad.x
printf '0' >>bad.x
tail -c 1 bad >>bad.x
{
    frame <p1
    frame <two
    head -c 10 split | frame
    tail -c +11 split | frame
    frame <bad.x
} >frames.txt
text2pcap -q -T 40123,40124 frames.txt capture.pcap

fields=$(tshark -r capture.pcap -X lua_script:"$lua" -o tcp.try_heuristic_first:TRUE \
    -Y veridazav -T fields -E occurrence=a -E separator='|' -E aggregator=, \
    -e frame.number -e veridazav.seq -e veridazav.len -e veridazav.key -e veridazav.crc_good \
    -e veridazav.item 2>tshark.err) || {
    cat tshark.err
    exit 1
}
expected='1|5|39|echo|1|ab,xyz
2|6,7|36,25|add,time|1,1|40,2
4|8|44|echo|1|hello,world
5|9|30|bad|0|0'
if [ "$fields" != "$expected" ]; then
    echo "dissected fields differ:"
    echo "$fields"
    echo "expected:"
    echo "$expected"
    cat tshark.err
    exit 1
fi

flagged=$(tshark -r capture.pcap -X lua_script:"$lua" -o tcp.try_heuristic_first:TRUE \
    -Y veridazav.crc.bad -T fields -e frame.number 2>>tshark.err)
if [ "$flagged" != 5 ]; then
    echo "bad CRC flagged in frames '$flagged', expected 5"
    exit 1
fi
# A conversation that starts with bytes before the first sync word is found all the same.
{
    printf 'noise'
    cat p1
} | frame >late.txt
text2pcap -q -T 40200,40201 late.txt late.pcap
late=$(tshark -r late.pcap -X lua_script:"$lua" -o tcp.try_heuristic_first:TRUE \
    -Y veridazav -T fields -E occurrence=a -E aggregator=, -e veridazav.seq -e veridazav.key \
    -e veridazav.skipped 2>>tshark.err)
if [ "$late" != "$(printf '5\techo\t6e6f697365')" ]; then
    echo "conversation starting with noise: '$late'"
    exit 1
fi
# A packet cut short in the capture, its length swallowing the next packet's start: shown as cut,
# and the packet after it whole.
{
    "$vyctl" encode --seq 10 add 40 2 | head -c 20
    "$vyctl" encode --seq 11 time
} | frame >cut.txt
text2pcap -q -T 40300,40301 cut.txt cut.pcap
cut=$(tshark -r cut.pcap -X lua_script:"$lua" -o tcp.try_heuristic_first:TRUE \
    -Y veridazav.cut.short -T fields -E occurrence=a -E aggregator=, -e veridazav.seq \
    -e veridazav.key -e veridazav.crc_good -e veridazav.cut_len 2>>tshark.err)
if [ "$cut" != "$(printf '10,11\ttime\t1\t20')" ]; then
    echo "packet cut short, then a whole one: '$cut'"
    exit 1
fi
# On a port that Wireshark gives to another protocol (8080: HTTP) the port table is asked before
# the heuristic: the packets are found through Decode As (-d, the dissector in TCP's port table)
# or the ports preference, a whole packet and one split across two segments alike.
{
    frame <p1
    head -c 10 split | frame
    tail -c +11 split | frame
} >port.txt
text2pcap -q -T 40400,8080 port.txt port.pcap
on8080() {
    tshark -r port.pcap -X lua_script:"$lua" "$@" -Y veridazav -T fields -e veridazav.seq \
        -e veridazav.key 2>>tshark.err
}
if [ -n "$(on8080)" ]; then
    echo "found on port 8080 without being asked: the port checks below would prove nothing"
    exit 1
fi
for opts in "-d tcp.port==8080,veridazav" "-o veridazav.ports:8080" \
    "-o veridazav.ports:5555,8000-8090"; do
    # shellcheck disable=SC2086 # the options are words
    got=$(on8080 $opts)
    if [ "$got" != "$(printf '5\techo\n8\techo')" ]; then
        echo "port 8080 with $opts: '$got'"
        cat tshark.err
        exit 1
    fi
done
if grep -qi 'lua.*error\|error.*lua' tshark.err; then
    cat tshark.err
    exit 1
fi
echo "dissector: fields, CRC flag and claimed ports as expected"
