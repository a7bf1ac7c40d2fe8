#!/usr/bin/env python3
"""One chip's cycle through torvex-cli and a torvex-sim process: a verdict line is shown only once
its record is durable (the CLI stopped right after it finds it in the store); a store locked past
its busy time-out stops the run with exit 4 and no chip recorded twice; files that change
between chips (each chip reads its own); jobs that would program nothing are refused up front.

Usage: cli_chip_cycle_test.py TORVEX_CLI TORVEX_SIM SAMPLES_DIR
"""
import hashlib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

CLI, SIM, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
HANG = 120  # seconds: only a hang takes this long
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    if not ok:
        print(f"FAIL {name}: {detail}")


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def rows(store):
    with sqlite3.connect(store) as db:
        return db.execute("SELECT verdict, firmware_sha256, failing_gloss FROM attempts ORDER BY id").fetchall()


def start_sim(env, runtime, name, *args):
    sim = subprocess.Popen([SIM, "--name", name, *args], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    sock = os.path.join(runtime, f"torvex-sim-{name}.sock")
    deadline = time.time() + HANG
    while time.time() < deadline and not os.path.exists(sock):
        time.sleep(0.01)
    return sim


class Run:
    """torvex-cli program --json, its events read as they come; `on` acts on an event."""

    def __init__(self, env, args, on=None):
        self.p = subprocess.Popen([CLI, "program", "--json", *args], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.events = []
        self.err = ""
        reader = threading.Thread(target=lambda: setattr(self, "err", self.p.stderr.read()))
        reader.start()
        for line in self.p.stdout:
            if not line.startswith("{"):
                continue
            e = json.loads(line)
            self.events.append(e)
            if on:
                on(self, e)
        self.code = self.p.wait(timeout=HANG)
        reader.join()

    def verdicts(self):
        return [e["verdict"] for e in self.events if e["event"] == "verdict"]


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"))
    os.chdir(tmp)
    k2b4 = os.path.join(SAMPLES, "family-g.hex")

    # --- up front: jobs that would program nothing, addresses past the factory space ---
    for name, args, word in [
        ("S5V2 without a target", ["--chip", "S5V2", os.path.join(SAMPLES, "family-e.hex"), "--sim"], "--target 1..6"),
        ("S5V2_IN offline without a target", ["--chip", "S5V2_IN", os.path.join(SAMPLES, "family-e.hex"), "--sim",
                                              "--offline"], "--target 1..6"),
        ("S5V2 target 0", ["--chip", "S5V2", os.path.join(SAMPLES, "family-e.hex"), "--sim", "--target", "0"],
         "--target 1..6"),
        ("factory address past FFFF", ["--chip", "Q4T23", os.path.join(SAMPLES, "family-b.hex"), "--sim",
                                       "--user-data", k2b4, "--user-data-address", "10000"], "0000 to FFFF"),
    ]:
        p = subprocess.run([CLI, "program", "--no-records", *args], env=env, capture_output=True, text=True,
                           timeout=HANG)
        check(name, p.returncode == 2 and word in p.stderr and p.stdout == "", f"exit {p.returncode}: {p.stderr}")

    # --- the verdict line comes after the record: stopped right at it, the store has it ---
    sim = start_sim(env, tmp, "stop", "--speed", "0")
    store = os.path.join(tmp, "stop.sqlite")
    seen = {}

    def stop_at_verdict(run, e):
        if e["event"] == "verdict":
            os.kill(run.p.pid, signal.SIGSTOP)
            seen["rows"] = rows(store)
            os.kill(run.p.pid, signal.SIGCONT)

    run = Run(env, ["--chip", "K2B4", k2b4, "--device", "stop", "--records", store], stop_at_verdict)
    check("recorded before shown", seen.get("rows") == [("ok", sha(k2b4), "")], f"{seen}")
    check("recorded before shown: exit", run.code == 0, run.err)
    sim.terminate()
    sim.wait()

    # --- files that change between chips, read when each chip starts ---
    sim = start_sim(env, tmp, "files", "--speed", "1")
    firmware = os.path.join(tmp, "fw.hex")
    shutil.copy(k2b4, firmware)
    other = os.path.join(SAMPLES, "family-d.hex")
    store = os.path.join(tmp, "files.sqlite")

    def replace_after_first_step(run, e):
        if e["event"] == "step" and e["chip"] == 1 and "replaced" not in seen:
            seen["replaced"] = True
            shutil.copy(other, firmware)

    seen.clear()
    run = Run(env, ["--chip", "K2B4", firmware, "--device", "files", "--count", "2", "--records", store],
              replace_after_first_step)
    got = rows(store)
    check("firmware replaced mid-run: each chip its own hash",
          run.code == 0 and [r[:2] for r in got] == [("ok", sha(k2b4)), ("ok", sha(other))], f"{got} {run.err}")
    check("firmware replaced mid-run: the verdicts name them",
          [e.get("sha256") for e in run.events if e["event"] == "verdict"] == [sha(k2b4), sha(other)], run.events)

    eeprom = os.path.join(tmp, "ee.bin")
    with open(eeprom, "wb") as f:
        f.write(bytes(16))
    store = os.path.join(tmp, "eeprom.sqlite")

    def remove_after_first_step(run, e):
        if e["event"] == "step" and e["chip"] == 1 and "removed" not in seen:
            seen["removed"] = True
            os.remove(eeprom)

    seen.clear()
    run = Run(env, ["--chip", "Q4T23", os.path.join(SAMPLES, "family-b.hex"), "--eeprom", eeprom, "--device", "files",
                    "--count", "3", "--records", store], remove_after_first_step)
    got = rows(store)
    check("EEPROM file removed mid-run: the next chip is refused, the run stops",
          run.code == 1 and [(r[0], r[2]) for r in got] == [("ok", ""), ("failed", "job refused")]
          and "EEPROM" in run.err and run.verdicts() == ["ok", "failed"], f"{run.code} {got} {run.err}")

    # --- a store locked past its busy time-out: exit 4, the chip in flight recorded once ---
    store = os.path.join(tmp, "locked.sqlite")
    subprocess.run([CLI, "program", "--chip", "K2B4", k2b4, "--sim", "--records", store, "-q"], env=env,
                   capture_output=True, timeout=HANG)  # makes the store

    def lock_at_first_step(run, e):
        if e["event"] == "step" and e["chip"] == 1 and "locked" not in seen:
            seen["locked"] = True
            db = sqlite3.connect(store, isolation_level=None, timeout=HANG)
            db.execute("BEGIN EXCLUSIVE")

            def release():
                run.p.wait(timeout=HANG)
                db.execute("ROLLBACK")
                db.close()
            threading.Thread(target=release).start()

    seen.clear()
    run = Run(env, ["--chip", "K2B4", k2b4, "--device", "files", "--count", "3", "--records", store],
              lock_at_first_step)
    deadline = time.time() + HANG
    got = None
    while time.time() < deadline:
        try:
            got = rows(store)
            break
        except sqlite3.OperationalError:
            time.sleep(0.05)
    check("store locked mid-run: exit 4, said on stderr", run.code == 4 and "not recorded" in run.err,
          f"exit {run.code}: {run.err}")
    check("store locked mid-run: no chip recorded twice, none started after",
          got is not None and [r[0] for r in got] == ["ok", "in_flight"], got)
    sim.terminate()
    sim.wait()

print(f"{results.count(True)} passed, {results.count(False)} failed")
sys.exit(0 if all(results) else 1)
