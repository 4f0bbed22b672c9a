#!/usr/bin/env python3
"""Several stations on one line through korvel-host's own shared line, against the wire's time.

mewtocol-sim serves stations 1 to 4 on one pseudo-terminal at the line's rate (exact timing);
korvel-host polls them with one --channel group per station on that one device, the reference
set each. Needs a korvel-host whose channels of one device share a line (poll --gap-ms); an
older one is told apart and nothing is measured (exit 2).

  line_scan.py --host korvel-host --sim mewtocol-sim --tags TAGS
               [--baud 9600 --baud 115200] [--gap-ms 0 --gap-ms 2] [--scans 6] [--seconds 20]

Per rate and gap: the line scan time (every tag of every station refreshed once) against the sum
of the four stations' characters on the wire and the gaps. Per rate: station 4 silent, the values
per second of stations 1 to 3 after the first --seconds / 4 (it is set aside by then), against
the three alone. The pty carries commands at once, so their wire time is added to the measured
time, as wine_scan.py does. Exit 1 when a transaction failed where none should.
"""
import argparse
import datetime
import json
import subprocess
import sys

BITS_PER_CHAR = 11
STATIONS = (1, 2, 3, 4)


def start_sim(args, baud, silent=None):
    command = [args.sim, "--pty", "--no-demo", "--stations", ",".join(map(str, STATIONS)),
               "--baud", str(baud), "--bits-per-char", str(BITS_PER_CHAR), "--exact-timing"]
    if silent:
        command += ["--silent", str(silent)]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("ready pty "):
        proc.kill()
        raise SystemExit("simulator not ready: " + line + proc.stderr.read())
    return proc, line[len("ready pty "):]


def poll(args, pty, baud, stations, run, gap=0):
    command = [args.host, "poll", "--device", pty, "--settings", "1 %d 1 8 0 1" % baud,
               "--format", "json", "--gap-ms", str(gap)] + run
    for station in stations:
        command += ["--channel", "--station", str(station), "--tags", args.tags]
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    values, summary = {}, None
    for line in result.stdout.splitlines():
        j = json.loads(line)
        if j["type"] == "value":
            t = datetime.datetime.strptime(j["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
            values.setdefault((j["channel"], j["tag"]), []).append(t)
        elif j["type"] == "summary":
            summary = j["channels"]
    if summary is None:
        raise SystemExit("korvel-host gave no summary:\n" + result.stderr)
    return values, summary


def line_scan(args, baud, gap):
    sim, pty = start_sim(args, baud)
    try:
        scans = args.scans + 1  # the first scan is the start; the others are timed
        values, summary = poll(args, pty, baud, STATIONS, ["--scans", str(scans)], gap)
    finally:
        sim.terminate()
        sim.wait(10)
    if any(ch["failures"] != 0 for ch in summary):
        raise SystemExit("a transaction failed at %d baud, gap %d ms" % (baud, gap))
    if any(len(v) != scans for v in values.values()):
        raise SystemExit("a tag was not refreshed once a scan at %d baud" % baud)
    ends = [max(v[k] for v in values.values()) for k in range(scans)]
    measured = (ends[-1] - ends[0]).total_seconds() / args.scans
    sent = sum(ch["bytes_sent"] for ch in summary) / scans
    received = sum(ch["bytes_received"] for ch in summary) / scans
    # One gap after every reply: a command per block, a block per command.
    commands = sum(ch["poll_steps"] for ch in summary) / scans
    char = BITS_PER_CHAR / baud
    bound = (sent + received) * char + commands * gap / 1000.0
    scan = measured + sent * char
    return bound, scan


def values_per_second(args, baud, stations, silent):
    sim, pty = start_sim(args, baud, silent)
    try:
        values, _ = poll(args, pty, baud, stations, ["--duration", str(args.seconds)])
    finally:
        sim.terminate()
        sim.wait(10)
    first = min(t for v in values.values() for t in v)
    settled = first + datetime.timedelta(seconds=args.seconds / 4)
    last = max(t for v in values.values() for t in v)
    counted = sum(1 for (channel, _), v in values.items() if channel <= 3
                  for t in v if t >= settled)
    return counted / (last - settled).total_seconds()


def main():
    parser = argparse.ArgumentParser()
    for name in ("--host", "--sim", "--tags"):
        parser.add_argument(name, required=True)
    parser.add_argument("--baud", type=int, action="append")
    parser.add_argument("--gap-ms", type=int, action="append")
    parser.add_argument("--scans", type=int, default=6)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    usage = subprocess.run([args.host, "poll", "--help"], capture_output=True, text=True).stdout
    if "--gap-ms" not in usage:
        print("line_scan: this korvel-host has no shared line (poll knows no --gap-ms); "
              "nothing measured", file=sys.stderr)
        return 2
    for baud in args.baud or [9600, 115200]:
        for gap in args.gap_ms or [0, 2]:
            bound, scan = line_scan(args, baud, gap)
            print("line scan %6d baud, gap %d ms: 4 stations, bound %.1f ms, scan %.1f ms, "
                  "ratio %.3f" % (baud, gap, bound * 1000, scan * 1000, scan / bound))
        alone = values_per_second(args, baud, STATIONS[:3], None)
        dead = values_per_second(args, baud, STATIONS, 4)
        print("one dead %6d baud: stations 1-3 %.0f values/s alone, %.0f with station 4 dead "
              "(after it is set aside), kept %.3f" % (baud, alone, dead, dead / alone))
    return 0


if __name__ == "__main__":
    sys.exit(main())
