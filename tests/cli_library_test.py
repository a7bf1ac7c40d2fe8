#!/usr/bin/env python3
"""torvex-cli driving programmers through the maker's library, here our stand-in for it (a
simulated programmer inside the library): chosen with --library or by the settings file, a
programming job and a firmware update through it, and libraries it cannot use.

Usage: cli_library_test.py TORVEX_CLI STANDIN STANDIN_INCOMPLETE STANDIN_CDECL SAMPLES_DIR
STANDIN is in the maker's stdcall (decorated names on 32-bit Windows), STANDIN_CDECL in cdecl:
on 32-bit Windows, calling either in the other's convention breaks the run.
TORVEX_EMULATOR, when set, is the command that runs the programs (wine for Windows builds).
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from emulator import EMULATOR, command  # noqa: E402

CLI, STANDIN, INCOMPLETE, CDECL, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:6])
results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


def run(cli, *args, timeout=120):
    p = subprocess.run(command(cli, *args), capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


k2b4 = os.path.join(SAMPLES, "family-a.hex")
with tempfile.TemporaryDirectory() as tmp:
    os.chdir(tmp)
    firmware = os.path.join(tmp, "programmer-firmware.bin")
    with open(firmware, "wb") as f:
        f.write(bytes(range(256)) * 8)

    # Through --library: a chip programmed, with the verdict and the counters; the programmer's
    # firmware replaced.
    code, out, err = run(CLI, "program", "--library", STANDIN, "--chip", "K2B4", k2b4)
    check("program through the library", code == 0 and "芯片校验成功!" in out and "总次数:1,OK:1,NG:0" in out
          and "chip 1: OK" in out, f"exit {code}: {out[-400:]} {err}")
    # The run says which library it went through, once.
    described = [line for line in err.splitlines() if "programmer library" in line]
    check("the library's path and version, once", len(described) == 1 and os.path.basename(STANDIN) in described[0]
          and "version 0x0100" in described[0], err)
    code, out, err = run(CLI, "fw-update", "--library", STANDIN, firmware, timeout=60)
    check("fw-update through the library", code == 0 and "跳转至主程序" in out, f"exit {code}: {out[-300:]} {err}")

    # The settings file beside the program names the library, relative to its own directory,
    # and the calling convention.
    home = os.path.join(tmp, "home")
    os.makedirs(os.path.join(home, "maker"))
    cli = shutil.copy(CLI, home)
    shutil.copy(STANDIN, os.path.join(home, "maker"))
    shutil.copy(CDECL, os.path.join(home, "maker"))
    settings = os.path.join(home, "TORVEX.ini")
    for library, calling, want, says in (
            (STANDIN, "", 0, "总次数:1,OK:1,NG:0"),
            (STANDIN, "LibraryCalling=stdcall", 0, "总次数:1,OK:1,NG:0"),
            (CDECL, "LibraryCalling=cdecl", 0, "总次数:1,OK:1,NG:0"),
            (STANDIN, "LibraryCalling=pascal", 2, "LibraryCalling=pascal in the settings file")):
        library_line = "Library=" + os.path.join("maker", os.path.basename(library))
        with open(settings, "w") as f:
            f.write(f"[TORVEX]\n{library_line}\n{calling}\n")
        code, out, err = run(cli, "program", "--chip", "K2B4", k2b4)
        check(f"library from the settings file, {calling or 'default calling'}", code == want and says in out + err,
              f"exit {code}: {out[-300:]} {err}")

    # Libraries that cannot serve, and options that do not go with one: one line, exit 2.
    notes = os.path.join(tmp, "notes.txt")
    with open(notes, "w") as f:
        f.write("not a library\n")
    for name, args, says in (
            ("a library lacking a function", ["--library", INCOMPLETE], "it lacks ZODAD_OTP_RECV"),
            ("a missing library", ["--library", os.path.join(tmp, "none.dll")], "cannot read the programmer's library"),
            ("a file that is no library", ["--library", notes], "is no library"),
            ("--library with --sim", ["--library", STANDIN, "--sim"], "--library excludes --sim and --device"),
            ("--library with --device", ["--library", STANDIN, "--device", "1"], "--library excludes")):
        code, out, err = run(CLI, "program", "--chip", "K2B4", k2b4, *args)
        check(name, code == 2 and says in err and "芯片" not in out, f"exit {code}: {out[-300:]} {err}")

    # A library someone else could have changed is not run, whether named by --library or by the
    # settings file (permissions are a Linux matter; Wine has none to check).
    if not EMULATOR:
        loose = [
            # name, directory mode, file mode, what the line says
            ("a library everyone may write", 0o755, 0o666, "the file "),
            ("a library in a directory everyone may write", 0o777, 0o755, "its directory "),
            ("a library in /tmp-like directory", 0o1777, 0o755, "(mode 1777)"),
        ]
        for n, (name, dir_mode, file_mode, says) in enumerate(loose):
            home = os.path.join(tmp, f"loose-{n}")
            os.makedirs(os.path.join(home, "maker"))
            library = shutil.copy(STANDIN, os.path.join(home, "maker"))
            os.chmod(library, file_mode)
            os.chmod(os.path.join(home, "maker"), dir_mode)
            cli = shutil.copy(CLI, home)
            with open(os.path.join(home, "TORVEX.ini"), "w") as f:
                f.write(f"[TORVEX]\nLibrary={os.path.join('maker', os.path.basename(STANDIN))}\n")
            for how, args in (("--library", ["--library", library]), ("Library=", [])):
                code, out, err = run(cli, "program", "--chip", "K2B4", k2b4, *args)
                check(f"{name} ({how}): exit 2, one line", code == 2 and says in err
                      and "can be changed by users other than its owner" in err and len(err.strip().splitlines()) == 1
                      and "芯片" not in out, f"exit {code}: {out[-300:]} {err}")
            os.chmod(os.path.join(home, "maker"), 0o700)

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
