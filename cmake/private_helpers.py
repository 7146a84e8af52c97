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
  | (?P<punct> :: | -> | . )
    """,
    re.VERBOSE | re.DOTALL,
)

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
    __slots__ = ("text", "line", "group")

    def __init__(self, text, line, group=None):
        self.text = text
        self.line = line
        self.group = group  # the tokens inside, for a bracketed group


def tokens_of(text):
    """The file's tokens, each bracketed group ( ) or [ ] folded into one."""
    line_starts = [0] + [m.end() for m in re.finditer(r"\n", text)]
    flat = []
    for m in TOKEN.finditer(text):
        if m.lastgroup == "skip":
            continue
        kind = m.lastgroup
        word = m.group(kind) if kind in ("name", "punct") else kind
        flat.append(Token(word, bisect.bisect_right(line_starts, m.start())))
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


class FileScan:
    """The namespaces a file opens and the functions it defines or declares in them."""

    def __init__(self, path, shown):
        self.shown = shown
        self.opened = set()      # namespaces with anonymous ones merged into their parents
        self.definitions = []    # (namespace, name, line, internal)
        self.declared = set()    # (namespace, name): declared here, friends included
        tokens = tokens_of(path.read_text(encoding="utf-8", errors="replace"))
        self._scope(tokens, 0, (), False)

    def _scope(self, tokens, i, namespace, anonymous):
        """Reads a namespace's body from i; returns the index past its end."""
        merged = tuple(n for n in namespace if n)
        self.opened.add(merged)
        statement = []
        while i < len(tokens):
            text = tokens[i].text
            if text == "}":
                return i + 1
            if text == ";":
                found = declarator(statement)
                if found and not found[1]:
                    self.declared.add((merged, found[0]))
                statement = []
                i += 1
                continue
            if text != "{":
                statement.append(tokens[i])
                i += 1
                continue
            words = [w.text for w in statement]
            if words[:1] == ["namespace"] or words[:2] == ["inline", "namespace"]:
                names = [w for w in words[words.index("namespace") + 1:] if w not in ("::", "inline")]
                inner = namespace + (tuple(names) if names else ("",))
                i = self._scope(tokens, i + 1, inner, anonymous or not names)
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
    sources, headers = [], []
    for root in roots:
        for path in sorted(root.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES:
                sources.append(FileScan(path, shown_path(path, roots)))
            elif path.suffix in HEADER_SUFFIXES:
                headers.append(FileScan(path, shown_path(path, roots)))
    declared_in_headers = set().union(*(h.declared for h in headers))
    found = []
    for scan in sources:
        for namespace, name, line, internal in scan.definitions:
            if not internal and (namespace, name) in declared_in_headers:
                continue
            if not namespace and ENTRY_POINT.fullmatch(name):
                continue
            others = [o.shown for o in sources if o is not scan and namespace in o.opened]
            if not others:
                continue
            where = "::".join(namespace) or "the global namespace"
            also = f"{others[0]} opens" if len(others) == 1 else \
                f"{others[0]} and {len(others) - 1} other sources open"
            own = "::".join(namespace + (Path(scan.shown).stem + "_cpp",))
            found.append(f"{scan.shown}:{line}: {name}() is defined in {where}, which {also} too; "
                         f"a source's private helpers belong in a namespace of its own, "
                         f"such as {own}")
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
