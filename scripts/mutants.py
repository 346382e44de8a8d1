#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Seeds faults into a C or C++ source, one at a time, and runs the suite on
each: the faults that the suite lets pass are printed.

    scripts/mutants.py src/getkey_posix.cpp              every fault, the pty suite
    scripts/mutants.py src/getkey_posix.cpp --sample 30 --seed 1
    scripts/mutants.py src/getkey_posix.cpp --list       the faults, run nothing
    scripts/mutants.py src/getkey_posix.cpp -- ctest --test-dir build/gcc -R Key

After --, a test command of one's own stands for --test and --confirm (it
runs in the worker's tree); --setup and --build say how the tree is set
up and built (the gcc preset's by default).

The faults come from rules applied to the file's tokens (comments, strings,
character constants, preprocessor lines and attributes are left alone):

    relational    <, <=, >, >= and == != swapped for their neighbours
    logical       && and || swapped
    negate        the condition of an if, while, do or for negated
    constant      an integer constant moved by one, up and down
    ignore-result a call whose value is used: made, and 0 taken instead
    remove-call   a statement that is only a call, deleted
    delete        any other statement that is not a declaration, deleted
    swap          two adjacent statements of a block swapped
    like-name     a name put for one like it: a name of the file's own for
                  another of them, a name its headers declare (a macro or a
                  function) for another they declare; alike, they share a
                  beginning, an end or both of three characters or more, and
                  differ in a part of at most four characters, three in a
                  name in capitals (SIGTTIN and SIGTTOU, getsid and getpgrp,
                  O_RDONLY and O_WRONLY)

The real file is never edited: each worker copies the source tree into a
scratch folder of its own, builds there (the command sees it as
$MUTANT_TREE, and as the working folder), and writes each fault into its
copy. The copies are removed at the end, or when interrupted.

A fault is caught when the build fails on it ("did not build"), or when
the tests fail on it (or hang: run five times as long as without a fault,
30 s at least) three runs in a row: the first run, then twice the
confirming command, which reruns the tests that failed (read from
ctest's list of them, and handed to it as $MUTANT_FAILED). The default
tests stop at the first failure, which may be one that fails only
sometimes while a test that always fails never ran: where the rerun does
not fail, every test is run once more (--retest), and what fails there
is confirmed the same way. A fault that the tests fail only sometimes is
reported as not caught. Faults on the kept
list (scripts/mutants.keep) change nothing and are skipped.
"""

import argparse
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
KEEP = ROOT / "scripts" / "mutants.keep"

NOT_THE_PTY_SUITE = r"^(build|portable|release|windows)\."
DEFAULT_SETUP = "cmake --preset gcc"
DEFAULT_BUILD = "cmake --build --preset gcc"
DEFAULT_TEST = (
    f"ctest --test-dir build/gcc -j4 --stop-on-failure -E '{NOT_THE_PTY_SUITE}'"
)
DEFAULT_CONFIRM = 'ctest --test-dir build/gcc -j4 --no-tests=error -R "$MUTANT_FAILED"'
DEFAULT_RETEST = f"ctest --test-dir build/gcc -j4 -E '{NOT_THE_PTY_SUITE}'"
DEFAULT_FAILED = "build/gcc/Testing/Temporary/LastTestsFailed.log"

# ---------------------------------------------------------------- tokens

PUNCTUATORS = sorted(
    """<<= >>= ... -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= ::
    { } [ ] ( ) ; : , . ? ~ ! + - * / % & | ^ = < > #""".split(),
    key=len,
    reverse=True,
)
TOKEN = re.compile(
    r"""(?P<space>\s+)
      | (?P<comment>//[^\n]*|/\*.*?\*/)
      | (?P<string>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"
                  |(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"
                  |(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
      | (?P<number>(?:0[xX][0-9a-fA-F']+|\d[\d']*)(?:\.\d*)?(?:[eEpP][-+]?\d+)?[\w]*)
      | (?P<ident>[A-Za-z_]\w*)
      | (?P<punct>"""
    + "|".join(re.escape(p) for p in PUNCTUATORS)
    + ")",
    re.S | re.X,
)

