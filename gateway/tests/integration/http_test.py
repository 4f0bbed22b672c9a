#!/usr/bin/python3
"""The gateway's HTTP endpoints end to end: a real gateway on the built-in simulator or on
mewtocol-sim over TCP, a private mosquitto on a free loopback port, the status page rendered by
Debian's chromium (headless), /metrics read with the Prometheus client's own parser, and reloads
by SIGHUP.

    http_test.py --host build/default/bin/korvel-host --sim build/default/bin/mewtocol-sim [TEST...]
"""
import argparse
import html
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

HOST = SIM = None
SCREENSHOT = None  # where the README's picture of the page goes, when asked for
TAGS = """counter,analog,D:0:U16
setpoint,analog,D:100:I16
flag,digital,R:10.0:BIT
温度,analog,D:101:U16
<img src=x onerror=alert(9)>,analog,D:102:U16
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout=30.0):
    """The predicate's first true value, asked every 0.1 s; fails naming `what` after `timeout`."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = predicate()
            if last:
                return last
        except (OSError, ValueError, KeyError) as error:  # not up yet, or between two states
            last = error
        time.sleep(0.1)
    raise AssertionError(f"{what}: not within {timeout} s (last: {last!r})")


def which(name):
    found = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if not found:
        raise AssertionError(f"{name} is not installed (scripts/install-deps installs it)")
    return found


