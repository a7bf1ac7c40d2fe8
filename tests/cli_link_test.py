#!/usr/bin/env python3
"""torvex-cli against a torvex-sim process: connect, unplug in the middle, no programmer, trace,
the single requests (EEPROM read, statistics, chip test) answered and unanswered.

Usage: cli_link_test.py TORVEX_CLI TORVEX_SIM
Each simulator runs in its own runtime directory, so nothing else on the machine is seen.
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

CLI, SIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    if not ok:
        print(f"FAIL {name}: {detail}")


def start_sim(env, *args):
    proc = subprocess.Popen([SIM, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 10
    while time.time() < deadline:
        if any(n.startswith("torvex-sim-") for n in os.listdir(env["TORVEX_RUNTIME_DIR"])):
            return proc
        time.sleep(0.02)
    proc.kill()
    raise SystemExit("torvex-sim did not come up")


def run(env, *args, timeout=30):
    start = time.time()
    p = subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr, time.time() - start


def texts(out):
    """The printed lines without their "HH:MM:SS " stamps."""
    return [re.sub(r"^\d\d:\d\d:\d\d ", "", line) for line in out.splitlines()]


class Running:
    """torvex-cli running in the background, its output read as it comes."""

    def __init__(self, env, *args):
        self.proc = subprocess.Popen([CLI, *args], env=env, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.ended = False
        self.cond = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait_for(self, text, timeout=30):
        """True once a line holding `text` has come; False when the output ends or time is up."""
        seen = lambda: any(text in line for line in self.lines)
        with self.cond:
            self.cond.wait_for(lambda: seen() or self.ended, timeout)
            return seen()

    def finish(self, timeout):
        """Exit status and the whole output; None for the status when it did not end in time."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = None
        with self.cond:
            self.cond.wait_for(lambda: self.ended, 10)
            return code, "".join(self.lines)


