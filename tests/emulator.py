"""How the command-line tests start a program: directly, or through TORVEX_EMULATOR (wine64 for
a Windows build) when that is set."""
import os
import shlex

EMULATOR = shlex.split(os.environ.get("TORVEX_EMULATOR", ""))


def command(program, *args):
    return [*EMULATOR, program, *args]
