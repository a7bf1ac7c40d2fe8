#!/usr/bin/env python3
"""torvex-cli in English: production runs (good chips, a failed chip, a verdict that never
comes, a programmer pulled out) with --lang en show every human text in English, in as many
lines as in Chinese, with the same verdicts, summary and JSON event codes; tq.log holds the
lines as shown. Chinese stays the default byte for byte; a settings file's Language= chooses
when --lang is absent; a language the tool does not speak is a usage error.

Usage: cli_lang_test.py TORVEX_CLI SAMPLES_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from chip_models import sample_path  # noqa: E402
from emulator import command  # noqa: E402

CLI, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:3])
K2B4 = ["--chip", "K2B4", sample_path(SAMPLES, "K2B4")]
CJK = re.compile(r"[\u2e80-\u9fff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]")
STAMP = re.compile(r"\b\d\d:\d\d:\d\d(?:\.\d{3})?\b")
FILE_STAMP = re.compile(r"\d\d:\d\d:\d\d\.\d{3} ")  # tq.log's; its counter line has no line end
results = []


def check(name, ok, detail=""):
    ok = bool(ok)
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


def run(cwd, env, *args):
    p = subprocess.run(command(CLI, *args), cwd=cwd, env=env, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def timeless(text):
    """The text without what differs from run to run: time stamps and durations."""
    return re.sub(r"\d+ ?ms\b", "N ms", STAMP.sub("T", text))


def lines(text):
    """The lines of a run as a set of lines with their counts: the transfer thread and the
    receiver write as they go, so two runs of one job may interleave their lines differently."""
    return sorted(timeless(text).splitlines())


def cjk_lines(text):
    return [line for line in text.splitlines() if CJK.search(line)]


def codes(stdout):
    """The events without their human texts and times: what a script keys on. Progress events
    are left out: how many a chip gets depends on how the threads meet, in either language."""
    def strip(value):
        if isinstance(value, dict):
            return {k: strip(v) for k, v in value.items() if k not in ("text", "duration_ms")}
        if isinstance(value, list):
            return [strip(v) for v in value]
        return value
    events = (json.loads(line) for line in stdout.splitlines())
    return sorted(json.dumps(strip(e), sort_keys=True) for e in events if e.get("event") != "progress")


def scenario(path, rules):
    with open(path, "w") as f:
        json.dump({"rules": rules}, f)
    return ["--scenario", path]


def answer(nth, *statuses):
    return {"on": "SET_ZOL:1", "nth": nth, "packets": [f"13 00 {s:02X}" for s in statuses], "replace": True}


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp)

    # name, scenario rules, extra arguments, exit code, English lines the run must show
    runs = [
        ("every chip good", [], ["--count", "2"], 0, ["Chip to program: CHIP:K2B4"]),
        ("verify error on the 2nd chip", [answer(2, 0x64, 0x16, 0x05, 0x07, 0x08)], ["--count", "3"], 1,
         ["Chip to program: CHIP:K2B4"]),
        ("the 2nd chip's verdict never comes", [{"on": "SET_ZOL:1", "nth": 2, "drop": True}],
         ["--count", "3", "--wait", "300"], 3,
         ["No answer from the programmer after 300 ms, no programming result received!"]),
        ("the programmer is pulled out during the 2nd chip",
         [{"on": "SET_ZOL:1", "nth": 2, "drop": True, "disconnect": True}],
         ["--count", "3"], 3, ["Programmer disconnected, programming aborted!"]),
    ]
    for number, (name, rules, extra, want_exit, english_lines) in enumerate(runs):
        here = os.path.join(tmp, f"run{number}")
        out = {}
        os.makedirs(here)
        rules_args = scenario(os.path.join(here, "rules.json"), rules) if rules else []
        for lang in ("default", "zh", "en"):
            chosen = [] if lang == "default" else ["--lang", lang]
            args = [*chosen, "program", "--sim", *rules_args, *K2B4, *extra]
            for mode, json_args in (("", []), (" json", ["--json"])):
                cwd = os.path.join(here, lang + mode.replace(" ", "-"))  # each run its own tq.log
                os.makedirs(cwd)
                out[lang + mode] = run(cwd, env, *args, *json_args)
        code, stdout, stderr = out["en"]
        zh_code, zh_stdout, _ = out["zh"]

        check(f"{name}: exit {want_exit} in both languages", code == zh_code == want_exit,
              f"en {code}, zh {zh_code}: {stdout[-300:]} {stderr[-300:]}")
        check(f"{name}: the Chinese run speaks Chinese", cjk_lines(zh_stdout), zh_stdout[-300:])
        leftovers = cjk_lines(stdout + stderr + out["en json"][1] + out["en json"][2])
        check(f"{name}: no Chinese in English", not leftovers, leftovers[:5])
        missing = [line for line in english_lines if line not in stdout]
        check(f"{name}: the English lines", not missing, f"{missing}: {stdout[-600:]}")
        check(f"{name}: as many lines as in Chinese",
              len(stdout.splitlines()) == len(zh_stdout.splitlines()),
              f"{len(stdout.splitlines())} != {len(zh_stdout.splitlines())}")
        verdicts = [timeless(line) for line in stdout.splitlines() if re.match(r"(chip \d+|summary):", line)]
        zh_verdicts = [timeless(line) for line in zh_stdout.splitlines() if re.match(r"(chip \d+|summary):", line)]
        check(f"{name}: the same verdict and summary lines", verdicts and verdicts == zh_verdicts,
              f"{verdicts} != {zh_verdicts}")
        check(f"{name}: Chinese is the default", lines(out["default"][1]) == lines(zh_stdout)
              and out["default"][0] == zh_code, f"{out['default'][1][-300:]} != {zh_stdout[-300:]}")
        en_codes, zh_codes = codes(out["en json"][1]), codes(out["zh json"][1])
        check(f"{name}: the same JSON event codes", en_codes == zh_codes,
              f"only in English {sorted(set(en_codes) - set(zh_codes))}, only in Chinese "
              f"{sorted(set(zh_codes) - set(en_codes))}")
        check(f"{name} (--json): Chinese is the default",
              codes(out["default json"][1]) == codes(out["zh json"][1])
              and lines(out["default json"][2]) == lines(out["zh json"][2]), out["default json"][2][-300:])

        # The log file holds the worker's lines as the screen showed them.
        with open(os.path.join(here, "en", "tq.log"), encoding="utf-8") as f:
            logged = [piece.strip() for piece in FILE_STAMP.split(f.read()) if piece.strip()]
        check(f"{name}: tq.log in English", logged and not cjk_lines("\n".join(logged)), logged[:5])
        unseen = [piece for piece in logged if piece not in stdout]
        check(f"{name}: tq.log holds the lines shown", not unseen, unseen[:5])

    # Without --lang the settings file chooses; --lang wins over it.
    for name, stored, chosen, english in (
            ("Language=en", "Language=en", [], True),
            ("Language=EN", "Language=EN", [], True),
            ("Language=en, --lang zh", "Language=en", ["--lang", "zh"], False),
            ("Language=zh, --lang en", "Language=zh", ["--lang=en"], True),
            ("no Language", "", [], False),
            ("Language=fr", "Language=fr", [], False)):
        settings = os.path.join(tmp, "settings.ini")
        with open(settings, "w") as f:
            f.write(f"[TORVEX]\nVOL=4.500\n{stored}\n")
        code, stdout, stderr = run(tmp, env, *chosen, "program", "--sim", *K2B4, "--settings", settings)
        shown = "Chip to program: CHIP:K2B4" if english else "烧录芯片为 CHIP:K2B4"
        check(f"settings file {name}", code == 0 and shown in stdout
              and (not cjk_lines(stdout + stderr)) == english, f"exit {code}: {stdout[-400:]} {stderr[-200:]}")

    # A job the core refuses says why in the run's language (a settings file without the
    # measured voltage): exit 2, one line, the programmer never opened.
    settings = os.path.join(tmp, "no-voltage.ini")
    with open(settings, "w") as f:
        f.write("[TORVEX]\nDEVICE=CHIPK2B4\n")
    for chosen, says in (
            (["--lang", "en"], "Enter the programmer's measured 4.5 V supply voltage in the calibration box!"),
            ([], "请在校准信息栏上输入烧录器实测4.5V电压实测值！")):
        code, stdout, stderr = run(tmp, env, *chosen, "program", "--sim", *K2B4, "--settings", settings)
        check(f"a refused job {chosen}", code == 2 and stdout == "" and len(stderr.splitlines()) == 1
              and says in stderr, f"exit {code}: {stdout[-200:]} {stderr}")

    # A language the tool does not speak: exit 2, one line naming the choices, nothing run.
    for args in (["--lang", "fr", "program", "--sim", *K2B4], ["program", "--sim", *K2B4, "--lang", "fr"],
                 ["program", "--sim", *K2B4, "--lang"], ["--lang=", "chips"]):
        code, stdout, stderr = run(tmp, env, *args)
        check(f"{' '.join(args[:2])}... is a usage error", code == 2 and stdout == ""
              and len(stderr.splitlines()) == 1 and "zh" in stderr and "en" in stderr, f"exit {code}: {stderr}")

    # The help, the man page and the completion offer it, before the command word as after it.
    check("the overview names --lang", "--lang LANG" in run(tmp, env, "help")[1])
    check("the man page names --lang", "\\-\\-lang" in run(tmp, env, "help", "--man")[1])
    script = os.path.join(tmp, "torvex-cli.bash")
    with open(script, "w") as f:
        f.write(run(tmp, env, "completion", "bash")[1])
    completed = subprocess.run(
        ["bash", "-c", f"source {script}; COMP_WORDS=(torvex-cli --lang ''); COMP_CWORD=2; _torvex_cli; "
                       "echo ${COMPREPLY[@]}; COMP_WORDS=(torvex-cli --lang en pro); COMP_CWORD=3; _torvex_cli; "
                       "echo ${COMPREPLY[@]}; COMP_WORDS=(torvex-cli program --lang ''); COMP_CWORD=3; _torvex_cli; "
                       "echo ${COMPREPLY[@]}"], capture_output=True, text=True)
    check("bash completes --lang and the command behind it",
          completed.stdout.splitlines() == ["zh en", "program", "zh en"], completed.stdout + completed.stderr)

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
