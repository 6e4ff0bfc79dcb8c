#!/usr/bin/env bash
# Reports every include of one of our own headers ("platform/...", "cmd/...",
# and the other folders of src/) by a file under src/ that uses nothing the
# header declares. A header declares the names it introduces at namespace or
# class scope: types, aliases, functions, members, variables and constants,
# enumerators and macros; the names it only uses (in signatures, bodies and
# initialisers) and the headers it includes in turn do not count, so a name
# that arrives through another header asks for that header's own include. A
# use is any occurrence of one of those names outside comments and string
# literals; a name that is declared somewhere else too can hide an unused
# include, never report a used one. foo.cpp may always include its foo.h; a
# header that declares nothing and only gathers others (platform/json/json.h)
# gives what they declare.
# Prints one line per unused include and exits 1; otherwise one line on stderr
# and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

exec /usr/bin/python3 - "$@" <<'PY'
import pathlib
import re
import sys

PROJECT = ("platform", "client", "auth", "outcome", "terminal", "service", "query", "mcp", "cmd")
# Headers included for what they do rather than for a name: none yet.
SIDE_EFFECTS = set()

KEYWORDS = set("""
alignas alignof asm auto bool break case catch char char8_t char16_t char32_t class concept
const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype
default delete do double dynamic_cast else enum explicit export extern false float for friend
goto if inline int long mutable namespace new noexcept nullptr operator private protected
public register reinterpret_cast requires return short signed sizeof static static_assert
static_cast struct switch template this thread_local throw true try typedef typeid typename
union unsigned using virtual void volatile wchar_t while override final
""".split())

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\S")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def strip(text):
    """text without comments, string and character literals (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            if end < 0:
                out.append(c)
                i += 1
                continue
            j = end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def declared(text):
    """The names a header introduces (see the top of this script)."""
    names = set(re.findall(r"^\s*#\s*define\s+(\w+)", text, re.M))
    code = "\n".join(l for l in strip(text).split("\n") if not l.lstrip().startswith("#"))
    toks = TOKEN.findall(code)
    # scope stack: "ns" (namespace), "class", "enum"; bodies and initialisers
    # are skipped whole.
    scopes = ["ns"]
    stmt = []  # tokens of the declaration being read
    i = 0

    def skip_balanced(i, open_, close):
        depth = 0
        while i < len(toks):
            if toks[i] == open_:
                depth += 1
            elif toks[i] == close:
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1
        return i

    def name_of(stmt):
        """The declared name of a declaration read up to a ( = ; { [ or :."""
        paren = angle = 0
        last = None
        for k, t in enumerate(stmt):
            if t == "<" and paren == 0:
                angle += 1
            elif t == ">" and paren == 0 and angle > 0:
                angle -= 1
            elif t == "(":
                if paren == 0 and angle == 0 and last and (k == 0 or stmt[k - 1] != "operator"):
                    return last
                paren += 1
            elif t == ")":
                paren -= 1
            elif paren == 0 and angle == 0:
                if re.match(r"[A-Za-z_]", t) and t not in KEYWORDS:
                    last = t
                elif t in ("::", "*", "&", "&&", ",") or re.match(r"[A-Za-z_]", t):
                    pass
                elif t in ("[", "]"):
                    pass
        return last

    while i < len(toks):
        t = toks[i]
        scope = scopes[-1]
        if scope == "enum":
            if t == "}":
                scopes.pop()
                i += 1
                continue
            if re.match(r"[A-Za-z_]", t) and (not stmt or stmt[-1] in ("{", ",")):
                names.add(t)
            if t == "=":
                while i < len(toks) and toks[i] not in (",", "}"):
                    i += 1
                continue
            stmt.append(t)
            i += 1
            continue
        if t == "template" and i + 1 < len(toks) and toks[i + 1] == "<":
            depth = 0
            i += 1
            while i < len(toks):
                if toks[i] == "<":
                    depth += 1
                elif toks[i] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            i += 1
            continue
        if t in ("public", "private", "protected") and i + 1 < len(toks) and toks[i + 1] == ":":
            stmt = []
            i += 2
            continue
        if t == "namespace":
            j = i + 1
            while j < len(toks) and toks[j] not in ("{", ";", "="):
                j += 1
            if j < len(toks) and toks[j] == "{":
                scopes.append("ns")
                stmt = []
                i = j + 1
                continue
        if t == "using" and i + 2 < len(toks) and toks[i + 2] == "=":
            names.add(toks[i + 1])
        if t in ("class", "struct", "union", "enum") and not (stmt and stmt[-1] == "<"):
            j = i + 1
            if j < len(toks) and toks[j] in ("class", "struct"):
                j += 1
            while j < len(toks) and toks[j] == "[":  # attributes
                j = skip_balanced(j, "[", "]")
            if j < len(toks) and re.match(r"[A-Za-z_]", toks[j]):
                names.add(toks[j])
            k = j
            while k < len(toks) and toks[k] not in ("{", ";", "(", "="):
                k += 1
            if k < len(toks) and toks[k] == "{":
                scopes.append("enum" if t == "enum" else "class")
                stmt = ["{"] if t == "enum" else []
                i = k + 1
                continue
        if t == "}":
            if len(scopes) > 1:
                scopes.pop()
            stmt = []
            i += 1
            continue
        if t in ("(", "=", ";", "{", "[", ":") and not (t == ":" and i + 1 < len(toks) and toks[i + 1] == ":"):
            if t == "[" and i + 1 < len(toks) and toks[i + 1] == "[":
                i = skip_balanced(i, "[", "]")
                continue
            name = name_of(stmt)
            if name and not (t == "(" and stmt and stmt[-1] == "operator"):
                names.add(name)
            # The rest of the declaration: a function's parameters, body or
            # initialiser, skipped to its end.
            depth = 0
            while i < len(toks):
                u = toks[i]
                if u in ("(", "[", "{"):
                    depth += 1
                elif u in (")", "]", "}"):
                    depth -= 1
                    if depth == 0 and u == "}" and not (i + 1 < len(toks) and toks[i + 1] in (";", ",", ")")):
                        i += 1
                        break
                    if depth < 0:
                        break
                elif u == ";" and depth == 0:
                    i += 1
                    break
                i += 1
            stmt = []
            continue
        stmt.append(t)
        i += 1
    return names - KEYWORDS


def project_includes(text):
    return [m.group(1) for m in map(INCLUDE.match, text.split("\n"))
            if m and m.group(1).split("/")[0] in PROJECT]


def names_of(root, inc, decls):
    """What including inc gives a file: the names it declares; for a header
    that declares none and only gathers others (json.h), theirs."""
    if inc not in decls:
        decls[inc] = set()
        text = (root / inc).read_text(encoding="utf-8")
        own = declared(text)
        if not own:
            for sub in project_includes(text):
                if (root / sub).is_file():
                    own |= names_of(root, sub, decls)
        decls[inc] = own
    return decls[inc]


def main():
    root = pathlib.Path("src")
    files = sorted(p for p in root.rglob("*") if p.suffix in (".cpp", ".h") and p.is_file())
    decls = {}
    bad = 0
    for f in files:
        text = f.read_text(encoding="utf-8")
        if f.suffix == ".h" and not declared(text):
            continue  # a header that only gathers others
        lines = text.split("\n")
        used = set(TOKEN.findall("\n".join(l for l in strip(text).split("\n") if not INCLUDE.match(l))))
        for lineno, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m or m.group(1).split("/")[0] not in PROJECT:
                continue
            inc = m.group(1)
            if inc in SIDE_EFFECTS:
                continue
            header = root / inc
            if str(f.with_suffix("")) == str(header.with_suffix("")):
                continue  # foo.cpp and its own foo.h
            if not header.is_file():
                print(f'{f}:{lineno}: includes "{inc}", which is not under src/')
                bad += 1
                continue
            names = names_of(root, inc, decls)
            if not names:
                print(f'{f}:{lineno}: "{inc}" declares no name this check can see')
                bad += 1
            elif not (names & used):
                print(f'{f}:{lineno}: includes "{inc}" but uses nothing from it')
                bad += 1
    if bad:
        print(f"includes: {bad} unused include(s)", file=sys.stderr)
        return 1
    print(f"includes: clean ({len(files)} files)", file=sys.stderr)
    return 0


sys.exit(main())
PY
