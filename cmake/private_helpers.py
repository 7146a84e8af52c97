"""Finds functions a source defines where another source's code shares the scope.

The combined build compiles sources eight to a unit, and which sources share a
unit changes as sources come and go. Two sources that both define a function
in one namespace then meet in one scope: where the two take different
arguments, the compiler picks whichever overload fits a call best, and one
source's call runs the other's code without a word. An anonymous namespace
does not help: the anonymous namespaces of one scope in one unit are one.
So a function a source defines lives in a namespace that no other source
opens (`core::read_cpp` for core/read.cpp, or a method file's own), unless
a header declares it there: then it is one function of the whole program,
and a second definition is a link error, not a silent choice.

An inline namespace is read as the one around it, whose lookups see into
it; a `using` that brings a source's functions into a namespace another
source opens shares them as a definition there would; and the macros defined
under the folders checked are expanded where they are used, so a helper a
macro makes is seen where it lands. A macro defined elsewhere cannot be read,
so one named in capitals that opens a statement at namespace scope is a
problem of its own.

Usage: private_helpers.py FOLDER...; prints each such function with its file
and line, and exits 1 if there is one.
"""

import bisect
import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".cpp", ".cc", ".cxx"}
HEADER_SUFFIXES = {".hpp", ".h", ".hh", ".hxx", ".inc"}

# Comments, literals and preprocessor lines are skipped whole, so nothing in
# them is taken for a brace or a name. A number comes before a character
# literal so that a digit separator (1'000) does not open one.
TOKEN = re.compile(
    r"""
    (?P<skip> //[^\n]*
            | /\*.*?\*/
            | \#(?:\\\n|[^\n])*
            | \s+ )
  | (?P<string> (?:u8|u|U|L)?R"(?P<delimiter>[^()\\\s]{0,16})\(.*?\)(?P=delimiter)"
              | (?:u8|u|U|L)?"(?:\\.|[^"\\\n])*" )
  | (?P<number> \.?\d(?:[eEpP][+-]|'?[\w.])* )
  | (?P<char> (?:u8|u|U|L)?'(?:\\.|[^'\\\n])+' )
  | (?P<name> [A-Za-z_]\w* )
  | (?P<punct> :: | -> | <=> | == | != | <= | >= | \#\# | . )
    """,
    re.VERBOSE | re.DOTALL,
)
# A comparison is one token, so that a `=` left is an assignment or an
# initializer: a comparison in a return type's template arguments
# (`std::enable_if_t<N == 3, int>`) does not make a function a variable.
# A macro's body, where `#` and `##` are operators, not a directive.
BODY_TOKEN = re.compile(TOKEN.pattern.replace(r"| \#(?:\\\n|[^\n])*", "", 1), re.VERBOSE | re.DOTALL)
DEFINE = re.compile(r"\#\s*define\s+(?P<name>[A-Za-z_]\w*)(?P<params>\([^)]*\))?(?P<body>.*)", re.DOTALL)
CAPITALS = re.compile(r"[A-Z][A-Z0-9_]*")

# Words that take a parenthesised operand without naming a function.
NOT_DECLARATORS = {
    "alignas", "alignof", "decltype", "noexcept", "requires", "sizeof", "static_assert",
    "__attribute__", "__declspec", "typeid", "throw", "catch", "if", "for", "while",
    "switch", "return", "void", "bool", "char", "int", "long", "short", "float", "double",
    "signed", "unsigned", "auto",
}
CLASS_KEYS = {"class", "struct", "union", "enum"}
# Functions the loader finds by their name, which no namespace may hold.
ENTRY_POINT = re.compile(r"main|PyInit_\w+")


class Token:
    __slots__ = ("text", "line", "group", "raw")

    def __init__(self, text, line, group=None, raw=None):
        self.text = text
        self.line = line
        self.group = group  # the tokens inside, for a bracketed group
        self.raw = text if raw is None else raw  # as written, for a macro's pasting


def flat_tokens(text, line_of, pattern=TOKEN):
    """The text's tokens, unfolded; line_of maps an offset to its line."""
    out = []
    for m in pattern.finditer(text):
        if m.lastgroup == "skip":
            continue
        kind = m.lastgroup
        word = m.group(kind) if kind in ("name", "punct") else kind
        out.append(Token(word, line_of(m.start()), raw=m.group(kind)))
    return out


