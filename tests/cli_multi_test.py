#!/usr/bin/env python3
"""Several programmers at once: `program --device A --device B` and `--all-devices` run one link
per torvex-sim process, a failure on one never stops the others, the summary is per programmer
and in total, events carry the programmer's index, and one record store takes every chip.

Usage: cli_multi_test.py TORVEX_CLI TORVEX_SIM SAMPLES_DIR
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

CLI, SIM, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
K2B4 = os.path.join(SAMPLES, "family-g.hex")
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    if not ok:
        print(f"FAIL {name}: {detail}")


def start_sim(env, name, *args):
    proc = subprocess.Popen([SIM, "--speed", "0", "--name", name, *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    socket = os.path.join(env["TORVEX_RUNTIME_DIR"], f"torvex-sim-{name}.sock")
    deadline = time.time() + 10
    while time.time() < deadline and not os.path.exists(socket):
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    if not os.path.exists(socket):
        proc.kill()
        raise SystemExit(f"torvex-sim {name} did not come up")
    return proc


def run(env, *args, timeout=300):
    p = subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"))
    os.chdir(tmp)
    verify_error = os.path.join(tmp, "verify-error.json")
    with open(verify_error, "w") as f:
        # Every third run of this programmer ends in a verify error.
        json.dump({"rules": [{"on": "SET_ZOL:1", "nth": n, "packets": ["13 00 08"], "replace": True}
                             for n in (3, 6)]}, f)
    gone = os.path.join(tmp, "gone.json")
    with open(gone, "w") as f:
        # The second run's answer is the last thing this programmer says: it is pulled out.
        json.dump({"rules": [{"on": "SET_ZOL:1", "nth": 2, "packets": ["13 00 64"], "replace": True,
                              "disconnect": True}]}, f)
    sims = {"A": start_sim(env, "A"), "B": start_sim(env, "B", "--scenario", verify_error),
            "C": start_sim(env, "C", "--scenario", gone)}
    try:
        # name, device options, count, per-programmer (attempts, ok, ng) by serial, exit code
        cases = [
            ("two by serial", ["--device", "A", "--device", "B"], 6, {"A": (6, 6, 0), "B": (6, 4, 2)}, 1),
            ("a programmer that goes away stops alone", ["--device", "A", "--device", "C"], 4,
             {"A": (4, 4, 0), "C": (2, 1, 1)}, 3),
        ]
        for name, devices, count, want, code in cases:
            got, out, err = run(env, "program", "--chip", "K2B4", K2B4, *devices, "--count", str(count), "--json")
            events = [json.loads(line) for line in out.splitlines()]
            serial_of = {e["device"]: e["programmer"]["serial"] for e in events if e["event"] == "connected"}
            summaries = {serial_of.get(e.get("device")): (e["attempts"], e["ok"], e["ng"])
                         for e in events if e["event"] == "summary" and "device" in e}
            total = events[-1] if events else {}
            problems = []
            if got != code:
                problems.append(f"exit {got}, want {code}")
            if summaries != want:
                problems.append(f"summaries {summaries}, want {want}")
            if total.get("event") != "summary" or "device" in total or total.get("attempts") != sum(
                    a for a, _, _ in want.values()) or total.get("ok") != sum(o for _, o, _ in want.values()):
                problems.append(f"total {total}")
            if any("device" not in e for e in events[:-1]):
                problems.append("an event without its programmer's index")
            verdicts = {}
            for e in events:
                if e["event"] == "verdict":
                    verdicts.setdefault(e["device"], []).append(e["chip"])
            if any(chips != list(range(1, len(chips) + 1)) for chips in verdicts.values()):
                problems.append(f"chips out of order {verdicts}")
            if not re.search(rf"summary of 2 programmers: {total.get('attempts')} attempted", err):
                problems.append("no total summary line")
            if not all(re.search(rf"^\[{i}\] \d\d:\d\d:\d\d ", err, re.M) for i in (0, 1)):
                problems.append("log lines without the programmer's index")
            check(name, not problems, "; ".join(problems) + f"\n{err[-500:]}")
        # C stays unplugged: --all-devices below finds A and B only.

        # Every programmer listed, with the records of all of them in one store.
        store = os.path.join(tmp, "all.sqlite")
        got, out, err = run(env, "program", "--chip", "K2B4", K2B4, "--all-devices", "--count", "3", "--records",
                            store)
        lines = out.splitlines()
        # B's verify errors were its 3rd and 6th runs, both behind it now.
        check("--all-devices runs every programmer listed", got == 0 and lines[-1].startswith(
            "summary of 2 programmers: 6 attempted, 6 OK, 0 NG") and sum(
            1 for line in lines if re.match(r"\[[01]\] chip \d: ", line)) == 6, out[-600:] + err[-300:])
        got, out, _ = run(env, "records", "--records", store, "--json")
        listed = json.loads(out) if got == 0 else []
        by_serial = {}
        for r in listed:
            by_serial.setdefault(r["programmer"]["serial"], []).append(r["verdict"])
        check("one store takes both programmers' chips", sorted(by_serial) == ["A", "B"]
              and len(by_serial["A"]) == 3 and len(by_serial["B"]) == 3, by_serial)

        # Refusals before anything starts.
        for name, args, says in (
                ("--sim with several", ["--sim", "--device", "A", "--device", "B"], "--sim is one programmer"),
                ("the same programmer twice", ["--device", "A", "--device", "A"], "given twice"),
                ("--all-devices with --device", ["--all-devices", "--device", "A"], "exclude each other")):
            got, out, err = run(env, "program", "--chip", "K2B4", K2B4, *args)
            check(f"refused: {name}", got == 2 and says in err and out == "", err)
    finally:
        for proc in sims.values():
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=10)

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