KEYWORDS = set(
    """alignas alignof asm auto bool break case catch char char16_t char32_t
    class const constexpr const_cast continue decltype default delete do
    double dynamic_cast else enum explicit extern false float for friend goto
    if inline int long mutable namespace new noexcept nullptr operator private
    protected public register reinterpret_cast return short signed sizeof
    static static_assert static_cast struct switch template this throw true
    try typedef typeid typename union unsigned using virtual void volatile
    wchar_t while""".split()
)
DECLARES = set(
    """auto bool char const constexpr double enum float int long short signed
    static struct unsigned using""".split()
)


@dataclass
class Tok:
    kind: str
    text: str
    start: int
    end: int


def tokens(text):
    """The tokens that faults may be made of, with their offsets."""
    out = []
    pos = 0
    line_start = True
    attribute = 0
    while pos < len(text):
        if line_start:
            m = re.match(r"[ \t]*#", text[pos:])
            if m:  # a preprocessor line, with its continuations
                end = pos
                while True:
                    nl = text.find("\n", end)
                    if nl < 0:
                        end = len(text)
                        break
                    if text[nl - 1] != "\\":
                        end = nl
                        break
                    end = nl + 1
                pos = end
                continue
        m = TOKEN.match(text, pos)
        if not m:
            raise SystemExit(f"mutants: cannot read the source at offset {pos}")
        kind = m.lastgroup if m.lastgroup != "delim" else "string"
        if kind == "space" or kind == "comment":
            line_start = "\n" in m.group(0) or (line_start and kind == "space")
            pos = m.end()
            continue
        line_start = False
        tok = Tok(kind, m.group(0), m.start(), m.end())
        pos = m.end()
        if tok.text == "[" and text.startswith("[", pos):
            attribute += 1
        if attribute:
            if tok.text == "]" and out and out[-1].text == "]":
                attribute -= 1
            out.append(Tok("attr", tok.text, tok.start, tok.end))
            continue
        out.append(tok)
    # attributes stay out of every rule
    return [t for t in out if t.kind != "attr"]