def macros_of(text):
    """{name: (parameters or None, body)} of the macros the text defines."""
    found = {}
    for m in TOKEN.finditer(text):
        if m.lastgroup == "skip":
            d = DEFINE.fullmatch(m.group("skip").replace("\\\n", " "))
            if d:
                params = d.group("params")
                if params is not None:
                    params = [p.strip() for p in params[1:-1].split(",") if p.strip()]
                    params = ["__VA_ARGS__" if p == "..." else p for p in params]
                found[d.group("name")] = (params, d.group("body"))
    return found


def expand(flat, macros, hidden=frozenset()):
    """The tokens with each use of a macro replaced by what it stands for.

    Enough of the preprocessor for code that makes functions: parameters,
    `#`, `##` and `__VA_ARGS__`; what a use makes carries the use's line.
    """
    out = []
    i = 0
    while i < len(flat):
        token = flat[i]
        macro = macros.get(token.text) if token.text not in hidden else None
        if macro is None or (macro[0] is not None and (i + 1 >= len(flat) or flat[i + 1].text != "(")):
            out.append(token)
            i += 1
            continue
        params, body = macro
        arguments = {}
        i += 1
        if params is not None:
            depth, current, given = 0, [], []
            while i < len(flat):
                t = flat[i]
                i += 1
                if t.text == "(":
                    depth += 1
                    if depth == 1:
                        continue
                elif t.text == ")":
                    depth -= 1
                    if depth == 0:
                        break
                if t.text == "," and depth == 1 and (len(given) < len(params) - 1
                                                     or params[-1:] != ["__VA_ARGS__"]):
                    given.append(current)
                    current = []
                else:
                    current.append(t)
            given.append(current)
            arguments = dict(zip(params, given))
        line = token.line
        made = []
        written = flat_tokens(body, lambda _: line, BODY_TOKEN)
        j = 0
        while j < len(written):
            w = written[j]
            if w.text == "#" and j + 1 < len(written) and written[j + 1].text in arguments:
                made.append(Token("string", line, raw='"' + " ".join(
                    a.raw for a in arguments[written[j + 1].text]) + '"'))
                j += 2
                continue
            if w.text in arguments:
                made.extend(Token(a.text, line, raw=a.raw) for a in arguments[w.text])
            else:
                made.append(w)
            j += 1
        # Pasting joins the tokens either side of each `##` into one.
        while any(t.text == "##" for t in made):
            k = next(n for n, t in enumerate(made) if t.text == "##")
            left = made[k - 1].raw if k > 0 else ""
            right = made[k + 1].raw if k + 1 < len(made) else ""
            made[max(k - 1, 0):k + 2] = flat_tokens(left + right, lambda _: line, BODY_TOKEN)
        out.extend(expand(made, macros, hidden | {token.text}))
    return out


def tokens_of(text, macros=None):
    """The file's tokens, macros expanded, each bracketed group ( ) or [ ] folded into one."""
    line_starts = [0] + [m.end() for m in re.finditer(r"\n", text)]
    flat = flat_tokens(text, lambda offset: bisect.bisect_right(line_starts, offset))
    if macros:
        flat = expand(flat, macros)
    stack = [[]]
    for token in flat:
        if token.text in ("(", "["):
            token.group = []
            stack[-1].append(token)
            stack.append(token.group)
        elif token.text in (")", "]") and len(stack) > 1:
            stack.pop()
        else:
            stack[-1].append(token)
    return stack[0]


def without_template_heads(statement):
    """The statement without its `template <...>` heads."""
    out = []
    i = 0
    while i < len(statement):
        if statement[i].text == "template" and i + 1 < len(statement) and statement[i + 1].text == "<":
            depth = 0
            i += 1
            while i < len(statement):
                depth += {"<": 1, ">": -1}.get(statement[i].text, 0)
                i += 1
                if depth == 0:
                    break
            continue
        out.append(statement[i])
        i += 1
    return out


def declarator(statement):
    """(name, qualified, line) of the function a statement declares, else None.

    The name is the one just before the first parameter list; a `=` ahead of
    it makes the statement a variable's definition (a lambda's, say).
    """
    words = without_template_heads(statement)
    for i, token in enumerate(words):
        if token.text == "=":
            return None
        qualified = i > 0 and words[i - 1].text == "::"
        if token.text == "operator":
            j = i + 1
            while j < len(words) and words[j].text != "(":
                j += 1
            if j + 1 < len(words) and words[j].group == [] and words[j + 1].text == "(":
                j += 1  # operator()
            return "operator" + "".join(w.text for w in words[i + 1 : j]), qualified, token.line
        if (i + 1 < len(words) and words[i + 1].text == "(" and token.text not in NOT_DECLARATORS
                and re.fullmatch(r"[A-Za-z_]\w*", token.text)):
            destructor = i > 0 and words[i - 1].text == "~"
            if destructor:
                qualified = i > 1 and words[i - 2].text == "::"
            return token.text, qualified, token.line
    return None


