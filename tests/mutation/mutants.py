# SPDX-License-Identifier: MIT
"""One-place faults made from a C or C++ source's own tokens.

The source is first masked: comments, string and character literals and
preprocessor lines become filler of the same length, so no pattern can match
inside them and every offset in the mask is an offset in the source. Each
operator finds its places in the mask and replaces a span of the source.
"""

import hashlib
import re
from dataclasses import dataclass

FILLER = "\x01"


@dataclass
class Mutant:
    file: str  # path relative to the source root
    line: int  # 1-based line of the span's start
    start: int  # offsets of the replaced span in the source
    end: int
    replacement: str
    op: str
    original_line: str  # the whole line before and after, stripped
    mutated_line: str
    id: str = ""

    @property
    def change(self):
        return f"{self.original_line}  =>  {self.mutated_line}"


def mask_source(text):
    """The source with comments, literals and preprocessor lines filled."""
    out = list(text)
    i, n = 0, len(text)
    at_line_start = True

    def fill(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = FILLER

    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if at_line_start and c in " \t":
            i += 1
            continue
        if at_line_start and c == "#":
            j = i
            while j < n:
                nl = text.find("\n", j)
                if nl < 0:
                    nl = n
                if nl > 0 and text[nl - 1] == "\\":
                    j = nl + 1
                    continue
                break
            fill(i, nl)
            i = nl
            continue
        at_line_start = False
        if text.startswith("//", i):
            nl = text.find("\n", i)
            nl = n if nl < 0 else nl
            fill(i, nl)
            i = nl
        elif text.startswith("/*", i):
            e = text.find("*/", i + 2)
            e = n if e < 0 else e + 2
            fill(i, e)
            i = e
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not _ident(text[i - 1])):
            paren = text.find("(", i + 2)
            delim = text[i + 2 : paren]
            e = text.find(")" + delim + '"', paren)
            e = n if e < 0 else e + len(delim) + 2
            fill(i, e)
            i = e
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # a digit separator, as in 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            fill(i, min(j + 1, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def _ident(ch):
    return ch.isalnum() or ch == "_"


