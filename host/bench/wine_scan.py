#!/usr/bin/env python3
"""Scan time of korvel-host.exe under Wine through a COM port, against the wire-time bound.

The simulator (the Linux mewtocol-sim) serves a pseudo-terminal that the Wine prefix maps to a
COM port, and paces its replies at the line's rate. The pseudo-terminal carries the host's
commands at once, so their wire time is added to the measured scan: what a real line would
charge. The bound is every character of a scan, commands and replies, at 11 bits a character
(8 data bits, odd parity, one stop bit), as in korvel_host_scan_bench.

  wine_scan.py --wine WINE --host korvel-host.exe --sim mewtocol-sim --tags TAGS
               --com-dir PREFIX/dosdevices [--baud 9600 --baud 115200] [--scans 8]

Prints one line a rate; exit 1 when a transaction failed or a tag was not refreshed every scan.
"""
import argparse
import datetime
import json
import os
import re
import subprocess
import sys

BITS_PER_CHAR = 11


def start_sim(sim, baud):
    proc = subprocess.Popen([sim, "--pty", "--no-demo", "--baud", str(baud),
                             "--bits-per-char", str(BITS_PER_CHAR)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("ready pty "):
        proc.kill()
        raise SystemExit("simulator not ready: " + line + proc.stderr.read())
    return proc, line[len("ready pty "):]


def link_com_port(com_dir, pty):
    for number in range(60, 250):
        link = os.path.join(com_dir, "com%d" % number)
        try:
            os.symlink(pty, link)
            return link, "COM%d" % number
        except FileExistsError:
            continue
    raise SystemExit("no free COM port in " + com_dir)


def run_host(args, command, timeout):
    result = subprocess.run([args.wine, args.host] + command, capture_output=True, text=True,
                            timeout=timeout, env=dict(os.environ, LC_ALL="C.UTF-8"))
    return result


def measure(args, baud):
    sim, pty = start_sim(args.sim, baud)
    link, port = link_com_port(args.com_dir, pty)
    try:
        common = ["poll", "--tags", args.tags, "--device", port,
                  "--settings", "1 %d 1 8 0 1" % baud, "--format", "json"]
        # One round with the trace: the commands of one scan, each block once.
        probe = run_host(args, common + ["--count", "200", "--trace"], 120)
        # Trace lines: "HH:MM:SS.mmm > frame"; the frames without their times.
        commands = {line.split(" ", 1)[1] for line in probe.stderr.splitlines()
                    if re.match(r"\d\d:\d\d:\d\d\.\d{3} > ", line)}
        blocks = len(commands)
        if blocks == 0:
            raise SystemExit("no command seen at %d baud:\n%s" % (baud, probe.stderr))
        scans = args.scans + 1  # the first scan is the start; the others are timed
        run = run_host(args, common + ["--count", str(blocks * scans)], 600)
        times = {}
        summary = None
        for line in run.stdout.splitlines():
            j = json.loads(line)
            if j["type"] == "value":
                t = datetime.datetime.strptime(j["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
                times.setdefault(j["tag"], []).append(t)
            elif j["type"] == "summary":
                summary = j["channels"][0]
        if summary is None or summary["failures"] != 0:
            raise SystemExit("a transaction failed at %d baud:\n%s" % (baud, run.stderr))
        if any(len(v) != scans for v in times.values()):
            raise SystemExit("a tag was not refreshed once a scan at %d baud" % baud)
        # A scan ends with the last value it delivers.
        ends = [max(v[k] for v in times.values()) for k in range(scans)]
        measured = (ends[-1] - ends[0]).total_seconds() / args.scans
        sent = summary["bytes_sent"] / scans
        received = summary["bytes_received"] / scans
        char = BITS_PER_CHAR / baud
        bound = (sent + received) * char
        scan = measured + sent * char
        return blocks, len(times), sent + received, bound, scan, measured
    finally:
        os.unlink(link)
        sim.terminate()
        sim.wait(10)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--wine", "--host", "--sim", "--tags", "--com-dir"):
        parser.add_argument(name, required=True)
    parser.add_argument("--baud", type=int, action="append")
    parser.add_argument("--scans", type=int, default=8)
    args = parser.parse_args()
    for baud in args.baud or [9600, 115200]:
        blocks, tags, chars, bound, scan, measured = measure(args, baud)
        print("wine scan %6d baud: %d tags, %d blocks, %d chars, bound %.1f ms, scan %.1f ms "
              "(measured %.1f + commands %.1f), ratio %.3f"
              % (baud, tags, blocks, chars, bound * 1000, scan * 1000, measured * 1000,
                 (scan - measured) * 1000, scan / bound))
    return 0


if __name__ == "__main__":
    sys.exit(main())