def match(toks, i):
    """The index of the bracket closing the one at i."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opening = toks[i].text
    depth = 0
    for j in range(i, len(toks)):
        if toks[j].text == opening:
            depth += 1
        elif toks[j].text == pairs[opening]:
            depth -= 1
            if depth == 0:
                return j
    raise SystemExit("mutants: unbalanced brackets")


# ------------------------------------------------------------ statements


@dataclass
class Stmt:
    first: int  # token indices, inclusive
    last: int
    kind: str  # simple, compound
    decl: bool = False
    call: bool = False


@dataclass
class Code:
    blocks: list = field(default_factory=list)  # each a list of Stmt
    conditions: list = field(default_factory=list)  # (first, last) tokens
    inside: set = field(default_factory=set)  # token indices in bodies


def is_declaration(toks, first, last):
    t = toks[first]
    if t.text in DECLARES:
        return True
    if t.kind != "ident" or t.text in KEYWORDS:
        return False
    j = first + 1
    while j + 1 <= last and toks[j].text == "::" and toks[j + 1].kind == "ident":
        j += 2
    if toks[j].text == "<":  # a template type
        depth = 0
        for k in range(j, last + 1):
            depth += {"<": 1, ">": -1}.get(toks[k].text, 0)
            if depth == 0:
                j = k + 1
                break
    while toks[j].text in ("&", "*", "&&", "const"):
        j += 1
    return toks[j].kind == "ident" and toks[j].text not in KEYWORDS


def is_call_statement(toks, first, last):
    i = first
    if [t.text for t in toks[i : i + 3]] == ["(", "void", ")"]:
        i += 3
    while toks[i].kind == "ident" and toks[i + 1].text == "::":
        i += 2
    return (
        toks[i].kind == "ident"
        and toks[i].text not in KEYWORDS
        and toks[i + 1].text == "("
        and match(toks, i + 1) == last - 1
    )


def parse(toks):
    code = Code()

    def simple(i):
        j = i
        while toks[j].text != ";":
            if toks[j].text in "([{":
                j = match(toks, j)
            j += 1
        return Stmt(i, j, "simple", is_declaration(toks, i, j),
                    is_call_statement(toks, i, j))

    def statement(i):
        t = toks[i].text
        if t == "{":
            end = block(i)
            return Stmt(i, end, "compound")
        if t in ("if", "while", "switch") and toks[i + 1].text == "(":
            close = match(toks, i + 1)
            if t != "switch":
                code.conditions.append((i + 2, close - 1))
            body = statement(close + 1)
            end = body.last
            if t == "if" and end + 1 < len(toks) and toks[end + 1].text == "else":
                end = statement(end + 2).last
            return Stmt(i, end, "compound")
        if t == "for":
            close = match(toks, i + 1)
            semis = [j for j in range(i + 2, close)
                     if toks[j].text == ";" and depth_at(i + 1, j) == 1]
            if len(semis) == 2 and semis[1] > semis[0] + 1:
                code.conditions.append((semis[0] + 1, semis[1] - 1))
            return Stmt(i, statement(close + 1).last, "compound")
        if t == "do":
            body = statement(i + 1)
            w = body.last + 1  # while
            close = match(toks, w + 1)
            code.conditions.append((w + 2, close - 1))
            return Stmt(i, close + 1, "compound")
        return simple(i)

    def depth_at(open_i, j):
        depth = 0
        for k in range(open_i, j):
            depth += {"(": 1, ")": -1}.get(toks[k].text, 0)
        return depth

    def block(i):
        stmts = []
        j = i + 1
        while toks[j].text != "}":
            if toks[j].text == "case" or (
                toks[j].text == "default" and toks[j + 1].text == ":"
            ):
                while toks[j].text != ":":
                    j += 1
                j += 1
                continue
            s = statement(j)
            stmts.append(s)
            j = s.last + 1
        code.blocks.append(stmts)
        code.inside.update(range(i + 1, j))
        return j

    i = 0
    while i < len(toks):
        t = toks[i]
        prev = toks[i - 1].text if i else ""
        before = toks[i - 2].text if i > 1 else ""
        if t.text == "{" and (
            prev == ")" or (prev in ("const", "noexcept", "override") and before == ")")
        ):
            i = block(i) + 1
            continue
        i += 1
    return code


# ----------------------------------------------------------------- rules


@dataclass
class Fault:
    rule: str
    start: int  # offsets of the text replaced
    end: int
    new: str
    line: int = 0
    before: str = ""
    after: str = ""
    place: str = ""  # the last line with code before the fault's first line

    def key(self):
        return (self.rule, self.before, self.after)

    def describe(self):
        return f"{self.rule}: {self.before} => {self.after or '(nothing)'}"


RELATIONAL = {
    "<": ["<=", ">"],
    "<=": ["<", ">="],
    ">": [">=", "<"],
    ">=": [">", "<="],
    "==": ["!="],
    "!=": ["=="],
}


def template_brackets(toks):
    """Indices of < and > that bracket template arguments."""
    out = set()
    for i, t in enumerate(toks):
        if t.text != "<" or i == 0 or toks[i - 1].kind != "ident":
            continue
        depth = 0
        for j in range(i, len(toks)):
            s = toks[j].text
            if s in (";", "{", "}", "&&", "||", ")", "(") and depth == 1:
                break
            if s == "<":
                depth += 1
            elif s == ">":
                depth -= 1
                if depth == 0:
                    out.update((i, j))
                    break
    return out


def alike(a, b):
    """Whether two names are alike: they share a beginning, an end or both,
    of three characters or more, and what is left of each is not empty in
    both and at most four characters long, three in capitals (SIGTTIN and
    SIGTTOU, getsid and getpgrp); both in capitals, or neither; of as many
    words joined by underscores."""
    if a == b or a.isupper() != b.isupper() or a.count("_") != b.count("_"):
        return False
    p = len(os.path.commonprefix([a, b]))
    s = len(os.path.commonprefix([a[p:][::-1], b[p:][::-1]]))
    rest = max(len(a), len(b)) - p - s
    return p + s >= 3 and 1 <= rest <= (3 if a.isupper() else 4)


def header_names(text, path):
    """The names that the file's headers declare, as the preprocessor sees
    them: their macros, and the functions they declare."""
    includes = "".join(
        line + "\n" for line in text.splitlines() if re.match(r"\s*#\s*include\s*<", line)
    )
    names = set()
    compiler = os.environ.get("CXX", "c++")
    lang = "c" if path.suffix == ".c" else "c++"
    for flags, name in ((["-dM"], r"#define ([A-Za-z]\w*)"),
                        (["-P"], r"\b([A-Za-z]\w*) *\(")):
        try:
            out = subprocess.run(
                [compiler, "-x", lang, "-E", *flags, "-"], input=includes,
                capture_output=True, text=True, check=True,
            ).stdout
        except (OSError, subprocess.CalledProcessError):
            return set()
        names.update(re.findall(name, out))
    return {n for n in names if not n.startswith("_") and n not in KEYWORDS}


def make_faults(text, path):
    toks = tokens(text)
    code = parse(toks)
    body = code.inside
    faults = []

    def add(rule, start, end, new):
        faults.append(Fault(rule, start, end, new))

    templates = template_brackets(toks)
    for i in sorted(body):
        t = toks[i]
        if t.kind == "punct" and t.text in RELATIONAL and i not in templates:
            for new in RELATIONAL[t.text]:
                add("relational", t.start, t.end, new)
        if t.text in ("&&", "||"):
            add("logical", t.start, t.end, "||" if t.text == "&&" else "&&")
        if t.kind == "number" and re.fullmatch(r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*", t.text):
            digits = re.match(r"0[xX][0-9a-fA-F]+|\d+", t.text).group(0)
            suffix = t.text[len(digits):]
            value = int(digits, 0)
            for moved in (value + 1, value - 1):
                if moved < 0 and suffix:
                    continue
                shown = (f"0x{moved:x}" if digits.lower().startswith("0x") and moved >= 0
                         else str(moved))
                add("constant", t.start, t.end, shown + suffix if moved >= 0 else f"({shown})")

    for first, last in code.conditions:
        a, b = toks[first].start, toks[last].end
        add("negate", a, b, "!(" + text[a:b] + ")")

    statement_calls = set()
    for stmts in code.blocks:
        for s in stmts:
            if s.kind == "simple" and s.call:
                i = s.first + 3 if toks[s.first].text == "(" else s.first
                while toks[i + 1].text == "::":
                    i += 2
                statement_calls.add(i)
    for i in sorted(body):
        t = toks[i]
        if (t.kind == "ident" and t.text not in KEYWORDS and i + 1 < len(toks)
                and toks[i + 1].text == "(" and i not in statement_calls
                and toks[i - 1].text not in (".", "->")
                and not (toks[i - 1].kind == "ident" and toks[i - 1].text not in KEYWORDS)):
            first = i
            while first >= 2 and toks[first - 1].text == "::" and toks[first - 2].kind == "ident":
                first -= 2
            close = match(toks, i + 1)
            a, b = toks[first].start, toks[close].end
            add("ignore-result", a, b, "((void)" + text[a:b] + ", 0)")

    def span(s):
        return toks[s.first].start, toks[s.last].end

    for stmts in code.blocks:
        for s in stmts:
            a, b = span(s)
            if s.kind == "simple" and s.call:
                add("remove-call", a, b, "")
            elif s.kind == "simple" and not s.decl:
                add("delete", a, b, ";" if text[a:b] != ";" else "")
        for s1, s2 in zip(stmts, stmts[1:]):
            a1, b1 = span(s1)
            a2, b2 = span(s2)
            add("swap", a1, b2, text[a2:b2] + text[b1:a2] + text[a1:b1])

    # A name of the file's own is put only for another of its own; one
    # that a header declares, for any alike that the headers declare.
    own = {t.text for t in toks if t.kind == "ident" and t.text not in KEYWORDS}
    declared = header_names(text, path)
    own_only = sorted(own)
    every = sorted(own | declared)
    for i in sorted(body):
        t = toks[i]
        if t.kind != "ident" or t.text in KEYWORDS:
            continue
        for other in every if t.text in declared else own_only:
            if alike(t.text, other):
                add("like-name", t.start, t.end, other)

    # What each fault looks like: the lines it touches, before and after.
    seen = set()
    unique = []
    for f in faults:
        line_a = text.rfind("\n", 0, f.start) + 1
        line_b = text.find("\n", f.end)
        line_b = len(text) if line_b < 0 else line_b
        old = text[line_a:line_b]
        new = text[line_a:f.start] + f.new + text[f.end:line_b]
        f.line = text.count("\n", 0, f.start) + 1
        f.before = " ".join(old.split())
        f.after = " ".join(new.split())
        earlier = [ln for ln in text[:line_a].splitlines() if ln.strip()]
        f.place = " ".join(earlier[-1].split()) if earlier else ""
        mutated = text[: f.start] + f.new + text[f.end :]
        if mutated == text or mutated in seen:
            continue
        seen.add(mutated)
        unique.append(f)
    return unique


# ------------------------------------------------------------- kept list


def read_keep(path, source):
    """The faults kept as changing nothing, for this source: (rule, before,
    after, place) with its reason. The place, from a "where:" line, is the
    line before the fault's, for a fault whose text is also made elsewhere,
    where it changes something; without one, an entry keeps the fault
    wherever it is made."""
    kept = {}
    if not path.exists():
        return kept
    section = None
    entry = None
    for n, line in enumerate(path.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line.strip()[1:-1]
            entry = None
            continue
        if line[0].isspace():
            if entry is None and section == source:
                raise SystemExit(f"{path}:{n}: a reason with no fault")
            if entry is None:
                continue
            text = line.strip()
            if text.startswith("where: "):
                if kept.pop(entry) or entry[3]:
                    raise SystemExit(f"{path}:{n}: 'where:' comes first, once")
                entry = entry[:3] + (" ".join(text[len("where: "):].split()),)
                kept[entry] = ""
            else:
                kept[entry] = text
            continue
        m = re.match(r"([\w-]+): (.*) => (.*)$", line)
        if not m:
            raise SystemExit(f"{path}:{n}: not 'rule: before => after'")
        after = "" if m.group(3) == "(nothing)" else m.group(3)
        entry = (m.group(1), m.group(2), after, "") if section == source else None
        if entry is not None:
            kept[entry] = ""
    for key, reason in kept.items():
        if not reason:
            raise SystemExit(f"{path}: no reason for {key[0]}: {key[1]}")
    return kept


def kept_by(kept, f):
    """The entry of the kept list that keeps this fault, or None."""
    for entry in (f.key() + (f.place,), f.key() + ("",)):
        if entry in kept:
            return entry
    return None


# ---------------------------------------------------------------- runner

RUNNING = set()
LOCK = threading.Lock()


def failed_tests(tree, log):
    """A regular expression of the whole names of the tests that failed in
    the last run, as the failed list names them ("N:name" lines)."""
    path = tree / log
    names = path.read_text().split() if path.exists() else []
    names = [n.split(":", 1)[-1] for n in names]
    return "^(" + "|".join(re.escape(n) for n in names) + ")$" if names else "^$"


def kill_left(tree):
    """Kills whatever a run left behind in the tree. A faulty program that
    waits or spins in a session of its own outlives the test that started
    it, and would load the machine for every fault after it."""
    root = str(tree)
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        for link in ("exe", "cwd"):
            try:
                target = os.readlink(entry / link)
            except OSError:
                continue
            if target == root or target.startswith(root + "/"):
                try:
                    os.kill(int(entry.name), signal.SIGKILL)
                except OSError:
                    pass
                break


def run(command, tree, timeout, failed=""):
    """Runs a shell command in the tree; its exit status, or None when it
    ran out of time (which counts as failing)."""
    env = dict(os.environ, MUTANT_TREE=str(tree), MUTANT_FAILED=failed)
    proc = subprocess.Popen(
        command, shell=True, cwd=tree, env=env, start_new_session=True,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    with LOCK:
        RUNNING.add(proc)
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        return None
    finally:
        with LOCK:
            RUNNING.discard(proc)
        kill_left(tree)


def copy_tree(scratch, n):
    tree = Path(scratch) / f"worker{n}"
    shutil.copytree(
        ROOT, tree, symlinks=True,
        ignore=lambda d, names: [x for x in names if x == ".git"
                                 or (Path(d) == ROOT and x == "build")],
    )
    return tree


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=__doc__.split("\n\n", 1)[1],
    )
    parser.add_argument("source", help="the file, relative to the repository")
    parser.add_argument("command", nargs="*",
                        help="after --: the test command, instead of --test")
    parser.add_argument("-j", "--jobs", type=int, default=2,
                        help="workers, each with a tree of its own (2)")
    parser.add_argument("--sample", type=int, help="try only N faults, drawn at random")
    parser.add_argument("--seed", type=int, default=0, help="for --sample (0)")
    parser.add_argument("--rule", action="append", help="only faults of this rule")
    parser.add_argument("--match", action="append",
                        help="only faults whose description holds this text")
    parser.add_argument("--lines", action="append",
                        help="only faults on these lines, FIRST-LAST")
    parser.add_argument("--list", action="store_true", help="print the faults, run nothing")
    parser.add_argument("--keep", type=Path, default=KEEP, help="the kept list")
    parser.add_argument("--setup", default=DEFAULT_SETUP, help="once in each tree")
    parser.add_argument("--build", default=DEFAULT_BUILD, help="builds the tree")
    parser.add_argument("--test", default=DEFAULT_TEST, help="the tests")
    parser.add_argument("--confirm", default=DEFAULT_CONFIRM,
                        help="reruns the tests that failed, named in the"
                        " regular expression $MUTANT_FAILED")
    parser.add_argument("--retest", default=None,
                        help="every test, where the confirming runs do not"
                        " fail (with the default --test: the pty suite"
                        " without stopping at the first failure)")
    parser.add_argument("--failed-log", default=DEFAULT_FAILED,
                        help="where the test command lists what failed")
    parser.add_argument("--timeout", type=float, default=900,
                        help="seconds for the setup or a build (900); the tests"
                        " get five times what they take without a fault, and"
                        " 30 s at least")
    args = parser.parse_args()
    if args.retest is None and args.test == DEFAULT_TEST and not args.command:
        args.retest = DEFAULT_RETEST
    if args.command:
        args.test = " ".join(shlex.quote(w) for w in args.command)
        if args.confirm == DEFAULT_CONFIRM:
            args.confirm = args.test

    source = Path(args.source)
    rel = (source.resolve().relative_to(ROOT)).as_posix()
    text = (ROOT / rel).read_text()
    faults = make_faults(text, ROOT / rel)
    if args.rule:
        faults = [f for f in faults if f.rule in args.rule]
    if args.match:
        faults = [f for f in faults if any(m in f.describe() for m in args.match)]
    if args.lines:
        spans = [tuple(int(n) for n in span.split("-", 1)) for span in args.lines]
        faults = [f for f in faults if any(a <= f.line <= b for a, b in spans)]
    kept = read_keep(args.keep, rel)

    used = {kept_by(kept, f) for f in faults} - {None}
    for key in kept:
        if key not in used and not (args.rule or args.match or args.lines):
            where = f" (where: {key[3]})" if key[3] else ""
            print(f"mutants: kept, but no longer made: {key[0]}: {key[1]} => {key[2]}{where}")
    skipped = [f for f in faults if kept_by(kept, f)]
    # An entry without a place keeps every fault of its text: say so where
    # it keeps more than one, whose reasons must hold for each.
    lines = {}
    for f in skipped:
        lines.setdefault(kept_by(kept, f), []).append(f.line)
    for key, at in lines.items():
        if len(at) > 1:
            print(f"mutants: kept on lines {', '.join(map(str, at))}: "
                  f"{key[0]}: {key[1]} => {key[2]}")
    faults = [f for f in faults if not kept_by(kept, f)]
    total = len(faults)
    if args.sample is not None and args.sample < total:
        faults = sorted(random.Random(args.seed).sample(faults, args.sample),
                        key=lambda f: f.start)

    if args.list:
        for f in faults:
            print(f"{rel}:{f.line}: {f.describe()}")
        for f in skipped:
            print(f"{rel}:{f.line}: kept: {f.describe()}")
        print(f"{len(faults)} faults of {total} ({len(skipped)} kept aside)")
        return 0

    print(f"mutants: {len(faults)} faults of {total} in {rel} "
          f"({len(skipped)} kept aside), {args.jobs} workers", flush=True)
    began = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="mutants-")
    results = []
    queue = list(enumerate(faults))
    failure = []

    def worker(n):
        try:
            tree = copy_tree(scratch, n)
            if run(args.setup, tree, args.timeout) != 0 or \
               run(args.build, tree, args.timeout) != 0:
                if not failure:
                    failure.append("the build fails with no fault")
                return
            baseline = time.monotonic()
            if run(args.test, tree, args.timeout) != 0:
                if not failure:
                    failure.append("the tests fail with no fault")
                return
            # A fault that keeps the tests running five times as long as
            # they take without one (at least 30 s) is taken for one that
            # hangs them: it fails the run.
            limit = max(30.0, 5 * (time.monotonic() - baseline))
            target = tree / rel
            while not failure:
                with LOCK:
                    if not queue:
                        return
                    index, f = queue.pop(0)
                started = time.monotonic()
                by = ""
                target.write_text(text[: f.start] + f.new + text[f.end :])

                def held(status, command):
                    """Whether a failing run fails twice more: the same
                    command after a hang, else the tests that failed."""
                    return all((run(command, tree, limit) if status is None else
                                run(args.confirm, tree, limit,
                                    failed_tests(tree, args.failed_log))) != 0
                               for _ in range(2))

                try:
                    if run(args.build, tree, args.timeout) != 0:
                        verdict = "did not build"
                    elif (first := run(args.test, tree, limit)) == 0:
                        verdict = "survived"
                    elif held(first, args.test) or (
                            args.retest and
                            (first := run(args.retest, tree, limit)) != 0 and
                            held(first, args.retest)):
                        log = tree / args.failed_log
                        names = log.read_text().split() if log.exists() else []
                        verdict = "caught"
                        by = " by " + (", ".join(n.split(":", 1)[-1] for n in names)
                                       if first is not None else "a hang")
                    else:
                        verdict = "caught in only some runs"
                finally:
                    target.write_text(text)
                took = time.monotonic() - started
                with LOCK:
                    results.append((index, f, verdict))
                    print(f"[{len(results)}/{len(faults)}] {verdict:24} "
                          f"{rel}:{f.line}: {f.describe()} ({took:.1f} s){by}", flush=True)
        except Exception as error:  # noqa: BLE001 - reported, then the run stops
            failure.append(f"worker {n}: {error}")

    def stop(signum, _frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    threads = [threading.Thread(target=worker, args=(n,), daemon=True)
               for n in range(max(1, args.jobs))]
    try:
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():
                t.join(0.2)
    except KeyboardInterrupt:
        failure.append("interrupted")
        with LOCK:
            queue.clear()
            for proc in RUNNING:
                os.killpg(proc.pid, signal.SIGKILL)
        for t in threads:
            t.join()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    took = time.monotonic() - began
    results.sort(key=lambda r: r[0])
    count = {}
    for _, _, verdict in results:
        count[verdict] = count.get(verdict, 0) + 1
    passed = [(f, v) for _, f, v in results if v in ("survived", "caught in only some runs")]
    if passed:
        print("\nnot caught:")
        for f, verdict in passed:
            print(f"  {rel}:{f.line}: {f.describe()}" +
                  ("  (in only some runs)" if verdict != "survived" else ""))
    print(f"\nmutants: tried {len(results)} of {len(faults)}: "
          f"{count.get('caught', 0)} caught, {count.get('did not build', 0)} did not build, "
          f"{count.get('survived', 0)} survived, "
          f"{count.get('caught in only some runs', 0)} caught in only some runs; "
          f"{took:.0f} s, {took / max(1, len(results)):.1f} s a fault with {args.jobs} workers")
    for message in failure:
        print(f"mutants: {message}")
    return 1 if passed or failure else 0


if __name__ == "__main__":
    sys.exit(main())