def matching(mask, open_at):
    """Offset just past the bracket that closes the one at open_at."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for k in range(open_at, len(mask)):
        ch = mask[k]
        if ch in pairs:
            stack.append(pairs[ch])
        elif ch in ")]}":
            if not stack or stack.pop() != ch:
                return -1
            if not stack:
                return k + 1
    return -1


# Comparisons stand between spaces in this code's layout; template brackets,
# shifts and arrows never do.
COMPARISONS = {" < ": " <= ", " <= ": " < ", " > ": " >= ", " >= ": " > ", " == ": " != ",
               " != ": " == "}
LOGIC = {" && ": " || ", " || ": " && "}
RESULT_CODES = ["kNoEntry", "kInterrupted", "kIoError", "kNoMemory", "kUntrusted",
                "kBadVariant", "kBusy", "kNoScript", "kInvalid"]
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "alignof", "decltype",
            "static_cast", "reinterpret_cast", "const_cast", "noexcept", "static_assert",
            "defined", "catch", "alignas", "requires", "co_return", "new", "delete",
            "std::size", "std::data", "std::begin", "std::end", "offsetof"}
POINTER_CALLS = {"fopen", "fdopen", "strchr", "strrchr", "memchr", "strstr", "getenv",
                 "opendir", "readdir", "malloc", "calloc", "realloc", "slab_dcalloc",
                 "strdup", "popen", "dlopen", "dlsym"}


def _regex_sites(mask, table):
    pattern = re.compile("|".join(re.escape(k) for k in sorted(table, key=len, reverse=True)))
    for m in pattern.finditer(mask):
        yield m.start(), m.end(), table[m.group()]


def op_comparison(mask):
    for s, e, r in _regex_sites(mask, COMPARISONS):
        yield "comparison", s, e, r


def op_logic(mask):
    for s, e, r in _regex_sites(mask, LOGIC):
        yield "logic", s, e, r


def op_not(mask):
    for m in re.finditer(r"(?<![\w)\]!=<>])!(?!=)", mask):
        yield "not", m.start(), m.end(), ""


def op_by_one(mask):
    for m in re.finditer(r" ([+-]) 1(?![\w.'])", mask):
        other = "-" if m.group(1) == "+" else "+"
        yield "by_one", m.start(), m.end(), f" {other} 1"


def op_return(mask):
    for m in re.finditer(r"\breturn (-?\w+);", mask):
        value = m.group(1)
        s, e = m.start(1), m.end(1)
        if value in ("true", "false"):
            yield "return", s, e, "false" if value == "true" else "true"
        elif re.fullmatch(r"-?(0x)?[0-9a-fA-F]+[uUlL]*", value):
            yield "return", s, e, "1" if re.fullmatch(r"0[uUlL]*", value) else "0"
        elif value in RESULT_CODES:
            other = RESULT_CODES[(RESULT_CODES.index(value) + 1) % len(RESULT_CODES)]
            yield "return", s, e, other


def op_condition(mask):
    for m in re.finditer(r"\b(if|while) \(", mask):
        open_at = m.end() - 1
        close = matching(mask, open_at)
        if close < 0:
            continue
        inner = mask[open_at + 1 : close - 1]
        if inner.strip() in ("true", "false", "1", "0") or ";" in inner:
            continue
        values = ["true", "false"] if m.group(1) == "if" else ["false"]
        for v in values:
            yield "condition", open_at + 1, close - 1, v


def _failure_value(mask, name, s):
    stmt_start = max(mask.rfind(";", 0, s), mask.rfind("{", 0, s), mask.rfind("}", 0, s)) + 1
    before = mask[stmt_start:s]
    if name.split("::")[-1] in POINTER_CALLS or re.search(r"\*\s*\w+\s*=\s*$", before):
        return "nullptr"
    if re.search(r"\bbool\s+\w+\s*=\s*$", before) or re.search(r"(!|&&|\|\||\bif \()\s*$", before):
        return "false"
    return "-1"


def op_call_failure(mask):
    """A call whose result is used: assigned, returned, tested or compared."""
    for m in re.finditer(r"(?<![\w.>:])((?:\w+::)*[A-Za-z_]\w*) ?\(", mask):
        name = m.group(1)
        if name in KEYWORDS or name.split("::")[-1] in KEYWORDS:
            continue
        close = matching(mask, m.end() - 1)
        if close < 0:
            continue
        s = m.start()
        before = mask[max(0, s - 12) : s]
        after = mask[close : close + 4]
        used = re.search(r"(?<![=!<>])= $|\breturn $|\b(if|while) \($|! ?$|&& $|\|\| $", before)
        compared = re.match(r" (==|!=|<|>|<=|>=) ", after)
        if not (used or compared):
            continue
        value = "-1" if compared else _failure_value(mask, name, s)
        yield "call_failure", s, close, value


DECLARATION_HEAD = re.compile(
    r"(const |constexpr |static |auto |unsigned |signed |struct |enum |char |int |long |short |"
    r"bool |void |float |double |std::|[A-Z]\w* [a-z_])")


def op_delete(mask):
    """Statements of their own: a call or an assignment, not a declaration."""
    for m in re.finditer(r"(?m)^[ \t]+((?:\(void\))?[*]?[A-Za-z_][\w.\->\[\]:]*\s*(\(|[+\-*/|&^]?=|\+\+|--))",
                         mask):
        s = m.start(1)
        head = mask[s : s + 40]
        if DECLARATION_HEAD.match(head) or re.match(r"(return|if|while|for|switch|case|else|do|"
                                                   r"break|continue|goto|default)\b", head):
            continue
        # the statement runs to its ';' at depth 0
        depth, k = 0, s
        while k < len(mask):
            ch = mask[k]
            if ch in "([{":
                depth += 1
            elif ch in ")]}":
                depth -= 1
                if depth < 0:
                    break
            elif ch == ";" and depth == 0:
                break
            k += 1
        if k >= len(mask) or mask[k] != ";":
            continue
        if re.search(r"=\s*(delete|default)\s*$", mask[s:k]):
            continue  # a declaration of a special member, not a statement
        prev = mask[:s].rstrip()
        # only a statement that starts after one ended (not a for's step or a
        # wrapped expression's second line)
        if prev and prev[-1] not in ";{}:)" and not prev.endswith("else"):
            continue
        if prev.endswith(")"):
            # a body without braces: deleting it would change the meaning of
            # what follows; make it an empty statement instead
            yield "delete", s, k + 1, ";"
        else:
            yield "delete", s, k + 1, ""


OPERATORS = [op_comparison, op_logic, op_not, op_by_one, op_return, op_condition,
             op_call_failure, op_delete]


def _line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def _line_span(text, s, e):
    ls = text.rfind("\n", 0, s) + 1
    le = text.find("\n", e)
    return ls, len(text) if le < 0 else le


def one_line(s):
    return " ".join(s.split())


def _fill_static_asserts(mask):
    """Compile-time checks: a fault there only stops the build."""
    out = list(mask)
    for m in re.finditer(r"\bstatic_assert ?\(", mask):
        close = matching(mask, m.end() - 1)
        for k in range(m.start(), close if close > 0 else m.end()):
            if out[k] != "\n":
                out[k] = FILLER
    return "".join(out)


# C has no bool keywords without a header, nor nullptr before C23.
C_WORDS = {"true": "1", "false": "0", "nullptr": "0"}


def mutants_of(relpath, text):
    mask = _fill_static_asserts(mask_source(text))
    is_c = relpath.endswith(".c")
    found = []
    seen = set()
    for op in OPERATORS:
        for name, s, e, replacement in op(mask):
            if is_c:
                replacement = C_WORDS.get(replacement, replacement)
            if FILLER in mask[s:e] or text[s:e] == replacement:
                continue
            key = (s, e, replacement)
            if key in seen:
                continue
            seen.add(key)
            ls, le = _line_span(text, s, e)
            before = text[ls:le]
            after = text[ls:s] + replacement + text[e:le]
            m = Mutant(relpath, _line_of(text, s), s, e, replacement, name, one_line(before),
                       one_line(after))
            found.append(m)
    found.sort(key=lambda m: (m.start, m.op, m.replacement))
    # An id that a re-run on the same sources gives again.
    for m in found:
        h = hashlib.sha1(f"{m.file}\0{m.start}\0{m.end}\0{m.replacement}".encode())
        m.id = h.hexdigest()[:12]
    return found


def apply(text, m):
    return text[: m.start] + m.replacement + text[m.end :]