class Broker:
    def __init__(self, folder, port=None):
        self.port = port or free_port()
        self.conf = os.path.join(folder, f"mosquitto-{self.port}.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n")
        self.start()

    def start(self):
        self.process = subprocess.Popen([which("mosquitto"), "-c", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("mosquitto listening", lambda: socket.create_connection(("127.0.0.1", self.port), 1).close() or True)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)

    def retained(self, topic):
        out = subprocess.run([which("mosquitto_sub"), "-p", str(self.port), "-t", topic, "-C", "1",
                              "-W", "5"], capture_output=True, text=True, timeout=15)
        return json.loads(out.stdout) if out.stdout.strip() else None

    def publish(self, topic, payload):
        subprocess.run([which("mosquitto_pub"), "-p", str(self.port), "-t", topic, "-m", payload,
                        "-q", "1"], check=True, timeout=15)

    def subscribe(self, topic, path):
        """mosquitto_sub writing every message of `topic` to `path`, a `topic<TAB>payload` line
        each."""
        with open(path, "w") as out:
            return subprocess.Popen([which("mosquitto_sub"), "-p", str(self.port), "-t", topic,
                                     "-F", "%t\t%p", "-q", "1"], stdout=out,
                                    stderr=subprocess.DEVNULL)


class Simulator:
    def __init__(self, port, *args):
        self.port = port
        self.process = subprocess.Popen([SIM, "--listen", f"127.0.0.1:{port}", *args],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("ready tcp"), line

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def channel(name, device="sim", tags="tags.csv", extra=""):
    return (f'[[channel]]\nname = "{name}"\ndevice = "{device}"\ntags = "{tags}"\n'
            f'timeout_ms = 400\nwritable = ["setpoint"]\n{extra}')


class Gateway:
    """A gateway's configuration file; started unless `start` is false."""

    def __init__(self, folder, broker, channels, http_port=None, http_extra="", publish=None,
                 start=True):
        self.folder = folder
        self.http_port = http_port or free_port()
        self.listen_host = "127.0.0.1"
        self.config = os.path.join(folder, "gw.toml")
        self.write(broker, channels, http_extra, publish)
        self.log = self.process = None
        if start:
            self.start()

    def start(self):
        self.log = open(os.path.join(self.folder, "gateway.log"), "w+")
        self.process = subprocess.Popen([HOST, "gateway", "--config", self.config],
                                        stdout=self.log, stderr=self.log)

    def write(self, broker, channels, http_extra="", publish=None):
        publish = publish or (f'[publish]\nmode = "both"\nspool_dir = "spool"\n'
                              f'status_interval_ms = 200\n')
        tags = os.path.join(self.folder, "tags.csv")
        if not os.path.exists(tags):
            with open(tags, "w") as f:
                f.write(TAGS)
        with open(self.config, "w") as f:
            f.write(f'[broker]\nurl = "mqtt://127.0.0.1:{broker.port}"\nclient_id = "gw"\n'
                    f'topic_prefix = "p"\nreconnect_min_ms = 100\nreconnect_max_ms = 400\n\n'
                    + "\n".join(channels) + "\n" + publish +
                    f'\n[http]\nlisten = "{self.listen_host}:{self.http_port}"\n{http_extra}')

    def get(self, path, token=None):
        if self.process.poll() is not None:
            raise AssertionError(f"the gateway ended ({self.process.returncode}): {self.logged()}")
        request = urllib.request.Request(f"http://127.0.0.1:{self.http_port}{path}")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status, response.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def json(self, path):
        status, body = self.get(path)
        return json.loads(body)

    def tag(self, channel_name, name):
        for t in self.json("/api/tags")["tags"]:
            if t["channel"] == channel_name and t["name"] == name:
                return t
        raise KeyError(name)

    def channel_state(self, name):
        return {c["name"]: c["state"] for c in self.json("/api/status")["channels"]}[name]

    def logged(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            self.process.wait(20)
        self.log.close()
        return self.process.returncode


def check(config):
    return subprocess.run([HOST, "gateway", "--config", config, "--check"], capture_output=True,
                          text=True, timeout=30)


def chromium(url, *flags):
    """Headless chromium with the flags that work on a machine without internet; --no-sandbox
    only as root, where chromium will not start without it."""
    binary = os.environ.get("KORVEL_CHROMIUM") or shutil.which("chromium") or shutil.which(
        "chromium-browser")
    if not binary:
        raise AssertionError("chromium is not installed (scripts/install-deps installs it)")
    profile = tempfile.mkdtemp(prefix="korvel-chromium-")
    command = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", "--virtual-time-budget=5000", *flags, url]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=120).stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def row(dom, attribute, value):
    """The <tr> whose `attribute` is `value`, as text."""
    match = re.search(r'<tr [^>]*%s="%s"[^>]*>(.*?)</tr>' % (attribute, re.escape(html.escape(value))),
                      dom, re.S)
    return match.group(0) if match else None


class GatewayCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="korvel-http-")
        self.brokers, self.gateways, self.sims = [], [], []

    def tearDown(self):
        for gateway in self.gateways:
            if gateway.log and not gateway.log.closed:
                log = gateway.logged()
                self.assertEqual(gateway.stop(), 0, log[-3000:])
        for process in self.sims + self.brokers:
            if process.process.poll() is None:
                process.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def broker(self, port=None):
        self.brokers.append(Broker(self.folder, port))
        return self.brokers[-1]

    def gateway(self, broker, channels, **kwargs):
        self.gateways.append(Gateway(self.folder, broker, channels, **kwargs))
        return self.gateways[-1]

    def sim(self, port, *args):
        self.sims.append(Simulator(port, *args))
        return self.sims[-1]


class Page(GatewayCase):
    def test_the_browser_shows_a_written_value_a_dead_channel_and_escapes_names(self):
        broker = self.broker()
        gateway = self.gateway(broker, [channel("line1"),
                                        channel("dead", device=f"tcp:127.0.0.1:{free_port()}")])
        wait_for("line1 good", lambda: gateway.channel_state("line1") == "good")
        # A value that can only come from the controller: written through the broker, read back.
        broker.publish("p/line1/setpoint/set", '{"value":1234,"id":"w1"}')
        wait_for("setpoint read back", lambda: gateway.tag("line1", "setpoint")["value"] == 1234)
        wait_for("dead channel failed", lambda: gateway.channel_state("dead") == "port_failed")
        url = f"http://127.0.0.1:{gateway.http_port}/"

        dom = chromium(url, "--lang=en-US", "--accept-lang=en-US", "--dump-dom")
        setpoint = row(dom, "data-tag", "line1/setpoint")
        self.assertIsNotNone(setpoint, dom[:2000])
        self.assertIn('<td class="value num">1234</td>', setpoint)
        self.assertIn('class="quality good">good<', setpoint)
        dead = row(dom, "data-channel", "dead")
        self.assertIsNotNone(dead, dom[:2000])
        self.assertIn('data-state="port_failed"', dead)
        self.assertIn("port does not open", dead)
        self.assertIn("cannot connect", dead)
        dead_tag = row(dom, "data-tag", "dead/counter")
        self.assertIn('class="quality bad">bad<', dead_tag)
        # A tag name from the user's file is text, never markup.
        self.assertIn("&lt;img src=x onerror=alert(9)&gt;", dom)
        self.assertNotIn("<img", dom)
        self.assertIn("温度", dom)

        dom = chromium(url, "--lang=zh-CN", "--accept-lang=zh-CN", "--dump-dom")
        self.assertIn("端口无法打开", row(dom, "data-channel", "dead"))
        self.assertIn('<td class="value num">1234</td>', row(dom, "data-tag", "line1/setpoint"))
        if SCREENSHOT:
            chromium(url, "--lang=zh-CN", "--accept-lang=zh-CN", "--window-size=1000,760",
                     "--hide-scrollbars", f"--screenshot={SCREENSHOT}")


def families(text):
    return {f.name: f for f in text_string_to_metric_families(text)}


def sample(fams, family, name=None, **labels):
    for s in fams[family].samples:
        if (name is None or s.name == name) and all(s.labels.get(k) == v for k, v in labels.items()):
            return s.value
    raise KeyError(f"{family} {labels}")


class Metrics(GatewayCase):
    def test_metrics_parse_and_agree_with_the_gateways_own_counts(self):
        broker = self.broker()
        gateway = self.gateway(broker, [channel("line1"),
                                        channel("dead", device=f"tcp:127.0.0.1:{free_port()}")])
        wait_for("line1 good", lambda: gateway.channel_state("line1") == "good")
        for i, payload in enumerate(['{"value":5,"id":"a"}', '{"value":6,"id":"b"}',
                                     '{"value":"x","id":"c"}']):
            broker.publish("p/line1/setpoint/set", payload)
        broker.publish("p/line1/counter/set", '{"value":1,"id":"d"}')  # not writable
        own = wait_for("four answers in P/line1/status",
                       lambda: (lambda s: s if s and s["writes"]["done"] == 2 and
                                s["writes"]["refused"] == 2 else None)(broker.retained("p/line1/status")))
        self.assertEqual(own["writes"]["failed"], 0)

        before = broker.retained("p/line1/status")
        status, text = gateway.get("/metrics")
        time.sleep(0.5)
        after = broker.retained("p/line1/status")
        self.assertEqual(status, 200)
        fams = families(text)
        types = {name: f.type for name, f in fams.items()}
        for name, kind in {"korvel_gateway_values": "counter",
                           "korvel_gateway_transactions": "counter",
                           "korvel_gateway_failures": "counter",
                           "korvel_gateway_writes": "counter",
                           "korvel_gateway_channel_state": "gauge",
                           "korvel_gateway_broker_connected": "gauge",
                           "korvel_gateway_spool_messages": "gauge",
                           "korvel_gateway_spool_bytes": "gauge",
                           "korvel_gateway_spool_overflow": "counter",
                           "korvel_gateway_build_info": "gauge"}.items():
            self.assertEqual(types.get(name), kind, name)
        for key, family in (("values", "korvel_gateway_values"),
                            ("transactions", "korvel_gateway_transactions")):
            value = sample(fams, family, channel="line1")
            self.assertLessEqual(before[key], value, key)
            self.assertLessEqual(value, after[key], key)
            self.assertGreater(value, 0, key)
        for status_name, count in (("done", 2), ("failed", 0), ("refused", 2)):
            self.assertEqual(sample(fams, "korvel_gateway_writes", channel="line1",
                                    status=status_name), count, status_name)
        self.assertEqual(sample(fams, "korvel_gateway_channel_state", channel="line1", state="good"), 1)
        self.assertEqual(sample(fams, "korvel_gateway_channel_state", channel="dead", state="good"), 0)
        self.assertEqual(sample(fams, "korvel_gateway_broker_connected"), 1)
        self.assertEqual(sample(fams, "korvel_gateway_stations_set_aside", channel="line1"), 0)
        self.assertEqual(sample(fams, "korvel_gateway_build_info"), 1)
        self.assertRegex(fams["korvel_gateway_build_info"].samples[0].labels["version"], r"^\d+\.\d+")

        # The broker away: the batches wait in the spool, and /metrics counts them.
        broker.stop()
        fams = wait_for("batches spooled", lambda: (lambda f: f if sample(
            f, "korvel_gateway_spool_messages") >= 3 else None)(families(gateway.get("/metrics")[1])))
        self.assertEqual(sample(fams, "korvel_gateway_broker_connected"), 0)
        self.assertGreater(sample(fams, "korvel_gateway_spool_bytes"), 100)


class Health(GatewayCase):
    def test_healthz_follows_the_line_and_the_broker(self):
        broker = self.broker()
        port = free_port()
        self.sim(port)
        gateway = self.gateway(broker, [channel("line", device=f"tcp:127.0.0.1:{port}")])
        wait_for("healthy", lambda: gateway.get("/healthz")[0] == 200)

        self.sims[0].stop()  # the line dies
        status, body = wait_for("503 after the line died",
                                lambda: (lambda r: r if r[0] == 503 else None)(gateway.get("/healthz")))
        problems = json.loads(body)["problems"]
        self.assertEqual([p["name"] for p in problems if p["what"] == "channel"], ["line"])
        self.assertIn(problems[0]["state"], ("bad", "port_failed"))
        self.assertTrue(problems[0]["reason"])

        self.sim(port)  # and is back
        wait_for("200 with the line back", lambda: gateway.get("/healthz")[0] == 200)

        broker.stop()
        status, body = wait_for("503 without the broker",
                                lambda: (lambda r: r if r[0] == 503 else None)(gateway.get("/healthz")))
        self.assertEqual(json.loads(body)["problems"][0]["what"], "broker")
        broker.start()
        wait_for("200 with the broker back", lambda: gateway.get("/healthz")[0] == 200)


class Access(GatewayCase):
    def token_file(self, mode):
        path = os.path.join(self.folder, "token")
        with open(path, "w") as f:
            f.write("0123456789abcdef0123456789abcdef\n")
        os.chmod(path, mode)
        return path

    def test_listening_beyond_loopback_needs_allow_remote_and_a_private_token(self):
        broker = self.broker()
        gateway = Gateway(self.folder, broker, [channel("line1")], start=False)
        gateway.listen_host = "0.0.0.0"

        def config(extra):
            gateway.write(broker, [channel("line1")], extra)
            return check(gateway.config)

        refused = config("")
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertRegex(refused.stderr, r"gw\.toml:\d+: listen = \"0\.0\.0\.0:\d+\" can be reached "
                                         r"from other machines: set allow_remote = true and token_file")
        self.assertEqual(config("allow_remote = true\n").returncode, 2)
        self.token_file(0o644)
        open_to_all = config('allow_remote = true\ntoken_file = "token"\n')
        self.assertEqual(open_to_all.returncode, 2)
        self.assertIn("token: other users may read or change the token file", open_to_all.stderr)
        self.token_file(0o600)
        self.assertEqual(config('allow_remote = true\ntoken_file = "token"\n').returncode, 0)

        gateway.start()
        self.gateways.append(gateway)
        token = "0123456789abcdef0123456789abcdef"
        wait_for("listening", lambda: gateway.get("/", None)[0] == 200)
        for path in ("/metrics", "/healthz", "/api/tags", "/api/status"):
            self.assertEqual(gateway.get(path)[0], 401, path)
            self.assertEqual(gateway.get(path, token[:-1] + "0")[0], 401, path)
            self.assertIn(gateway.get(path, token)[0], (200, 503), path)
        self.assertNotIn(token, gateway.logged())


def messages(path):
    """(topic, payload) of every line mosquitto_sub wrote so far; payload None when empty."""
    with open(path) as f:
        lines = [line.rstrip("\n").split("\t", 1) for line in f if "\t" in line]
    return [(topic, json.loads(payload) if payload else None) for topic, payload in lines]


class Reload(GatewayCase):
    def reload(self, gateway, count):
        """SIGHUP, then the reload's outcome once P/status carries the `count`th one."""
        gateway.process.send_signal(signal.SIGHUP)
        ended = re.compile(r"reload: (refused; the gateway runs on|.*channel\(s\) unchanged)")
        wait_for(f"reload {count} done", lambda: len(ended.findall(gateway.logged())) >= count)
        return gateway.json("/api/status")["reload"]

    def test_a_bad_configuration_is_kept_out_and_the_old_one_runs_on(self):
        broker = self.broker()
        gateway = self.gateway(broker, [channel("line1")])
        seen = os.path.join(self.folder, "seen.txt")
        self.sub = broker.subscribe("p/#", seen)
        wait_for("line1 good", lambda: gateway.channel_state("line1") == "good")
        with open(gateway.config) as f:
            good = f.read()
        with open(gateway.config, "w") as f:
            f.write(good + "\n[[channel]]\nname = \"line2\"\ntags = \"tags.csv\"\nspeed = 3\n")
        outcome = self.reload(gateway, 1)
        self.assertTrue(outcome["failed"], outcome)
        self.assertRegex(outcome["text"], r"gw\.toml:\d+: unknown key \"speed\"")
        self.assertRegex(gateway.logged(), r"reload: refused; the gateway runs on")
        with open(gateway.config, "w") as f:  # a good file naming a tag file that is not there
            f.write(good + "\n[[channel]]\nname = \"line2\"\ntags = \"missing.csv\"\n")
        outcome = self.reload(gateway, 2)
        self.assertTrue(outcome["failed"], outcome)
        self.assertIn("missing.csv", outcome["text"])
        status = wait_for("P/status says so", lambda: (lambda s: s if s and "reload" in s else None)(
            broker.retained("p/status")))
        self.assertFalse(status["reload"]["ok"])
        self.assertIn("missing.csv", status["reload"]["text"])
        fams = families(gateway.get("/metrics")[1])
        self.assertEqual(sample(fams, "korvel_gateway_reload_failed"), 1)
        # The old configuration runs on: one channel, its batches still counting up.
        self.assertEqual([c["name"] for c in gateway.json("/api/status")["channels"]], ["line1"])
        count = len([m for m in messages(seen) if m[0] == "p/line1/batch"])
        wait_for("more batches", lambda: len([m for m in messages(seen) if m[0] == "p/line1/batch"])
                 > count + 5)
        self.sub.terminate()
        self.sub.wait()

    def test_only_what_changed_changes(self):
        broker = self.broker()
        base = "counter,analog,D:0:U16\nsetpoint,analog,D:100:I16\n"
        for name in ("keep", "change", "gone"):
            with open(os.path.join(self.folder, f"{name}.csv"), "w") as f:
                f.write(base)
        # Two lines of two stations each: one stays as it is, one has a channel changed.
        shared = {}
        for line in ("x", "y"):
            port = free_port()
            self.sim(port, "--stations", "1,2")
            shared[line] = [channel(f"{line}{n}", device=f"tcp:127.0.0.1:{port}",
                                    tags=("change.csv" if line + str(n) == "y2" else "keep.csv"),
                                    extra=f'settings = "1 9600 1 8 0 {n}"\n') for n in (1, 2)]
        channels = [channel(n, tags=f"{n}.csv") for n in ("keep", "change", "gone")]
        gateway = self.gateway(broker, channels + shared["x"] + shared["y"])
        seen = os.path.join(self.folder, "seen.txt")
        self.sub = broker.subscribe("p/#", seen)
        names = ("keep", "change", "gone", "x1", "x2", "y1", "y2")
        for name in names:
            wait_for(f"{name} good", lambda n=name: gateway.channel_state(n) == "good")
        wait_for("gone's status retained", lambda: broker.retained("p/gone/status"))
        with open(os.path.join(self.folder, "change.csv"), "w") as f:  # counter out, extra in
            f.write("setpoint,analog,D:100:I16\nextra,analog,D:103:U16\n")
        gateway.write(broker, [channels[0], channels[1], channel("new", tags="keep.csv")] +
                      shared["x"] + shared["y"])
        time.sleep(1)
        outcome = self.reload(gateway, 1)
        self.assertFalse(outcome["failed"], outcome)
        self.assertEqual(outcome["text"], "channel(s) restarted: change, y1 (its line restarted), "
                         "y2; channel(s) started: new; channel(s) stopped: gone", outcome)
        self.assertIn("3 channel(s) unchanged", gateway.logged())
        wait_for("new good", lambda: gateway.channel_state("new") == "good")
        extra = wait_for("change's new tag read", lambda: gateway.tag("change", "extra")
                         if gateway.tag("change", "extra")["quality"] == "good" else None)
        self.assertIsNotNone(extra["value"])
        with self.assertRaises(KeyError):
            gateway.tag("change", "counter")
        self.assertEqual([c["name"] for c in gateway.json("/api/status")["channels"]],
                         ["keep", "change", "new", "x1", "x2", "y1", "y2"])
        self.assertNotIn('channel="gone"', gateway.get("/metrics")[1])
        self.assertNotIn("gone", [t["channel"] for t in gateway.json("/api/tags")["tags"]])
        # The last batches after the reload, then what the broker saw.
        count = len([m for m in messages(seen) if m[0] == "p/keep/batch"])
        wait_for("batches after the reload",
                 lambda: len([m for m in messages(seen) if m[0] == "p/keep/batch"]) > count + 5)
        self.assertIsNone(broker.retained("p/gone/status"))
        self.sub.terminate()
        self.sub.wait()
        seen = messages(seen)
        for name in ("keep", "x1", "x2", "change", "y2"):  # no gap, also where it restarted
            seqs = [p["seq"] for t, p in seen if t == f"p/{name}/batch"]
            self.assertEqual(seqs, list(range(seqs[0], seqs[0] + len(seqs))), name)
        bad = lambda topic: len([p for t, p in seen if t == topic and p and p["quality"] == "bad"])
        for name in ("keep", "x1", "x2"):
            self.assertEqual([t for t, p in seen if t.startswith(f"p/{name}/") and p and
                              p.get("quality") == "bad"], [], name)
        for topic in ("p/gone/counter", "p/gone/setpoint", "p/change/counter"):
            self.assertEqual(bad(topic), 1, topic)
            self.assertEqual(broker.retained(topic)["quality"], "bad", topic)
        self.assertEqual(broker.retained("p/change/setpoint")["quality"], "good")

    def test_a_new_broker_gets_what_the_old_one_did_not_acknowledge(self):
        old, new = self.broker(), self.broker()
        gateway = self.gateway(old, [channel("line1")])
        on_old, on_new = (os.path.join(self.folder, f) for f in ("old.txt", "new.txt"))
        sub_old = old.subscribe("p/line1/batch", on_old)
        wait_for("batches on the old broker",
                 lambda: len(messages(on_old)) > 3)
        old.stop()  # what is read from now on waits in the spool
        sub_old.terminate()
        sub_old.wait()
        time.sleep(1.5)
        sub_new = new.subscribe("p/#", on_new)
        time.sleep(0.5)
        gateway.write(new, [channel("line1")])
        outcome = self.reload(gateway, 1)
        self.assertEqual(outcome["text"], "broker reconnected", outcome)
        wait_for("connected to the new broker", lambda: gateway.json("/api/status")["broker"][
            "connected"] and "127.0.0.1:%d" % new.port in gateway.json("/api/status")["broker"]["url"])
        status = wait_for("P/status on the new broker", lambda: new.retained("p/status"))
        self.assertEqual(status["state"], "online")
        self.assertEqual(status["reload"]["text"], "broker reconnected")
        wait_for("tags on the new broker", lambda: new.retained("p/line1/counter"))
        before = [p["seq"] for t, p in messages(on_old)]
        wait_for("batches on the new broker", lambda: len(
            [m for m in messages(on_new) if m[0] == "p/line1/batch"]) > 10)
        sub_new.terminate()
        sub_new.wait()
        after = [p["seq"] for t, p in messages(on_new) if t == "p/line1/batch"]
        # Every batch once at least, in order: those of the broker's absence first.
        seqs = sorted(set(before + after))
        self.assertEqual(seqs, list(range(seqs[0], seqs[0] + len(seqs))))
        self.assertLessEqual(after[0], before[-1] + 1)
        # And back while connected: the broker left is told the gateway is offline.
        old.start()
        gateway.write(old, [channel("line1")])
        outcome = self.reload(gateway, 2)
        self.assertEqual(outcome["text"], "broker reconnected", outcome)
        self.assertEqual(new.retained("p/status")["state"], "offline")
        self.assertEqual(wait_for("online again", lambda: old.retained("p/status"))["state"],
                         "online")

    def test_a_write_waiting_for_a_stopped_channel_is_answered_not_sent(self):
        broker = self.broker()
        port = free_port()
        self.sim(port, "--delay-ms", "2500", "--no-demo")  # every exchange takes 2.5 s
        slow = lambda extra: channel("slow", device=f"tcp:127.0.0.1:{port}",
                                     extra=extra).replace("timeout_ms = 400", "timeout_ms = 8000")
        gateway = self.gateway(broker, [slow("")])
        results = os.path.join(self.folder, "results.txt")
        self.sub = broker.subscribe("p/slow/setpoint/set/result", results)
        wait_for("slow good", lambda: gateway.channel_state("slow") == "good", timeout=60)
        time.sleep(0.5)
        # Right after an exchange ends the next begins: a write waits for its end.
        transactions = lambda: {c["name"]: c for c in gateway.json("/api/status")["channels"]}[
            "slow"]["transactions"]
        now = transactions()
        wait_for("an exchange ends", lambda: transactions() > now, timeout=30)
        broker.publish("p/slow/setpoint/set", '{"value":77,"id":"w1"}')
        gateway.write(broker, [slow("deadband = 1\n")])
        outcome = self.reload(gateway, 1)
        self.assertEqual(outcome["text"], "channel(s) restarted: slow")
        result = wait_for("the write's result", lambda: messages(results))
        self.assertEqual(result[0][1]["id"], "w1")
        self.assertEqual(result[0][1]["status"], "refused")
        self.assertIn("stopped by a reload", result[0][1]["reason"])
        self.assertIn("nothing was sent", result[0][1]["reason"])
        # Not taken after all: the same request again is carried out by the restarted channel.
        broker.publish("p/slow/setpoint/set", '{"value":77,"id":"w1"}')
        result = wait_for("the second result", lambda: messages(results)[1:], timeout=60)
        self.assertEqual(result[0][1]["status"], "done", result)
        wait_for("77 read back", lambda: gateway.tag("slow", "setpoint")["value"] == 77,
                 timeout=60)
        self.sub.terminate()
        self.sub.wait()

    def test_a_new_listen_address_takes_over(self):
        broker = self.broker()
        gateway = self.gateway(broker, [channel("line1")])
        wait_for("line1 good", lambda: gateway.channel_state("line1") == "good")
        old_port = gateway.http_port
        gateway.http_port = free_port()
        gateway.write(broker, [channel("line1")])
        outcome = self.reload(gateway, 1)
        self.assertEqual(outcome["text"], "HTTP listening again", outcome)
        self.assertEqual(gateway.get("/healthz")[0], 200)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", old_port), 2).close()


def main():
    global HOST, SIM, SCREENSHOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--screenshot", help="also save a picture of the page (for the README)")
    args, rest = parser.parse_known_args()
    HOST, SIM, SCREENSHOT = os.path.abspath(args.host), os.path.abspath(args.sim), args.screenshot
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