# What the CLI logs when the programmer it holds goes away.
REMOVAL = ["USB设备被拔出!", "设备被拔出!", "USB设备已关闭!"]


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp)
    os.chdir(tmp)  # tq.log lands here

    # No programmer at all.
    code, out, _, _ = run(env, "connect", "--wait", "0")
    check("no programmer exits 3", code == 3, f"exit {code}")
    check("no programmer asks for one", "请插入USB设备!" in out, out)

    # Connect to a running simulator.
    sim = start_sim(env, "--speed", "1")
    trace = os.path.join(tmp, "trace.jsonl")
    code, out, err, _ = run(env, "connect", "--wait", "300", "--trace", trace)
    check("connect exits 0", code == 0, f"exit {code}: {err}")
    for line in ["打开设备成功!", "设备打开正常!", "USB设备已打开!", "硬件版本返回成功 ", "未检测到芯片，请确保连线无误!"]:
        check(f"connect logs {line!r}", line in out, out)
    lines = [json.loads(l) for l in open(trace, encoding="utf-8")]
    calls = [l["call"] for l in lines if "call" in l]
    check("trace records the connect calls in order",
          calls[:8] == ["ZODAD_SetDeviceID", "ZODAD_GetDllVersion", "ZODAD_GetDeviceCount", "ZODAD_IsConnected",
                        "ZODAD_OpenDevice", "ZODAD_SET_LED", "ZODAD_UART_CONFIG", "ZODAD_ZOL_IAP"],
          calls[:8])
    check("trace records received packets", any("packet" in l and len(l["packet"]) == 128 for l in lines), lines[-3:])
    check("tq.log holds the worker lines", "设备打开正常!" in open(os.path.join(tmp, "tq.log"), encoding="utf-8").read())

    # Pulling the plug in the middle of a command ends the CLI at once with exit 3: once the
    # programmer has answered, so the exit cannot be the one for "no programmer".
    p = Running(env, "connect", "--wait", "20000")
    check("connect is answered before the unplug", p.wait_for("硬件版本返回成功"), "".join(p.lines))
    sim.send_signal(signal.SIGTERM)
    check("torvex-sim exits 0 on SIGTERM", sim.wait(timeout=10) == 0)
    code, out = p.finish(timeout=10)
    check("unplugged connect exits 3", code == 3, f"exit {code} (None: still running 10 s after the unplug)")
    for line in REMOVAL:
        check(f"unplugged connect logs {line!r}", line in texts(out), out)

    # The same during a firmware update, after the first block is in.
    sim = start_sim(env, "--speed", "1")
    fw = os.path.join(tmp, "fw.bin")
    with open(fw, "wb") as f:
        f.write(bytes(range(256)) * 160)
    p = Running(env, "fw-update", fw)
    check("fw-update is under way before the unplug", p.wait_for("FLASH编程成功!"), "".join(p.lines))
    sim.send_signal(signal.SIGTERM)
    sim.wait(timeout=10)
    code, out = p.finish(timeout=15)
    check("unplugged fw-update exits 3", code == 3, f"exit {code} (None: still running 15 s after the unplug)")
    # The sender fails its next call, or its wait sees the link go down. Only in the second
    # case has the removal been handled for certain: a failed call ends the CLI at once.
    stopped = {"烧录器连接已断开，固件更新中止!", "发送错误!", "USB发送错误!"}
    check("unplugged fw-update says it stopped", stopped & set(texts(out)), out[-300:])
    if "烧录器连接已断开，固件更新中止!" in texts(out):
        for line in REMOVAL:
            check(f"unplugged fw-update logs {line!r}", line in texts(out), out)

    # A whole firmware update, and bad arguments.
    sim = start_sim(env, "--speed", "0")
    code, out, err, _ = run(env, "fw-update", fw, timeout=60)
    check("fw-update exits 0", code == 0, f"exit {code}: {out[-300:]} {err}")
    check("fw-update jumps to the new firmware", "跳转至主程序" in out, out[-300:])
    sim.send_signal(signal.SIGTERM)
    sim.wait(timeout=10)

    # The single requests, each answered by the simulator...
    sim = start_sim(env, "--speed", "0")
    code, out, err, _ = run(env, "eeprom-read")
    check("eeprom-read exits 0", code == 0, f"exit {code}: {err}")
    lines = texts(out)
    rows = [l for l in lines if re.fullmatch(r"([0-9A-F]{2},){15}[0-9A-F]{2}", l)]
    check("eeprom-read prints 16 rows of 16 bytes between its first and last line",
          "读取EEPROM数据开始,总共256个,每行16个" in lines and len(rows) == 16 and "读取EEPROM数据结束" in lines, out)
    code, out, err, _ = run(env, "statistics")
    check("statistics exits 0", code == 0, f"exit {code}: {err}")
    check("statistics prints twelve labelled counts", len(re.findall(r"^\S+错误:\d+个$", out, re.M)) == 12, out)
    # The simulator's socket is empty: the tester says so and the test fails.
    code, out, err, _ = run(env, "chip-test")
    check("chip-test on the empty socket exits 1", code == 1, f"exit {code}: {err}")
    check("chip-test answered", "未检测到芯片，请确保连线无误!" in out, out)
    sim.send_signal(signal.SIGTERM)
    sim.wait(timeout=10)

    # ...and by one that drops their answers: each gives up after its wait with exit 3.
    silent = os.path.join(tmp, "silent.json")
    with open(silent, "w") as f:
        json.dump({"rules": [{"on": f"IAP:{code}", "drop": True} for code in ("0x18", "0x14", "0x12")]}, f)
    sim = start_sim(env, "--speed", "0", "--scenario", silent)
    for command in ("eeprom-read", "statistics", "chip-test"):
        code, out, err, _ = run(env, command, "--wait", "500")
        check(f"unanswered {command} exits 3", code == 3, f"exit {code}: {out[-300:]}")
        check(f"unanswered {command} says what it waited for", "within 500 ms" in err, err)
    sim.send_signal(signal.SIGTERM)
    sim.wait(timeout=10)

    for args in (["connect", "--chip", "NOPE"], ["connect", "--wait", "x"], ["fw-update"], ["connect", "--bogus"]):
        code, _, _, _ = run(env, *args)
        check(f"{' '.join(args)} exits 2", code == 2, f"exit {code}")

    # A file that cannot be a programmer firmware is refused before anything talks to the
    # programmer: not even the trace is started. Exactly 64 KiB is fine.
    files = {"empty": b"", "over 64 KiB": b"x" * 0x10001, "64 KiB": b"x" * 0x10000}
    for name, content in files.items():
        with open(os.path.join(tmp, name), "wb") as f:
            f.write(content)
    trace = os.path.join(tmp, "fw-trace.jsonl")
    for name, path, want in (("missing", os.path.join(tmp, "no-such.bin"), 2), ("directory", tmp, 2),
                             ("empty", os.path.join(tmp, "empty"), 2),
                             ("over 64 KiB", os.path.join(tmp, "over 64 KiB"), 2),
                             ("64 KiB", os.path.join(tmp, "64 KiB"), 0)):
        if os.path.exists(trace):
            os.remove(trace)
        code, out, err, _ = run(env, "fw-update", path, "--sim", "--trace", trace)
        touched = os.path.exists(trace)
        check(f"fw-update of a {name} file exits {want}", code == want and touched == (want == 0)
              and (want == 0 or "fw-update: " in err), f"exit {code}, trace {touched}: {err.strip()}")

    # The tester's answers as the test pages show them; an empty socket fails the test.
    code, out, err, _ = run(env, "chip-test", "--sim")
    check("chip-test on an empty socket exits 1", code == 1, f"exit {code}: {err}")
    check("chip-test on an empty socket says so", "未检测到芯片，请确保连线无误!" in out, out)
    scenario = os.path.join(tmp, "tester.json")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"rules": [
            {"on": "IAP:0x12", "replace": True, "packets": ["13 00 FC 3E 7C 4B 5B 00 AB 07 DF 07 E4 03 F7 13 88"]},
            {"on": "IAP:0x14", "replace": True,
             "packets": ["13 00 FB" + "".join(f" {k + 1:02X} 00" for k in range(11)) + " 2C 01"]}]}, f)
    code, out, err, _ = run(env, "chip-test", "--sim", "--scenario", scenario)
    check("chip-test exits 0", code == 0, f"exit {code}: {err}")
    for line in ["芯片型号: Q4T23 (0x3E7C4B5B)", "校验码: AB", "固件版本号: 2015", "日期: 2020-10-15", "芯片VDD电压: 5000 mV"]:
        check(f"chip-test prints {line!r}", line + "\n" in out, out)
    code, out, err, _ = run(env, "statistics", "--sim", "--scenario", scenario)
    check("statistics exits 0", code == 0, f"exit {code}: {err}")
    for line in ["ID错误:1个", "低速1M时钟错误:5个", "OP错误:6个", "配置区校验2错误:300个"]:
        check(f"statistics prints {line!r}", line + "\n" in out, out)

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
