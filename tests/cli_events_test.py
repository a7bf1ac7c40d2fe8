#!/usr/bin/env python3
"""`torvex-cli program` as a production-line tool: the --json events of every catalog model
against the documented schema and order; production runs where the programmer fails or
refuses chips; the progress bar on a terminal; Ctrl-C and SIGTERM in the middle of a run.

Usage: cli_events_test.py TORVEX_CLI TORVEX_SIM SAMPLES_DIR EVENTS_MD
"""
import collections
import hashlib
import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

import jsonschema

sys.dont_write_bytecode = True
from chip_models import MODELS, programming_args, sample_path  # noqa: E402

CLI, SIM, SAMPLES, EVENTS_MD = (os.path.abspath(a) for a in sys.argv[1:5])
REFUSALS = {0x1E, 0x1F, 0x20, 0x3A, 0x6B, 0x6C, 0x6D, 0x6E}
VERIFIED, STORED = 0x09, 0x0D
results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


def load_schema():
    with open(EVENTS_MD, encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"^## Schema\n.*?^```json\n(.*?)^```", text, re.S | re.M)
    schema = json.loads(block.group(1))
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


VALIDATOR = load_schema()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def summary_counts(line):
    """(attempts, ok, ng, refused, by_step) as a summary line states them."""
    m = re.match(r"summary: (\d+) attempted, (\d+) OK, (\d+) NG, (\d+) refused(?:; by step: (.*?))?"
                 r"(?: \(stopped with Ctrl-C\))?$", line)
    if not m:
        return None
    by_step = {}
    for item in (m.group(5) or "").split(", ") if m.group(5) else []:
        key, n = item.rsplit(" x", 1)
        by_step[key] = int(n)
    return tuple(int(g) for g in m.groups()[:4]) + (by_step,)


def where(in_chip, chip):
    return f"during chip {chip}" if in_chip else f"after chip {chip}'s verdict" if chip else "before the first chip"


def event_problems(stdout, exit_code, job=None, confirming=(VERIFIED,)):
    """Everything wrong with a run's --json output: lines that are not JSON or not valid against
    the schema, events out of the documented order, chips reported OK without the programmer's
    confirmation, a summary that does not add up. Returns (events, problems)."""
    problems, events = [], []
    for i, line in enumerate(stdout.splitlines(), 1):
        try:
            event = json.loads(line)
        except ValueError:
            problems.append(f"line {i} is not JSON: {line[:80]!r}")
            continue
        problems += [f"line {i} ({event.get('event')}): {e.message}" for e in VALIDATOR.iter_errors(event)]
        events.append(event)
    kinds = [e.get("event") for e in events]
    if not events or kinds[0] != "connected" or kinds.count("connected") != 1:
        problems.append(f"the run does not start with one connected event: {kinds[:3]}")
    if not events or kinds[-1] != "summary" or kinds.count("summary") != 1:
        return events, problems + [f"the run does not end with one summary event: {kinds[-3:]}"]
    if kinds.count("job") != 1:
        problems.append(f"{kinds.count('job')} job events")
    elif "chip" in kinds and kinds.index("chip") < kinds.index("job"):
        problems.append("a chip before the job")
    if job:
        got = events[kinds.index("job")] if "job" in kinds else {}
        problems += [f"job {k}: {got.get(k)!r}, expected {v!r}" for k, v in job.items() if got.get(k) != v]

    chip, in_chip, confirmed, failed, verdicts = 0, False, False, False, []
    for event in events[1:-1]:
        kind, number = event["event"], event.get("chip")
        if kind == "job":
            continue
        if kind == "chip":
            if in_chip or number != chip + 1:
                problems.append(f"chip {number} starts after chip {chip}" + (" without its verdict" if in_chip else ""))
            chip, in_chip, confirmed, failed = number, True, False, False
        elif kind in ("progress", "step", "calibration"):
            # Between chips nothing is reported; before the first, only the connect's steps (chip 0).
            if number != (chip if in_chip else 0) or (not in_chip and (chip > 0 or kind != "step")):
                problems.append(f"{kind} of chip {number} " + where(in_chip, chip))
            if kind == "step":
                confirmed = confirmed or event["status"] in confirming
                failed = failed or event["failure"]
                if event["status_hex"] != f"0x{event['status']:02X}":
                    problems.append(f"step status {event['status']} shown as {event['status_hex']}")
        elif kind == "verdict":
            if not in_chip or number != chip:
                problems.append(f"verdict of chip {number} " + where(in_chip, chip))
            in_chip = False
            verdicts.append(event)
            step, reason = event["failing_step"], event["reason"]
            if event["verdict"] == "ok":
                if not confirmed or failed or step is not None or reason is not None:
                    problems.append(f"chip {number} OK without the programmer's confirmation: {event}")
            elif reason is None or (step is not None and not reason.startswith(f"0x{step['status']:02X} ")):
                problems.append(f"chip {number} {event['verdict']} with reason {reason!r} for step {step}")
            if event["verdict"] == "refused" and (step is None or step["status"] not in REFUSALS):
                problems.append(f"chip {number} refused by step {step}")
        else:
            problems.append(f"{kind} in the middle of the run")
    # Only a run ended at once (Ctrl-C twice) leaves its chip without a verdict.
    if in_chip and events[-1].get("interrupted") is not True:
        problems.append(f"chip {chip} has no verdict")

    summary = events[-1]
    tally = collections.Counter(v["verdict"] for v in verdicts)
    expected = {"attempts": len(verdicts), "ok": tally["ok"], "refused": tally["refused"],
                "ng": tally["failed"] + tally["no_answer"] + tally["link_lost"],
                "by_step": dict(collections.Counter(v["reason"] for v in verdicts if v["verdict"] != "ok")),
                "exit_code": exit_code}
    problems += [f"summary {k}: {summary.get(k)!r}, the run says {v!r}" for k, v in expected.items()
                 if summary.get(k) != v]
    return events, problems