def is_class_head(statement):
    words = [w.text for w in without_template_heads(statement) if w.text != "["]
    return bool(words) and words[0] in CLASS_KEYS


def skip_braces(tokens, i):
    """The index past the brace that closes the one at i."""
    depth = 0
    while i < len(tokens):
        depth += {"{": 1, "}": -1}.get(tokens[i].text, 0)
        i += 1
        if depth == 0:
            break
    return i


def written_names(namespace):
    """A namespace as code names it: without its anonymous parts."""
    return tuple(n.removeprefix("inline ") for n in namespace if n.removeprefix("inline "))


class FileScan:
    """The namespaces a file opens and the functions it defines or declares in them."""

    def __init__(self, path, shown, macros=None):
        self.shown = shown
        self.opened = set()      # namespaces with anonymous and inline ones merged into their parents
        self.definitions = []    # (namespace, name, line, internal)
        self.declared = set()    # (namespace, name): declared here, friends included
        self.usings = []         # (namespace, nominated, name or None, line): a `using` and where it stands
        self.unread_macros = []  # (namespace, name, line): a macro the check cannot see into, at namespace scope
        self.known_macros = set(macros or ())
        self.real = {}           # a namespace's written name -> its merged one
        tokens = tokens_of(path.read_text(encoding="utf-8", errors="replace"), macros)
        self._scope(tokens, 0, (), False)

    def _scope(self, tokens, i, namespace, anonymous):
        """Reads a namespace's body from i; returns the index past its end.

        A namespace's parts are its names, "" for an anonymous one and
        "inline " before an inline one's: lookups in the namespace around
        either see its functions, so both are merged into it.
        """
        merged = tuple(n for n in namespace if n and not n.startswith("inline "))
        self.opened.add(merged)
        self.real[written_names(namespace)] = merged
        statement = []
        while i < len(tokens):
            text = tokens[i].text
            if text == "}":
                return i + 1
            if text == ";":
                words = [w.text for w in statement]
                if words[:1] == ["using"] and len(words) > 1 and "=" not in words:
                    self._using(words, namespace, merged, statement[0].line)
                found = declarator(statement)
                if found and not found[1]:
                    self.declared.add((merged, found[0]))
                statement = []
                i += 1
                continue
            if text != "{":
                # A macro of elsewhere opening a statement: its use ends at
                # its parentheses, `;` or not.
                if (not statement and CAPITALS.fullmatch(text) and text not in self.known_macros
                        and i + 1 < len(tokens) and tokens[i + 1].text == "("):
                    self.unread_macros.append((merged, text, tokens[i].line))
                    i += 2
                    continue
                statement.append(tokens[i])
                i += 1
                continue
            words = [w.text for w in statement]
            if words[:1] == ["namespace"] or words[:2] == ["inline", "namespace"]:
                parts = []
                inline = words[0] == "inline"
                for w in words[words.index("namespace") + 1:]:
                    if w == "inline":
                        inline = True
                    elif w != "::":
                        parts.append(("inline " if inline else "") + w)
                        inline = False
                inner = namespace + (tuple(parts) if parts else ("inline " if inline else "",))
                i = self._scope(tokens, i + 1, inner, anonymous or not parts)
                statement = []
            elif words[:1] == ["extern"] and len(words) == 2:
                i = self._scope(tokens, i + 1, namespace, anonymous)
                statement = []
            elif statement and is_class_head(statement):
                end = skip_braces(tokens, i)
                self._friends(tokens[i + 1 : end - 1], merged)
                i = end
                statement = [Token("class", tokens[i - 1].line)]
            else:
                found = declarator(statement) if statement else None
                i = skip_braces(tokens, i)
                if found:
                    name, qualified, line = found
                    if not qualified:
                        internal = anonymous or "static" in words[: words.index(name) if name in words else 0]
                        self.definitions.append((merged, name, line, internal))
                        self.declared.add((merged, name))
                    statement = []
        return i

    def _using(self, words, namespace, merged, line):
        """Notes a using-directive or -declaration; where it names a namespace
        of this file, the functions there are seen from `merged` too."""
        directive = words[1] == "namespace"
        path = words[2:] if directive else words[1:]
        if path[:1] == ["typename"]:
            path = path[1:]
        absolute = path[:1] == ["::"]
        names = tuple(w for w in path if w != "::")
        if not directive:
            names, function = names[:-1], names[-1:]
            if not names:
                return
        written = written_names(namespace)
        for depth in ([0] if absolute else range(len(written), -1, -1)):
            nominated = self.real.get(written[:depth] + names)
            if nominated is not None:
                self.usings.append((merged, nominated, None if directive else function[0], line))
                return

    def _friends(self, body, namespace):
        """Functions a class body declares as its friends belong to its namespace."""
        statement = []
        for token in body:
            if token.text in (";", "{", "}"):
                if statement and statement[0].text == "friend":
                    found = declarator(statement[1:])
                    if found:
                        self.declared.add((namespace, found[0]))
                statement = []
            else:
                statement.append(token)


