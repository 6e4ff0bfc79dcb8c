#!/usr/bin/env bash
# Holds the casing of operations across the folders of src/: a function whose
# name starts with a lower-case letter is private to its folder, so one that a
# header under src/<folder>/ declares must not be used from another folder. A
# folder is a top folder of src/ (src/platform/json/ is platform; a test beside
# the code belongs to its folder) and src/main.cpp counts as a folder of its
# own; fuzz/ and bench/ are not users.
# A function is one declared or defined at namespace scope (members are held
# by clang-tidy). A use is an occurrence of its name outside comments and
# string literals, not after "." or "->": qualified by the namespace the
# function lives in, or unqualified in a folder that does not declare a
# function of that name itself.
# The design's own names (DESIGN_NAMES below) keep their spelling wherever
# they are used.
# Prints one line per offending declaration, with the first using folder and
# one of its files, and exits 1; otherwise one line on stderr and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

exec /usr/bin/python3 - "$@" <<'PY'
import pathlib
import re
import sys

KEYWORDS = set("""
alignas alignof asm auto bool break case catch char char8_t char16_t char32_t class concept
const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype
default delete do double dynamic_cast else enum explicit export extern false float for friend
goto if inline int long mutable namespace new noexcept nullptr operator private protected
public register reinterpret_cast requires return short signed sizeof static static_assert
static_cast struct switch template this thread_local throw true try typedef typeid typename
union unsigned using virtual void volatile wchar_t while override final
""".split())

# Operations the design names as they are spelt here; they keep that name.
DESIGN_NAMES = {"newQueryClient", "parseRange", "resumeCommandFor", "runQuery", "runResult",
                "validTicker"}

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\n|\S")
IDENT = re.compile(r"[A-Za-z_]\w*$")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def strip(text):
    """text without comments, preprocessor lines, string and character
    literals (newlines kept, so that line numbers hold)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    j = n
                    break
                if text[k - 1] != "\\":
                    j = k
                    break
                j = k + 1
            out.append("\n" * text.count("\n", i, j))
            i = j
            continue
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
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


def tokens(text):
    """(token, line) pairs of the code in text."""
    out = []
    line = 1
    for t in TOKEN.findall(strip(text)):
        if t == "\n":
            line += 1
        else:
            out.append((t, line))
    return out


def functions(toks):
    """(name, line, namespace) of each function declared or defined at
    namespace scope; namespace is the innermost named one ("" for none)."""
    found = []
    scopes = []  # namespace names; "" for an anonymous one
    stmt = []  # tokens of the declaration being read
    i = 0

    def skip_balanced(i):
        """The index after the bracket that closes the one at i."""
        depth = 0
        while i < len(toks):
            t = toks[i][0]
            if t in ("(", "[", "{"):
                depth += 1
            elif t in (")", "]", "}"):
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1
        return i

    while i < len(toks):
        t, line = toks[i]
        if t == "namespace" and not stmt:
            j = i + 1
            name = []
            while j < len(toks) and toks[j][0] not in ("{", ";", "="):
                if IDENT.match(toks[j][0]):
                    name.append(toks[j][0])
                j += 1
            if j < len(toks) and toks[j][0] == "{":
                scopes.append(name[-1] if name else "")
                i = j + 1
                continue
        if t == "}":
            if scopes:
                scopes.pop()
            stmt = []
            i += 1
            continue
        if t == "template" and i + 1 < len(toks) and toks[i + 1][0] == "<":
            depth = 0
            i += 1
            while i < len(toks):
                if toks[i][0] == "<":
                    depth += 1
                elif toks[i][0] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            i += 1
            continue
        if t == "extern" and i + 2 < len(toks) and toks[i + 1][0] == '""' and toks[i + 2][0] == "{":
            scopes.append(scopes[-1] if scopes else "")
            i += 3
            continue
        if t == ";":
            stmt = []
            i += 1
            continue
        if t == "[" and i + 1 < len(toks) and toks[i + 1][0] == "[":
            i = skip_balanced(i)  # an attribute
            continue
        if t in ("{", "[", "(", "="):
            if t == "(" and "=" not in [s[0] for s in stmt] and stmt:
                name, nline = stmt[-1]
                kinds = [s[0] for s in stmt]
                if (IDENT.match(name) and name not in KEYWORDS and "operator" not in kinds
                        and not (len(stmt) > 1 and kinds[-2] in ("::", ".", "->"))):
                    found.append((name, nline, scopes[-1] if scopes else ""))
            # The rest of the declaration: parameters, body, initialiser or
            # class body, skipped to its end.
            while i < len(toks):
                u = toks[i][0]
                if u in ("(", "[", "{"):
                    close = skip_balanced(i)
                    if u == "{" and not (close < len(toks) and toks[close][0] in (";", ",", ")", ".")):
                        i = close
                        break
                    i = close
                    continue
                if u == ";":
                    i += 1
                    break
                if u == "}":
                    break
                i += 1
            stmt = []
            continue
        stmt.append((t, line))
        i += 1
    return found


def folder_of(path):
    parts = path.parts
    return "main" if len(parts) == 2 else parts[1]


def main():
    root = pathlib.Path("src")
    files = sorted(p for p in root.rglob("*") if p.suffix in (".cpp", ".h") and p.is_file())
    if not files:
        print("names: no C++ files under src/", file=sys.stderr)
        return 1
    texts = {f: f.read_text(encoding="utf-8") for f in files}
    toks = {f: tokens(texts[f]) for f in files}
    # The project headers each file includes, directly or through others.
    direct = {f: {root / m.group(1) for m in INCLUDE.finditer(texts[f])} for f in files}
    seen = {}

    def includes(f):
        if f not in seen:
            seen[f] = set()
            acc = set()
            for h in direct.get(f, ()):
                acc.add(h)
                acc |= includes(h)
            seen[f] = acc
        return seen[f]

    # Every function each folder declares anywhere (headers and sources).
    own = {}
    for f in files:
        for name, _, _ in functions(toks[f]):
            own.setdefault(folder_of(f), set()).add(name)
    private = {}  # name -> [(header, line, namespace, folder)]
    for f in files:
        if f.suffix != ".h":
            continue
        for name, line, ns in functions(toks[f]):
            if name[0].islower() and name not in DESIGN_NAMES:
                private.setdefault(name, []).append((f, line, ns, folder_of(f)))
    users = {}  # (header, line, name) -> {using folder: its first using file}
    for f in files:
        folder = folder_of(f)
        tk = toks[f]
        for k, (t, _) in enumerate(tk):
            if t not in private:
                continue
            before = tk[k - 1][0] if k > 0 else ""
            if before in (".", "->"):
                continue
            qualifier = tk[k - 2][0] if before == "::" and k > 1 else None
            for header, line, ns, home in private[t]:
                if home == folder or header not in includes(f):
                    continue
                if qualifier is not None:
                    if qualifier != ns:
                        continue
                elif t in own.get(folder, ()):
                    continue
                users.setdefault((str(header), line, t), {}).setdefault(folder, str(f))
    bad = 0
    for (header, line, name), where in sorted(users.items()):
        folder = min(where)
        print(f"{header}:{line}: {name} is used from {folder} ({where[folder]})")
        bad += 1
    if bad:
        print(f"names: {bad} lower-case function(s) used from another folder", file=sys.stderr)
        return 1
    print(f"names: clean ({len(files)} files)", file=sys.stderr)
    return 0


sys.exit(main())
PY
