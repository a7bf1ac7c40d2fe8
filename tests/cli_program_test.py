#!/usr/bin/env python3
"""Programming jobs end to end through torvex-cli: every catalog model on its family's sample,
through the in-process simulator and through a torvex-sim process with the programmer's pacing;
production runs; the same OTP position twice; job preparation without a programmer.

Usage: cli_program_test.py TORVEX_CLI TORVEX_SIM SAMPLES_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from chip_models import DECODER, MODELS, listing_problems  # noqa: E402

CLI, SIM, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
FAMILY = {1: "f", 2: "g", 3: "d", 4: "a", 5: "a", 6: "a", 7: "a", 8: "h", 9: "d", 10: "d", 11: "a", 12: "b",
          13: "b", 14: "a", 15: "a", 16: "c", 17: "d", 18: "d", 19: "e"}
results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


def run(env, *args, timeout=120):
    p = subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def sample(model):
    return os.path.join(SAMPLES, f"family-{FAMILY[DECODER[model]]}.hex")


def target(model):
    # S5V2 chips are programmed through a target (3: program the APP); others program at once.
    return ["--target", "3"] if model.startswith("S5V2") else []


def programmed(out):
    # The programmer's success report differs by transfer protocol.
    return "芯片校验成功!" in out or "芯片烧录完成" in out or "芯片编程成功!" in out


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp)
    os.chdir(tmp)
    # The CLI lists the 38 models; the runs below go over the table's list, not the CLI's.
    listed = json.loads(subprocess.run([CLI, "chips", "--json"], capture_output=True, text=True).stdout)
    problems = listing_problems(listed)
    check("chips --json lists the 38 models", not problems, "; ".join(problems))

    # Job preparation alone.
    code, out, _ = run(env, "job", "--chip", "K2B4", sample("K2B4"), "--json")
    job = json.loads(out)
    check("job prepares K2B4", code == 0 and job["ok"] and job["length"] == 0x2082 and job["thread"] == "SendImageThread",
          out)
    dump = os.path.join(tmp, "job.bin")
    code, out, _ = run(env, "job", "--chip", "K2B4", sample("K2B4"), "--dump", dump)
    check("job --dump writes the length", code == 0 and os.path.getsize(dump) == 0x2082, out)
    check("job prints the checksum", "CKSUM: 0x" in out, out)
    code, out, _ = run(env, "job", "--chip", "K2B4", sample("K2B4"), "--voltage", "3.001")
    check("voltage warning refuses the job", code == 1 and "请在校准信息栏上输入烧录器实测4.5V电压实测值！" in out, out)
    code, out, _ = run(env, "job", "--chip", "K2B4", os.path.join(tmp, "missing.hex"))
    check("missing firmware refuses the job", code == 1 and "File Open Fail" in out, out)
    code, _, _ = run(env, "job", "--chip", "K2B4")
    check("job without a file exits 2", code == 2)

    # Every model through the in-process simulator.
    for m in MODELS:
        code, out, err = run(env, "program", "--sim", "--chip", m, sample(m), *target(m))
        check(f"{m} programs in-process", code == 0 and programmed(out), f"exit {code}: {out[-400:]} {err}")

    # A production run: five chips, five OK.
    code, out, _ = run(env, "program", "--sim", "--chip", "K2B4", sample("K2B4"), "--count", "5")
    check("--count 5 ends 5/5/0", code == 0 and "总次数:5,OK:5,NG:0" in out, out[-400:])

    # The same OTP position twice on one chip is refused.
    code, out, _ = run(env, "program", "--sim", "--keep-chip", "--chip", "K2B4", sample("K2B4"), "--count", "2")
    check("second programming of the same position is refused", code == 1 and "不能再次烧录" in out, out[-400:])

    # Every model through a torvex-sim process, with the programmer's own pacing.
    sim = subprocess.Popen([SIM, "--speed", "0"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline and not any(n.startswith("torvex-sim-") for n in os.listdir(tmp)):
        time.sleep(0.02)
    try:
        for m in MODELS:
            code, out, err = run(env, "program", "--chip", m, sample(m), *target(m))
            state = "running" if sim.poll() is None else f"ended with {sim.returncode}"
            check(f"{m} programs through torvex-sim", code == 0 and programmed(out),
                  f"exit {code} (torvex-sim {state}): {out[-400:]} {err}")
    finally:
        sim.terminate()
        sim.wait(timeout=10)

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