def start_sim(env, name, *args):
    sim = subprocess.Popen([SIM, "--name", name, *args], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    socket = os.path.join(env["TORVEX_RUNTIME_DIR"], f"torvex-sim-{name}.sock")
    deadline = time.time() + 10
    while time.time() < deadline and not os.path.exists(socket) and sim.poll() is None:
        time.sleep(0.02)
    return sim


def stop_sim(sim):
    sim.terminate()
    sim.wait(timeout=10)


def write_scenario(path, rules):
    with open(path, "w") as f:
        json.dump({"rules": rules}, f)
    return path


def answer(nth, *statuses):
    """The n-th programming run's report replaced by these statuses."""
    return {"on": "SET_ZOL:1", "nth": nth, "packets": [f"13 00 {s:02X}" for s in statuses], "replace": True}


class Watched:
    """A running torvex-cli whose output lines are read as they come."""

    def __init__(self, env, *args):
        self.proc = subprocess.Popen([CLI, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.out, self.err = [], []
        self.cond = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(s, lines), daemon=True)
                        for s, lines in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for r in self.readers:
            r.start()

    def _read(self, stream, lines):
        for line in stream:
            with self.cond:
                lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, lines, predicate, timeout):
        with self.cond:
            return self.cond.wait_for(lambda: any(predicate(l) for l in lines) or self.proc.poll() is not None,
                                      timeout) and any(predicate(l) for l in lines)

    def finish(self, timeout):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        for r in self.readers:
            r.join(timeout=5)
        return code


def run_with_tty_stderr(env, args):
    """Runs torvex-cli with stderr on a raw terminal and stdout on a pipe: (exit, stdout, stderr)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen([CLI, *args], env=env, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    err = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        err += chunk
    out = proc.stdout.read()
    code = proc.wait(timeout=30)
    os.close(master)
    return code, out.decode(), err.decode(errors="replace")


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp)
    os.chdir(tmp)
    k2b4 = sample_path(SAMPLES, "K2B4")
    K2B4 = ["--chip", "K2B4", k2b4]

    # 1. Every model's events, and the stored-for-the-key jobs, through one torvex-sim process.
    sim = start_sim(env, "line-fast", "--speed", "0")
    try:
        runs = [(m, ["--chip", m, sample_path(SAMPLES, m), *programming_args(m)], VERIFIED) for m in MODELS]
        runs += [("K2B4 offline download", K2B4 + ["--offline"], STORED),
                 ("S5V2 pages stored", ["--chip", "S5V2", sample_path(SAMPLES, "S5V2"), "--target", "4"], STORED)]
        for name, args, confirming in runs:
            p = subprocess.run([CLI, "program", "--json", *args], env=env, capture_output=True, text=True, timeout=120)
            job = {"chip": args[1], "firmware": args[2], "sha256": sha256(args[2]), "count": 1}
            events, problems = event_problems(p.stdout, p.returncode, job, (confirming,))
            verdicts = [e["verdict"] for e in events if e["event"] == "verdict"]
            if p.returncode != 0 or verdicts != ["ok"]:
                problems.append(f"exit {p.returncode}, verdicts {verdicts}")
            if "chip 1: OK" not in p.stderr:
                problems.append("no verdict line in the log on stderr")
            state = "running" if sim.poll() is None else f"ended with {sim.returncode}"
            check(f"{name}: events", not problems, f"(torvex-sim {state}) " + "; ".join(problems[:6]) + p.stderr[-300:])
    finally:
        stop_sim(sim)

    # 2. Production runs through the in-process simulator: chips the programmer fails, refuses or
    # leaves without a verdict. The programmer's own counter line stays in the log.
    production = [
        # name, scenario rules, arguments, --count, summary line, exit, counter line
        ("verify error on the 2nd and 4th chip", [answer(2, 0x64, 0x16, 0x05, 0x07, 0x08),
                                                  answer(4, 0x64, 0x16, 0x05, 0x07, 0x08)], K2B4, 5,
         "summary: 5 attempted, 3 OK, 2 NG, 0 refused; by step: 0x08 chip verify error x2", 1, "总次数:5,OK:3,NG:2"),
        ("chip ID error first, program error third", [answer(1, 0x01), answer(3, 0x64, 0x16, 0x05, 0x06)], K2B4, 5,
         "summary: 5 attempted, 3 OK, 2 NG, 0 refused; by step: 0x01 chip ID error x1, 0x06 chip program error x1",
         1, "总次数:5,OK:3,NG:2"),
        ("the 2nd chip's verdict never comes", [{"on": "SET_ZOL:1", "nth": 2, "drop": True}], K2B4, 5,
         "summary: 2 attempted, 1 OK, 1 NG, 0 refused; by step: no verdict x1", 3, "总次数:1,OK:1,NG:0"),
        ("the programmer is unplugged during the 2nd chip",
         [{"on": "SET_ZOL:1", "nth": 2, "packets": ["13 00 64"], "replace": True, "disconnect": True}], K2B4, 5,
         "summary: 2 attempted, 1 OK, 1 NG, 0 refused; by step: link lost x1", 3, "总次数:1,OK:1,NG:0"),
        ("the same OTP position twice", [], ["--keep-chip"] + K2B4, 2,
         "summary: 2 attempted, 1 OK, 0 NG, 1 refused; by step: 0x20 OTP position already used x1", 1, None),
        ("M6A2's single position, three times", [],
         ["--keep-chip", "--chip", "M6A2", sample_path(SAMPLES, "M6A2")], 3,
         "summary: 3 attempted, 1 OK, 0 NG, 2 refused; by step: 0x1E OTP position already used x2", 1, None),
        ("every chip good", [], K2B4, 3, "summary: 3 attempted, 3 OK, 0 NG, 0 refused", 0, "总次数:3,OK:3,NG:0"),
    ]
    for name, rules, args, count, line, want_exit, counter in production:
        scenario = ["--scenario", write_scenario(os.path.join(tmp, "production.json"), rules)] if rules else []
        base = ["program", "--sim", *scenario, *args, "--count", str(count)]
        for json_mode in (False, True):
            p = subprocess.run([CLI, *base] + (["--json"] if json_mode else []), env=env, capture_output=True,
                               text=True, timeout=120)
            log = p.stderr if json_mode else p.stdout
            problems = [] if p.returncode == want_exit else [f"exit {p.returncode}, expected {want_exit}"]
            if log.splitlines()[-1:] != [line]:
                problems.append(f"last line {log.splitlines()[-1:]}, expected {line!r}")
            if counter and counter not in log:
                problems.append(f"no counter line {counter}")
            chips = re.findall(r"^chip \d+: (\w+)", log, re.M)
            if len(chips) != summary_counts(line)[0] or chips.count("OK") != summary_counts(line)[1]:
                problems.append(f"verdict lines {chips}")
            if json_mode:
                events, event_faults = event_problems(p.stdout, p.returncode,
                                                      {"chip": args[-2], "firmware": args[-1], "count": count})
                problems += event_faults
                last = events[-1] if events else {}
                got = tuple(last.get(k) for k in ("attempts", "ok", "ng", "refused", "by_step"))
                if got != summary_counts(line):
                    problems.append(f"summary event {got}, the line says {summary_counts(line)}")
            check(f"{name}{' (--json)' if json_mode else ''}", not problems,
                  "; ".join(problems[:6]) + f": {log[-400:]}")

    # No programmer at all: the run goes straight from the inputs to its summary, exit 3.
    nowhere = dict(env, TORVEX_RUNTIME_DIR=os.path.join(tmp, "no-programmer"))
    os.mkdir(nowhere["TORVEX_RUNTIME_DIR"], 0o700)
    p = subprocess.run([CLI, "program", *K2B4, "--json"], env=nowhere, capture_output=True, text=True, timeout=60)
    lines = p.stdout.splitlines()
    summary = json.loads(lines[-1]) if lines else {}
    check("no programmer: the summary alone", p.returncode == 3 and len(lines) == 1 and VALIDATOR.is_valid(summary)
          and (summary.get("event"), summary.get("attempts"), summary.get("exit_code")) == ("summary", 0, 3),
          f"exit {p.returncode}: {p.stdout} {p.stderr[-200:]}")

    # A count that is no count is bad input: exit 2, no events, the programmer untouched.
    trace = os.path.join(tmp, "count-trace.jsonl")
    for count, says in (("abc", "not a number"), ("1.5", "not a number"), ("", "not a number"),
                        ("0", "out of range"), ("100001", "out of range")):
        p = subprocess.run([CLI, "program", "--sim", *K2B4, "--json", "--count", count, "--trace", trace], env=env,
                           capture_output=True, text=True, timeout=60)
        check(f"--count {count!r} is refused", p.returncode == 2 and p.stdout == "" and not os.path.exists(trace)
              and "--count: " in p.stderr and says in p.stderr, f"exit {p.returncode}: {p.stdout[-200:]} {p.stderr}")

    # 3. The progress bar: on stderr when it is a terminal, never in a pipe, never with -q. A bar
    # is taken off the line before anything else is written there, and at the end.
    bar = r"\r\[[#.]{40}\] +\d+%"
    for name, args, on_tty, drawn in (
            ("stderr a terminal", [], True, True),
            ("stderr a terminal, --json", ["--json"], True, True),
            ("stderr a terminal, -q", ["-q"], True, False),
            ("stderr a pipe", [], False, False),
            ("stderr a pipe, --json", ["--json"], False, False)):
        argv = ["program", "--sim", *K2B4, "--count", "2", *args]
        if on_tty:
            code, out, err = run_with_tty_stderr(env, argv)
        else:
            p = subprocess.run([CLI, *argv], env=env, capture_output=True, text=True, timeout=60)
            code, out, err = p.returncode, p.stdout, p.stderr
        problems = [] if code == 0 else [f"exit {code}"]
        if re.search(bar, out):
            problems.append("a bar on stdout")
        if drawn:
            if not re.search(r"\r\[#{40}\] 100%", err):
                problems.append("no full bar")
            if re.search(bar + r"(?!\r)", err):
                problems.append("a bar left on the line: " + repr(re.search(bar + r"(?!\r).{0,30}", err).group()))
            if "--json" in args and not re.search(r"(^|\n|\r {48}\r)chip 2: OK, \d+ ms\n", err):
                problems.append("the verdict line is not a line of its own")
        elif re.search(r"\r\[|\[[#.]{40}\]", err):
            problems.append("a bar on stderr")
        check(f"progress bar, {name}", not problems, "; ".join(problems) + f": {err[-300:]!r}")

    # 4. Ctrl-C and SIGTERM through a torvex-sim process at the programmer's pace: the first Ctrl-C
    # ends the run after the chip in progress (each chip held back two seconds more); a second one,
    # or SIGTERM, ends it at once and leaves the programmer free (the chip in progress held back
    # far longer than any slow machine takes to end the run, so "at once" needs no stopwatch).
    # Either way the summary adds up to the verdict lines, and no chip is OK that the programmer's
    # own counter does not count. Each case has a simulator of its own, so no chip left behind
    # by one reaches the next.
    held_back = 2.0
    slow = write_scenario(os.path.join(tmp, "slow.json"), [{"on": "SET_ZOL:1", "delay_ms": int(held_back * 1000)}])
    stuck_for = 600
    stuck = write_scenario(os.path.join(tmp, "stuck.json"), [{"on": "SET_ZOL:1", "nth": 2,
                                                               "delay_ms": stuck_for * 1000}])
    # name, --json, (seconds after the previous, signal) from the first verdict, ends at once
    for index, (name, json_mode, signals, at_once) in enumerate((
            ("Ctrl-C", False, [(0.3, signal.SIGINT)], False),
            ("Ctrl-C, --json", True, [(0.3, signal.SIGINT)], False),
            ("Ctrl-C twice", False, [(0.3, signal.SIGINT), (0.3, signal.SIGINT)], True),
            ("Ctrl-C twice during the transfer", False, [(0, signal.SIGINT), (0.03, signal.SIGINT)], True),
            ("Ctrl-C twice during the transfer, --json", True, [(0, signal.SIGINT), (0.03, signal.SIGINT)], True),
            ("SIGTERM", False, [(0.3, signal.SIGTERM)], True))):
        line = f"line-paced-{index}"
        sim = start_sim(env, line, "--speed", "1", "--scenario", stuck if at_once else slow)
        try:
            w = Watched(env, "program", *K2B4, "--count", "100", *(["--json"] if json_mode else []))
            log = w.err if json_mode else w.out
            problems = []
            if not w.wait_line(log, lambda l: l.startswith("chip 1: "), 60):
                problems.append("no first verdict")
            for pause, s in signals:
                time.sleep(pause)
                w.proc.send_signal(s)
            code = w.finish(stuck_for // 4)  # waiting for the held chip would run past this
            out, text = "\n".join(w.out), "\n".join(log)
            summary = [l for l in text.splitlines() if l.startswith("summary: ")]
            counts = summary_counts(summary[-1]) if len(summary) == 1 else None
            verdict_lines = re.findall(r"^chip \d+: (\w+)", text, re.M)
            counters = re.findall(r"总次数:\d+,OK:(\d+)", text)
            if code != 130:
                problems.append(f"exit {code}")
            if counts is None or text.splitlines()[-1:] != summary or not summary[-1].endswith("(stopped with Ctrl-C)"):
                problems.append(f"summary lines {summary}, last line {text.splitlines()[-1:]}")
            elif not (1 <= counts[0] == len(verdict_lines) < 100 and counts[1] == verdict_lines.count("OK")
                      and counters and int(counters[-1]) == counts[1]):
                problems.append(f"summary {counts[:4]}, verdict lines {verdict_lines}, counter OK {counters[-1:]}")
            if not at_once and counts and counts[0] < 2:
                problems.append("the chip in progress was not finished")
            if json_mode:
                events, event_faults = event_problems(out, code)
                problems += event_faults
                if not events or events[-1].get("interrupted") is not True:
                    problems.append(f"last event {events[-1:]}")
            if at_once:
                p = subprocess.run([CLI, "connect"], env=env, capture_output=True, text=True, timeout=60)
                if p.returncode != 0 or "USB设备已打开!" not in p.stdout:
                    problems.append(f"connect afterwards: exit {p.returncode} {p.stdout[-200:]} {p.stderr}")
            if sim.poll() is not None:
                problems.append(f"torvex-sim ended with {sim.returncode}")
            check(name, not problems, "; ".join(problems) + f": {text[-500:]}")
        finally:
            stop_sim(sim)

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
