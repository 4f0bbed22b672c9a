#!/usr/bin/env python3
"""Writes the seed corpora of the driver and simulator fuzz targets (fuzz/corpus/<target>/).

The driver targets read a byte layout of their own (driver_harness.h); the seeds spell it out here
from real tag lists, addresses and frames, so that the fuzzer starts from inputs that open a
driver, read whole blocks and write values. Run it again after changing that layout.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bcc(text):
    x = 0
    for c in text.encode("latin-1"):
        x ^= c
    return "%02X" % x


def frame(body):
    return body + bcc(body) + "\r"


def word(n):
    return struct.pack("<H", n)


# Harness encodings --------------------------------------------------------------------------
AREAS = ["X", "Y", "R", "L", "T", "C", "LD", "F", "IX", "IY", "D", "SV", "EV", "Q"]
TYPES = ["BIT", "U16", "I16", "U32", "I32", "FLOAT", "X"]


def raw_tag(name, address, unterminated_name=False, unterminated_address=None):
    control = (1 if unterminated_name else 0) | (2 if unterminated_address is not None else 0)
    out = bytes([control, len(name)]) + name.encode() + bytes([len(address)]) + address.encode()
    if unterminated_address is not None:
        out += bytes([ord(unterminated_address)])
    return out


def made_tag(name, area, number, type_, bit=None):
    control = 4 | (8 if bit is not None else 0)
    return (bytes([control, len(name)]) + name.encode() + bytes([AREAS.index(area)]) +
            word(number) + bytes([bit or 0, TYPES.index(type_)]))


def tag_list(tags):
    return word(len(tags)) + b"".join(tags)


def exact(digits="", late_steps=0):
    """The harness builds the exact reply; `digits` gives its data characters (as hex values)."""
    return bytes([1 | (late_steps << 2)]) + bytes(int(c, 16) for c in digits)


def raw(text, late_steps=0):
    data = text.encode("latin-1")
    return bytes([0 | (late_steps << 2), len(data)]) + data


def error(code, late_steps=0):
    return bytes([2 | (late_steps << 2), code])


def silence():
    return bytes([3])


def request(name, address, value=b"\0" * 8, kind_bits=2, marker=None):
    how = kind_bits | (4 if marker is not None else 0) | (8 if marker == "suspend" else 0)
    return (bytes([how]) + raw_tag(name, address) + word(0x1234) +
            (b"" if marker is not None else word(0)) + word(0) + value)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


POLL = bytes([0])

# fuzz_driver_tags: station, time-out, setup, analog list, digital list, then operations.
blocks = [made_tag("d%d" % i, "D", i, "U16") for i in range(20)]
write("driver_tags", "two_full_blocks",
      bytes([0, 0, 0]) + tag_list(blocks + [made_tag("e%d" % i, "D", 20 + i, "U16")
                                            for i in range(20)]) + tag_list([]) +
      POLL + exact("0" * 80) + POLL + exact("1" * 80, late_steps=9) + POLL + exact("2" * 80) +
      POLL + silence() + POLL + exact("3" * 80))
write("driver_tags", "example_file",
      bytes([0, 0, 0]) +
      tag_list([raw_tag("counter", "D:0:U16"), raw_tag("sine", "D:2:FLOAT"),
                raw_tag("input_word", "X:0:U16"), raw_tag("total_count", "D:200:U32"),
                raw_tag("offset", "D:202:I32"), raw_tag("link_data", "LD:5:U16"),
                raw_tag("file_level", "F:10:FLOAT"), raw_tag("timer_preset", "SV:3:U16"),
                raw_tag("timer_elapsed", "EV:3:U16")]) +
      tag_list([raw_tag("blink", "R:0.0:BIT"), raw_tag("input_F", "X:0.F:BIT"),
                raw_tag("link_relay", "L:2.A:BIT"), raw_tag("timer", "T:5:BIT")]) +
      (POLL + exact("0123456789ABCDEF" * 2)) * 10)
write("driver_tags", "real_replies",
      bytes([0, 0, 0]) + tag_list([raw_tag("w", "D:5:U16"), raw_tag("x", "D:6:U16")]) +
      tag_list([]) + POLL + raw(frame("%01$RD05000A00")) + POLL + raw("%01$RD0500") +
      POLL + raw(frame("%01!40")) + POLL + raw(frame("%01$RD05000A00"), late_steps=20) +
      POLL + raw(frame("%01$RD05000A00") + frame("%01$RD05000A00")))
write("driver_tags", "unterminated",
      bytes([11, 30, 0]) +
      tag_list([raw_tag("n" * 32, "D:1:U16", unterminated_name=True),
                raw_tag("pad", "D:7:U16", unterminated_address=" "),
                raw_tag("odd", "D:1:U16:X"), raw_tag("", "D:1:U16"), raw_tag("e", "")]) +
      tag_list([raw_tag("bit", "R:10.F:BIT", unterminated_address="0")]) + POLL + exact("F" * 4) +
      bytes([6, 9]) + tag_list([raw_tag("more", "D:30:I16")]) + POLL + exact("8" * 4) +
      bytes([7]) + POLL + exact("1" * 4) + bytes([15]) + POLL)

# fuzz_driver_requests: station, time-out, analog list, digital list, then operations.
ack_d = raw(frame("%01$WD"))
write("driver_requests", "read_and_write",
      bytes([0, 0]) + tag_list([raw_tag("sp", "D:100:I16")]) + tag_list([]) +
      bytes([1]) + request("one", "D:100:U16") + exact("1234") +
      bytes([3]) + request("sp", "D:100:I16", struct.pack("<d", -250.0)) + ack_d +
      bytes([3]) + request("f", "F:10:FLOAT", struct.pack("<d", 1.5)) + silence() +
      bytes([4]) + request("f", "F:10:FLOAT", struct.pack("<d", 1.5)) + ack_d +
      bytes([5]) + request("v", "Y:0.3:BIT", b"\x01" + b"\0" * 7, kind_bits=1) +
      raw(frame("%01$WC")) + bytes([0]) + exact("0000"))
write("driver_requests", "suspend_then_write",
      bytes([0, 0]) + tag_list([]) + tag_list([]) + bytes([6]) +
      bytes([3]) + request("sp", "D:100:I16", struct.pack("<d", 7.0)) +
      bytes([0]) + bytes([3]) + request("sp", "D:100:I16", struct.pack("<d", 7.0)) +
      raw(frame("%01$WD"), late_steps=8) +
      bytes([3]) + request("sp", "D:100:I16", struct.pack("<d", 8.0)) + ack_d)
write("driver_requests", "odd_records",
      bytes([5, 200]) + tag_list([]) + tag_list([]) +
      bytes([3]) + request("t", "T:5:BIT", b"\x01" + b"\0" * 7, kind_bits=1) +
      bytes([3]) + request("x", "X:0.1:BIT", b"\x02" + b"\0" * 7, kind_bits=1) +
      bytes([3]) + request("nan", "D:1:U32", struct.pack("<d", float("nan"))) + ack_d +
      bytes([4]) + request("huge", "D:1:I32", struct.pack("<d", 1e300)) + ack_d +
      bytes([1]) + request("sv", "SV:1023:U16") + exact("FFFF") +
      bytes([1]) + request("bad", "D:1") + exact("0000") +
      bytes([1]) + request("m", "D:1:U16", marker="suspend") + bytes([7]) + bytes([15]) +
      bytes([3]) + request("closed", "D:1:U16") + bytes([15]))

# fuzz_sim_command: station, delay and fault rates, seed, then frames cut at CR.
def commands(*texts, station="01"):
    return "".join(frame("%" + station + "#" + t) for t in texts)


write("sim_command", "reads", "\x00\x00\x01" + commands(
    "RDD0000000019", "RDD0002000039", "RCCX00000001", "RCSR0005", "RCP2R0001X000A", "RS00030003",
    "RK00000026", "RDL0000000003", "RDF0001000011"))
write("sim_command", "writes", "\x00\x00\x01" + commands(
    "WDD00100001001234ABCD", "WDL00000000000102", "WCSR00051", "WCP2R00011Y00020",
    "WCCY00000001FFFF0000", "WS00030003E803", "WK0000000001000200"))
write("sim_command", "errors", "\x00\x00\x01" + commands(
    "RDD0000000027", "WDX0000000000", "RZ", "WCSX00001", "WCST00011") +
    "%01#RDD0000000001**\r%01#RDD0000000001~~\r%01#RDD00000000010\r%EE#RCSR0000~~\r"
    "%FF#WDD00000000001234~~\r%02#RDD0000000000~~\r")
write("sim_command", "faults", "\x05\xF3\x07" + commands(
    "RDD0000000019", "WDD00100001001234ABCD", "RCSR0005", "RDD0002000039", station="06") * 3)

# fuzz_sim_memory: memory files.
write("sim_memory", "readme_example",
      "D100=1234        # word, decimal -32768..65535\nD101=0xBEEF      # word, hex\n"
      "DF10=1.5         # single float\nLDF4=2.5\nFF0=-1e3\nR10.3=1\nT5=1\nSV0=100\nEV0=7\n")
write("sim_memory", "soak_blocks",
      "".join("D%d=%d\n" % (i, 1000 + 37 * i) for i in range(40)) +
      "# write registers\n" + "".join("D%d=0\n" % (200 + i) for i in range(20)))
write("sim_memory", "edges",
      "X109=0xFFFF\nY0.F=1\nL127=-32768\nLD255=65535\nF32764=1\nC1023=1\nD32763 = 5\t\r\n"
      "  # only a comment\n\nD5=-1\nX0.a=1\n")

# fuzz_host_tags: tag files.
with open(os.path.join(HERE, "..", "examples", "tags.csv")) as f:
    write("host_tags", "example", f.read())
write("host_tags", "errors",
      "dup,analog,D:1:U16\ndup,analog,D:2:U16\n,analog,D:1:U16\nbad,neither,D:1:U16\n"
      "x,digital,D:1:U16\ny,digital,R:1:BIT\nz,analog,T:1:U16\nw,analog,D:70000:U16\n"
      "long_name_that_is_longer_than_31,analog,D:1:U16\nf,analog, D : 1 : FLOAT \n"
      "two,fields\nq,digital,R:1.G:BIT\n")
write("host_tags", "crlf", "a,analog,D:1:U16\r\nb,DIGITAL,Y:0.3:BIT\r\n# c\r\n")
