"""How the command-line tests start a program: directly, or through TORVEX_EMULATOR (wine64 for
a Windows build) when that is set."""
import os
import shlex
import subprocess
import sys

EMULATOR = shlex.split(os.environ.get("TORVEX_EMULATOR", ""))


def command(program, *args):
    return [*EMULATOR, program, *args]


def run(program, *args, **kwargs):
    """subprocess.run of the program. Under an emulator a start that ended before the program wrote
    anything (a non-zero exit with no output at all: Wine's own failure, silenced by WINEDEBUG=-all;
    seen about once in a thousand starts) is tried once more, and said so on stderr."""
    done = subprocess.run(command(program, *args), **kwargs)
    if EMULATOR and done.returncode != 0 and not done.stdout and not done.stderr:
        print(f"note: {EMULATOR[0]} ended {os.path.basename(program)} with {done.returncode} before it wrote "
              "anything; started again", file=sys.stderr)
        done = subprocess.run(command(program, *args), **kwargs)
    return done