def shown_path(path, roots):
    for root in roots:
        try:
            return str(Path(root.name) / path.relative_to(root))
        except ValueError:
            pass
    return str(path)


def problems(roots):
    """One line for each function defined where another source's code shares the scope."""
    roots = [Path(r).resolve() for r in roots]
    source_paths, header_paths = [], []
    for root in roots:
        for path in sorted(root.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES:
                source_paths.append(path)
            elif path.suffix in HEADER_SUFFIXES:
                header_paths.append(path)
    # A header's macros reach every source that may include it; a source's
    # own, that source.
    shared_macros = {}
    for path in header_paths:
        shared_macros.update(macros_of(path.read_text(encoding="utf-8", errors="replace")))
    headers = [FileScan(path, shown_path(path, roots), shared_macros) for path in header_paths]
    sources = [FileScan(path, shown_path(path, roots),
                        {**shared_macros, **macros_of(path.read_text(encoding="utf-8", errors="replace"))})
               for path in source_paths]
    declared_in_headers = set().union(*(h.declared for h in headers))

    # Code in a namespace looks a name up in the namespaces around it too, so
    # a source opening one inside `namespace` shares it.
    def sharing(scan, namespace):
        others = [o.shown for o in sources if o is not scan
                  and any(opened[:len(namespace)] == namespace for opened in o.opened)]
        if not others:
            return None
        where = "::".join(namespace) or "the global namespace"
        also = f"{others[0]} opens" if len(others) == 1 else \
            f"{others[0]} and {len(others) - 1} other sources open"
        return where, also

    found = []
    for scan in sources:
        own = lambda namespace: "::".join(namespace + (Path(scan.shown).stem + "_cpp",))
        for namespace, name, line, internal in scan.definitions:
            if not internal and (namespace, name) in declared_in_headers:
                continue
            if not namespace and ENTRY_POINT.fullmatch(name):
                continue
            shared = sharing(scan, namespace)
            if shared:
                found.append(f"{scan.shown}:{line}: {name}() is defined in {shared[0]}, which {shared[1]} too; "
                             f"a source's private helpers belong in a namespace of its own, "
                             f"such as {own(namespace)}")
        # A using brings a namespace's functions into the one it stands in,
        # where another source's calls find them as they would one defined there.
        for into, nominated, only, line in scan.usings:
            shared = sharing(scan, into) if into != nominated else None
            if not shared:
                continue
            for namespace, name, _, internal in scan.definitions:
                if (namespace == nominated and only in (None, name)
                        and (internal or (namespace, name) not in declared_in_headers)):
                    found.append(f"{scan.shown}:{line}: {name}() of {'::'.join(nominated)} is brought by a "
                                 f"using into {shared[0]}, which {shared[1]} too; a source's private "
                                 f"helpers are called by the name of their own namespace")
        for namespace, name, line in scan.unread_macros:
            shared = sharing(scan, namespace)
            if shared:
                found.append(f"{scan.shown}:{line}: {name}() is a macro defined outside the folders "
                             f"checked, used in {shared[0]}, which {shared[1]} too; what it makes cannot "
                             f"be checked, so write it out or define the macro in a folder checked")
    return found


def main(argv):
    if len(argv) < 2:
        print("usage: private_helpers.py FOLDER...", file=sys.stderr)
        return 2
    found = problems(argv[1:])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
