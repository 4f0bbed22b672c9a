#!/usr/bin/env python3
"""Round-trip times through a running mewtocol-sim pty, against what the line rate predicts.

usage: measure_line.py SIM_BINARY [--baud N] [--bits-per-char N] [--delay-ms N] [--words N] [--count N]
Starts the simulator (no demo), sends COUNT reads of WORDS data registers, and prints the
measured round trip next to the paced reply time (reply characters x bits / baud + delay).
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import time
from functools import reduce


def frame(body):
    bcc = reduce(lambda a, c: a ^ ord(c), body, 0)
    return f"{body}{bcc:02X}\r".encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sim")
    ap.add_argument("--baud", type=int, default=9600)
    ap.add_argument("--bits-per-char", type=int, default=10)
    ap.add_argument("--delay-ms", type=int, default=0)
    ap.add_argument("--words", type=int, default=21)
    ap.add_argument("--count", type=int, default=50)
    a = ap.parse_args()

    args = [a.sim, "--pty", "--no-demo", "--bits-per-char", str(a.bits_per_char),
            "--delay-ms", str(a.delay_ms)]
    if a.baud:
        args += ["--baud", str(a.baud)]
    sim = subprocess.Popen(args, stdout=subprocess.PIPE)
    try:
        ready = sim.stdout.readline().decode().split()
        fd = os.open(ready[2], os.O_RDWR | os.O_NOCTTY)
        cmd = frame(f"%01#RDD{0:05d}{a.words - 1:05d}")
        reply_len = 4 * a.words + 9
        times = []
        for _ in range(a.count):
            t0 = time.perf_counter()
            os.write(fd, cmd)
            got = b""
            while not got.endswith(b"\r"):
                r, _, _ = select.select([fd], [], [], 5)
                if not r:
                    sys.exit("no reply within 5 s")
                got += os.read(fd, 512)
            times.append(time.perf_counter() - t0)
            assert len(got) == reply_len, got
        expected = (reply_len * a.bits_per_char / a.baud if a.baud else 0) + a.delay_ms / 1000
        print(f"baud {a.baud or 'unpaced'} x {a.bits_per_char} bits, {a.words} words "
              f"({reply_len} reply chars), delay {a.delay_ms} ms, {a.count} round trips")
        print(f"  predicted reply time {expected * 1000:8.3f} ms")
        print(f"  measured round trip  mean {statistics.mean(times) * 1000:8.3f} ms  "
              f"min {min(times) * 1000:8.3f}  max {max(times) * 1000:8.3f}")
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
