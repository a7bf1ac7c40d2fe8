#!/usr/bin/env python3
"""Every user-visible Chinese text has its English.

The core's texts are keys of the catalog in src/lang/*.inc; the window's texts are marked for
Qt's translation files translations/*.ts, and those hold a finished English text for each, with
the same placeholders in the same order. A Chinese literal that must stay Chinese in every
language says so on its line with "// not translated: <why>".

usage: translations_test.py <repository> [<lupdate>]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

REPO = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
LUPDATE = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/qt6/bin/lupdate"

CORE_DIRS = ["image", "chips", "link", "jobs", "station", "records", "sim", "cli"]
WINDOW_DIRS = ["app", "pages"]
CJK = re.compile("[\u2e80-\u9fff\uff00-\uffef]")
NOT_TRANSLATED = "// not translated:"


def decode(spelling):
    """The bytes a C string literal's body stands for, as text."""
    out = bytearray()
    i = 0
    raw = spelling.encode("utf-8")
    simple = {ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("0"): 0, ord("\\"): 92, ord('"'): 34, ord("'"): 39}
    while i < len(raw):
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        n = raw[i + 1]
        if n == ord("x"):
            m = re.match(rb"[0-9a-fA-F]{1,2}", raw[i + 2:])
            out.append(int(m.group(0), 16))
            i += 2 + len(m.group(0))
        elif ord("0") <= n <= ord("7"):
            m = re.match(rb"[0-7]{1,3}", raw[i + 1:])
            out.append(int(m.group(0), 8))
            i += 1 + len(m.group(0))
        else:
            out.append(simple.get(n, n))
            i += 2
    return out.decode("utf-8", errors="replace")


def literals(text):
    """(line, text, what comes before it on its line, whole line) for every string literal, adjacent
    literals joined, comments and character literals skipped."""
    found = []
    i, line = 0, 1
    lines = text.split("\n")
    group = None
    while i < len(text):
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c in " \t\r":
            i += 1
            continue
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            line += text.count("\n", i, end)
            i = end + 2
            continue
        if c == "'":
            m = re.compile(r"'(?:[^'\\\n]|\\.)*'").match(text, i)
            i = m.end() if m else i + 1
            group = None
            continue
        if c == '"':
            prefix = re.search(r"[A-Za-z0-9_]*$", text[max(0, i - 3):i]).group(0)
            if prefix.endswith("R"):
                m = re.compile(r'"([^(\s]*)\((.*?)\)\1"', re.S).match(text, i)
                body = m.group(2)
                line += body.count("\n")
            else:
                m = re.compile(r'"((?:[^"\\\n]|\\.)*)"').match(text, i)
                body = decode(m.group(1))
            if group is not None:
                group[1] += body
            else:
                start = lines[line - 1]
                col = len(text[:i].rsplit("\n", 1)[-1])
                group = [line, body, start[:col], start]
                found.append(group)
            i = m.end()
            continue
        group = None
        i += 1
    return found


def sources(dirs):
    for d in dirs:
        root = os.path.join(REPO, "src", d)
        for name in sorted(os.listdir(root)):
            if name.endswith((".cpp", ".h", ".inc")):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    yield os.path.relpath(path, REPO), f.read()


def catalog_keys():
    keys = set()
    lang = os.path.join(REPO, "src", "lang")
    for name in sorted(os.listdir(lang)):
        if name.endswith(".inc"):
            with open(os.path.join(lang, name), encoding="utf-8") as f:
                text = f.read()
            for entry in re.finditer(r"\{\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+),", text):
                keys.add("".join(decode(m) for m in re.findall(r'"((?:[^"\\\n]|\\.)*)"', entry.group(1))))
    return keys


def placeholders(text):
    """Qt's %1..%99 (not followed by a letter) and the printf conversions, each in order."""
    text = text.replace("%%", "")
    qt = re.compile(r"%(\d{1,2})(?![0-9A-Za-z.])")
    printf = re.findall(r"%[-+ #0-9.*]*(?:hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcsp]", qt.sub("", text))
    return qt.findall(text), printf


