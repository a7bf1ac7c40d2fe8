#!/usr/bin/env python3
"""torvex-cli conventions a line engineer scripts against: the version, chip names in any
letter case, and a suggestion for a mistyped one.

Usage: cli_conventions_test.py TORVEX_CLI SAMPLES_DIR PROJECT_VERSION
"""
import os
import subprocess
import sys

CLI, SAMPLES, VERSION = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
G = os.path.join(SAMPLES, "family-g.hex")
B = os.path.join(SAMPLES, "family-b.hex")
results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


# name, arguments, exit code, text expected on stdout, text expected on stderr
cases = [
    ("--version", ["--version"], 0, f"torvex-cli {VERSION}\n", ""),
    ("lower-case model", ["job", "--chip", "k2b4", G, "--json"], 0, '"chip": "K2B4"', ""),
    ("stored name in mixed case", ["job", "--chip", "ChipK2b4", G, "--json"], 0, '"chip": "K2B4"', ""),
    ("decode with a lower-case model", ["decode", "--chip", "q4t23", B, "--json"], 0, "\"OTP_MODE:2K\"", ""),
    ("program with a lower-case model", ["program", "--sim", "--chip", "k2b4", G], 0, "总次数:1,OK:1,NG:0", ""),
    ("a typo suggests the nearest", ["job", "--chip", "K2B5", G], 2, "", "nearest: K2F5, K2B4"),
    ("a typo in a link command", ["connect", "--sim", "--chip", "q4t2"], 2, "", "Q4T23"),
]
for name, args, code, out_text, err_text in cases:
    p = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)
    check(name, p.returncode == code and out_text in p.stdout and err_text in p.stderr,
          f"exit {p.returncode}, stdout {p.stdout[-300:]!r}, stderr {p.stderr[-300:]!r}")

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