class CoreTexts(unittest.TestCase):
    def test_every_chinese_literal_of_the_core_is_in_the_catalog(self):
        keys = catalog_keys()
        self.assertTrue(keys)
        missing = []
        for path, text in sources(CORE_DIRS):
            for line, body, _, whole in literals(text):
                if CJK.search(body) and body not in keys and NOT_TRANSLATED not in whole:
                    missing.append(f"{path}:{line}: {body!r}")
        self.assertFalse(missing, "Chinese texts without an English entry in src/lang/*.inc:\n" + "\n".join(missing))


class WindowTexts(unittest.TestCase):
    def test_every_chinese_literal_of_the_window_is_marked_for_translation(self):
        keys = catalog_keys()
        unmarked = []
        for path, text in sources(WINDOW_DIRS):
            for line, body, before, whole in literals(text):
                if not CJK.search(body) or NOT_TRANSLATED in whole or body in keys:
                    continue
                if not re.search(r"(Text::N|Text::tr|\btr|QT_TRANSLATE_NOOP\(\"torvex\",)\s*\(?\s*$", before):
                    unmarked.append(f"{path}:{line}: {body!r}")
        self.assertFalse(unmarked, "window texts outside Text::N/Text::tr:\n" + "\n".join(unmarked))

    def ts_files(self):
        folder = os.path.join(REPO, "translations")
        return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".ts")]

    def test_every_window_text_has_a_finished_english_with_the_same_placeholders(self):
        self.assertTrue(self.ts_files())
        problems = []
        for ts in self.ts_files():
            for message in ET.parse(ts).getroot().iter("message"):
                # A line break is written as an element (<byte value="xd"/>): the text is what is around it.
                source = "".join(message.find("source").itertext())
                tr = message.find("translation")
                text = "".join(tr.itertext())
                if tr.get("type") in ("vanished", "obsolete"):
                    continue
                where = f"{os.path.basename(ts)}: {source!r}"
                if tr.get("type") == "unfinished" or not text.strip():
                    problems.append(f"{where}: not translated")
                elif CJK.search(text):
                    problems.append(f"{where}: Chinese left in {text!r}")
                elif placeholders(source) != placeholders(text):
                    problems.append(f"{where}: placeholders differ in {text!r}")
        self.assertFalse(problems, "\n".join(problems))

    def test_translation_files_hold_every_text_of_the_code(self):
        if not os.access(LUPDATE, os.X_OK):
            self.skipTest("lupdate not installed")
        with tempfile.TemporaryDirectory() as work:
            script = os.path.join(REPO, "scripts", "update-translations")
            shutil.copytree(os.path.join(REPO, "translations"), os.path.join(work, "translations"))
            # The script's own lupdate call, pointed at copies so the repository stays untouched.
            opts = re.search(r"opts=\((.*)\)", open(script, encoding="utf-8").read()).group(1).split()
            copy = os.path.join(work, "translations", "torvex_en.ts")
            before = {"".join(m.find("source").itertext()) for m in ET.parse(copy).getroot().iter("message")}
            subprocess.run([LUPDATE, *opts, "src/pages", "src/app", "-ts", copy], check=True, cwd=REPO,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            after = {"".join(m.find("source").itertext()) for m in ET.parse(copy).getroot().iter("message")}
            stale = [repr(s) for s in sorted(after - before)]
            self.assertFalse(stale, "run scripts/update-translations and translate the new texts:\n" + "\n".join(stale))


class Placeholders(unittest.TestCase):
    def test_qt_and_printf_placeholders_are_told_apart(self):
        cases = [("CHIP:%1 校准信息", (["1"], [])), ("%1 of %2: %3%", (["1", "2", "3"], [])),
                 ("0x%02x %d%% %s", ([], ["%02x", "%d", "%s"])), ("%1: %lu", (["1"], ["%lu"]))]
        for text, expected in cases:
            self.assertEqual(placeholders(text), expected, text)


class LiteralReader(unittest.TestCase):
    def test_literals_are_read_as_the_compiler_reads_them(self):
        text = ('a = "x\\n" "y"; // "注释"\n'
                "/* \"块\" */ b = '\"'; c = u8\"z\";\n"
                'd = Text::N("烧录");\n')
        got = [(line, body, before.strip()) for line, body, before, _ in literals(text)]
        self.assertEqual(got, [(1, "x\ny", "a ="), (2, "z", "/* \"块\" */ b = '\"'; c = u8"),
                               (3, "烧录", "d = Text::N(")])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
