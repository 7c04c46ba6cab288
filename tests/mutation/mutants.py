#!/usr/bin/env python3
"""The generated mutation check: makes faults in every file of src/ from its
syntax tree, builds each one in a kept copy of the sources, runs the tests on
it, and says which faults no test caught.

  tests/mutation/run --generated [OPTION...] [FILE...]

The faults (mutants) are made where their kind applies:
  lt-le le-lt gt-ge ge-gt eq-ne ne-eq   a comparison moved to its neighbour
  and-or or-and                          && and || swapped
  add-sub sub-add inc-dec dec-inc        + and -, += and -=, ++ and -- swapped
  addeq-subeq subeq-addeq
  plus1 minus1                           an integer constant one more or less
  not-drop                               a ! dropped
  flag-NAME                              the flag NAME taken out of an | of flags
  ignore                                 a call's result not kept: "x = f()"
                                         becomes "(void)f()", and a variable
                                         set from a call gets the type's zero
  return-opposite                        a returned bool negated, a returned 0
                                         made 1 and another constant 0, a
                                         returned pointer made null
  delete                                 a statement deleted
  if-body else-body                      an if's branch made empty
  break continue                         a break or continue deleted

Each mutant has an id that edits elsewhere leave alone:
  FILE:SCOPE:ANCHOR:KIND[#N]
SCOPE is the function (or the variable) the site is in, ANCHOR a hash of the
text of the site's line with its spaces collapsed, and #N counts the sites of
one kind on equal lines of one scope, from the second on.
"""

import argparse
import atexit
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import queue
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# The configurations a file is built and tested in, first match first: the
# Linux host, the plain POSIX host (the files Linux replaces), and Windows
# under wine. A site that the first one compiles is tried there only.
CONFIGS = {
    'native': {'cmake': []},
    'posix': {'cmake': ['-DBREVIMAR_PLAIN_POSIX=ON']},
    'windows': {'cmake': ['--toolchain', 'cmake/x86_64-w64-mingw32.cmake']},
}
CONFIG_ORDER = ['native', 'posix', 'windows']
# The same with AddressSanitizer and UndefinedBehaviorSanitizer, as CI builds
# and tests the Linux host: a mutant that only they see (a write past a
# buffer, a leak) is one that CI catches. Made only for --sanitize.
SANITIZED = {'native': 'native-asan', 'posix': 'posix-asan'}
for _plain, _sanitized in SANITIZED.items():
    CONFIGS[_sanitized] = {'cmake': CONFIGS[_plain]['cmake'] + ['-DBREVIMAR_SANITIZE=ON']}


def plain_config(config):
    """The configuration whose mutants CONFIG tries: itself, or the one it
    is the sanitized build of."""
    return next((p for p, s in SANITIZED.items() if s == config), config)

SUBSYSTEMS = [
    ('src/driver/', 'driver'),
    ('src/files/', 'files'),
    ('src/scanner/', 'scanner'),
    ('src/report/', 'report'),
    ('src/host/posix/', 'host/posix'),
    ('src/host/linux/', 'host/linux'),
    ('src/host/windows/', 'host/windows'),
    ('src/host/', 'host shared'),
    ('src/', 'shared headers'),
]


def subsystem(path):
    for prefix, name in SUBSYSTEMS:
        if path.startswith(prefix):
            return name
    return 'other'


def say(*words):
    print(*words, flush=True)


def fail(message, status=2):
    print('mutation: ' + message, file=sys.stderr, flush=True)
    sys.exit(status)


# --------------------------------------------------------------------------
# The sources.

def source_files(root):
    """The files of the clone, as git sees them (uncommitted ones included),
    or every file but the builds where there is no git."""
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                             check=True, capture_output=True).stdout
        names = [n.decode() for n in out.split(b'\0') if n]
        return sorted(n for n in names if os.path.isfile(os.path.join(root, n)))
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith('build') and d != '.git']
            for f in files:
                names.append(os.path.relpath(os.path.join(folder, f), root))
        return sorted(names)


def sync_tree(names, source, target):
    """Makes TARGET hold the files NAMES of SOURCE, writing only those that
    differ, so that a build in TARGET rebuilds only what changed."""
    wanted = set(names)
    for name in names:
        src = os.path.join(source, name)
        dst = os.path.join(target, name)
        with open(src, 'rb') as f:
            data = f.read()
        try:
            with open(dst, 'rb') as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            with open(dst, 'wb') as f:
                f.write(data)
            shutil.copymode(src, dst)
    for folder, dirs, files in os.walk(target, topdown=True):
        rel = os.path.relpath(folder, target)
        for f in files:
            name = os.path.normpath(os.path.join(rel, f))
            if name not in wanted:
                os.unlink(os.path.join(folder, f))


def tree_key(root, names, generator=True):
    """A hash of what the mutants (GENERATOR) or the coverage depend on: the
    sources, the build, the tests, and for the mutants this generator too,
    but not the reviewed lists."""
    digest = hashlib.sha256()
    for name in names:
        if name.startswith('tests/mutation/') and (name != 'tests/mutation/mutants.py' or not generator):
            continue
        if name.startswith('src/') or name.endswith('CMakeLists.txt') or name.startswith('cmake/') \
                or name.startswith('tests/'):
            digest.update(name.encode() + b'\0')
            with open(os.path.join(root, name), 'rb') as f:
                digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


# --------------------------------------------------------------------------
# The generator.

def load_cindex():
    try:
        import clang.cindex as cindex
    except ImportError:
        # Debian's python3-clang is for the system's python3; another
        # interpreter first on PATH finds it there.
        sys.path.append('/usr/lib/python3/dist-packages')
        try:
            import clang.cindex as cindex
        except ImportError:
            fail('needs the Python bindings of libclang (Debian: python3-clang)')
    return cindex


def compiler_settings(compiler):
    """What libclang needs to parse as COMPILER compiles: its target and the
    folders of its C++ library, which clang does not find for a cross
    compiler by itself."""
    machine = subprocess.run([compiler, '-dumpmachine'], capture_output=True, text=True).stdout.strip()
    out = subprocess.run([compiler, '-E', '-x', 'c++', '-', '-v'], input='', capture_output=True, text=True).stderr
    folders = []
    listing = False
    for line in out.splitlines():
        if line.startswith('#include <...> search starts here'):
            listing = True
        elif line.startswith('End of search list'):
            listing = False
        elif listing:
            folder = os.path.normpath(line.strip())
            if '/c++' in folder:
                folders.append(folder)
    args = ['--target=' + machine, '-nostdinc++']
    for folder in folders:
        args += ['-isystem', folder]
    resource = None
    if shutil.which('clang'):
        resource = subprocess.run(['clang', '-print-resource-dir'], capture_output=True, text=True).stdout.strip()
    if resource:
        args += ['-resource-dir', resource]
    return args


def parse_arguments(entry, extra):
    words = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out = []
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
        elif word == '-o':
            skip = True
        elif word == '-c' or word == entry['file'] or word.startswith('-Wa,'):
            pass
        else:
            out.append(word)
    return out + extra + ['-Wno-everything']


OPERATORS = ['<<=', '>>=', '<=>', '->*', '<=', '>=', '==', '!=', '&&', '||', '<<', '>>', '+=', '-=', '*=', '/=',
             '%=', '&=', '|=', '^=', '++', '--', '->', '.*', '<', '>', '+', '-', '*', '/', '%', '&', '|', '^', '=',
             ',', '!', '~']
SWAPS = {'<': [('<=', 'lt-le')], '<=': [('<', 'le-lt')], '>': [('>=', 'gt-ge')], '>=': [('>', 'ge-gt')],
         '==': [('!=', 'eq-ne')], '!=': [('==', 'ne-eq')], '&&': [('||', 'and-or')], '||': [('&&', 'or-and')],
         '+': [('-', 'add-sub')], '-': [('+', 'sub-add')], '+=': [('-=', 'addeq-subeq')],
         '-=': [('+=', 'subeq-addeq')]}
INTEGER = re.compile(r"^(0[xX][0-9a-fA-F']+|0[bB][01']+|[0-9][0-9']*)([uUlLzZ]*)$")
NAME = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$')


def skip_space(text, at, end=None):
    """The offset of the first byte from AT that is neither white space nor a
    comment."""
    end = len(text) if end is None else end
    while at < end:
        if text[at:at + 1].isspace():
            at += 1
        elif text.startswith(b'//', at):
            line = text.find(b'\n', at)
            at = end if line < 0 else line + 1
        elif text.startswith(b'/*', at):
            close = text.find(b'*/', at + 2)
            at = end if close < 0 else close + 2
        else:
            break
    return at


def operator_at(text, at):
    for op in OPERATORS:
        if text.startswith(op.encode(), at):
            return op
    return None


class Walker:
    """Collects the sites of one translation unit that lie in files under
    ROOT/src."""

    def __init__(self, cindex, tu, root, config):
        self.ci = cindex
        self.K = cindex.CursorKind
        self.tu = tu
        self.root = root
        self.src = os.path.join(root, 'src') + os.sep
        self.config = config
        self.texts = {}
        self.sites = []

    def text_of(self, path):
        if path not in self.texts:
            with open(path, 'rb') as f:
                self.texts[path] = f.read()
        return self.texts[path]

    def span(self, cursor):
        """(path, start, end) of CURSOR where it lies in one of our files."""
        extent = cursor.extent
        start, end = extent.start, extent.end
        if start.file is None or end.file is None:
            return None
        path = start.file.name
        if path != end.file.name or not path.startswith(self.src):
            return None
        if end.offset <= start.offset:
            return None
        return path, start.offset, end.offset

    def add(self, path, start, end, new, kind, scope):
        text = self.text_of(path)
        self.sites.append({'path': path, 'start': start, 'end': end, 'old': text[start:end].decode(errors='replace'),
                           'new': new, 'kind': kind, 'scope': scope, 'config': self.config})

    def run(self):
        for cursor in self.tu.cursor.get_children():
            location = cursor.location
            if location.file is not None and location.file.name.startswith(self.src):
                self.walk(cursor, None, '-')
            elif cursor.kind == self.K.NAMESPACE or cursor.kind == self.K.LINKAGE_SPEC:
                # A namespace opened in a system header may be opened again
                # in ours.
                for child in cursor.get_children():
                    loc = child.location
                    if loc.file is not None and loc.file.name.startswith(self.src):
                        self.walk(child, cursor, '-')
        return self.sites

    def scope_name(self, cursor):
        names = [cursor.spelling]
        parent = cursor.semantic_parent
        while parent is not None and parent.kind in (self.K.CLASS_DECL, self.K.STRUCT_DECL, self.K.CLASS_TEMPLATE,
                                                       self.K.UNION_DECL):
            names.append(parent.spelling or 'anonymous')
            parent = parent.semantic_parent
        return '::'.join(reversed(names)).replace(' ', '_')

    def walk(self, cursor, parent, scope):
        K = self.K
        kind = cursor.kind
        if kind in (K.STATIC_ASSERT,):
            return
        if kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.FUNCTION_TEMPLATE,
                    K.CONVERSION_FUNCTION):
            scope = self.scope_name(cursor)
        elif kind in (K.VAR_DECL, K.FIELD_DECL) and scope == '-':
            scope = self.scope_name(cursor)
        try:
            self.visit(cursor, parent, scope)
        except ValueError:
            # A kind of cursor that this version of the bindings does not
            # know; its children are still walked.
            pass
        for child in cursor.get_children():
            self.walk(child, cursor, scope)

    # The sites of one cursor.
    def visit(self, c, parent, scope):
        K = self.K
        kind = c.kind
        if kind == K.BINARY_OPERATOR or kind == K.COMPOUND_ASSIGNMENT_OPERATOR:
            self.binary(c, parent, scope)
        elif kind == K.CALL_EXPR and c.spelling in ('operator==', 'operator!=', 'operator<', 'operator<=',
                                                     'operator>', 'operator>='):
            self.overloaded(c, scope)
        elif kind == K.UNARY_OPERATOR:
            self.unary(c, scope)
        elif kind == K.INTEGER_LITERAL:
            self.integer(c, scope)
        elif kind == K.RETURN_STMT:
            self.returned(c, scope)
        elif kind == K.IF_STMT:
            self.branches(c, scope)
        elif kind in (K.BREAK_STMT, K.CONTINUE_STMT):
            where = self.span(c)
            if where:
                path, start, end = where
                word = 'break' if kind == K.BREAK_STMT else 'continue'
                if self.text_of(path)[start:end] == word.encode():
                    self.add(path, start, end, '', word, scope)
        if kind in (K.COMPOUND_STMT, K.CASE_STMT, K.DEFAULT_STMT):
            children = list(c.get_children())
            if kind != K.COMPOUND_STMT:
                children = children[-1:]
            for child in children:
                self.statement(child, scope)
        if kind == K.VAR_DECL:
            self.initialised(c, scope)

    def operands(self, c):
        children = [child for child in c.get_children()]
        if len(children) != 2:
            return None
        left, right = self.span(children[0]), self.span(children[1])
        if left is None or right is None or left[0] != right[0]:
            return None
        return children, left, right

    def operator_between(self, left, right):
        path = left[0]
        text = self.text_of(path)
        at = skip_space(text, left[2], right[1])
        op = operator_at(text, at)
        if op is None or skip_space(text, at + len(op), right[1]) != right[1]:
            return None, None
        return op, at

    def binary(self, c, parent, scope):
        found = self.operands(c)
        if found is None:
            return
        children, left, right = found
        op, at = self.operator_between(left, right)
        if op is None:
            return
        path = left[0]
        for new, kind in SWAPS.get(op, []):
            self.add(path, at, at + len(op), new, kind, scope)
        if op == '|' and not self.is_or(parent):
            self.flags(c, scope)
        if op == '=' and parent is not None and parent.kind == self.K.COMPOUND_STMT:
            call = self.bare(children[1])
            if call.kind == self.K.CALL_EXPR and not call.spelling.startswith('operator'):
                value = self.span(children[1])
                whole = self.span(c)
                if value and whole:
                    text = self.text_of(path)
                    self.add(path, whole[1], whole[2], '(void)(' + text[value[1]:value[2]].decode() + ')',
                             'ignore', scope)

    def is_or(self, cursor):
        if cursor is None or cursor.kind != self.K.BINARY_OPERATOR:
            return False
        found = self.operands(cursor)
        return found is not None and self.operator_between(found[1], found[2])[0] == '|'

    def flags(self, c, scope):
        """Each flag that is a name, taken out of the chain of | that C is."""
        terms = []

        def flatten(node):
            if self.is_or(node):
                for child in node.get_children():
                    flatten(child)
            else:
                terms.append(self.span(node))
        flatten(c)
        if len(terms) < 2 or any(t is None for t in terms):
            return
        path = terms[0][0]
        text = self.text_of(path)
        for i, term in enumerate(terms):
            name = text[term[1]:term[2]].decode(errors='replace')
            if not NAME.match(name):
                continue
            if i == 0:
                start, end = term[1], terms[1][1]
            else:
                start, end = terms[i - 1][2], term[2]
            self.add(path, start, end, '', 'flag-' + name.split('::')[-1], scope)

    def overloaded(self, c, scope):
        spans = [s for s in (self.span(child) for child in c.get_children()) if s is not None]
        if len(spans) < 2:
            return
        spans.sort(key=lambda s: s[1])
        left, right = spans[0], spans[-1]
        op, at = self.operator_between(left, right)
        if op is None:
            # The middle child is the operator itself.
            for middle in spans[1:-1]:
                op, at = self.operator_between(left, middle)
                if op is not None:
                    break
        if op is None or op != c.spelling[len('operator'):]:
            return
        for new, kind in SWAPS.get(op, []):
            self.add(left[0], at, at + len(op), new, kind, scope)

    def unary(self, c, scope):
        where = self.span(c)
        if where is None:
            return
        path, start, end = where
        text = self.text_of(path)
        children = list(c.get_children())
        if len(children) != 1:
            return
        inner = self.span(children[0])
        if inner is None:
            return
        if inner[1] > start:
            op = operator_at(text, start)
            if op == '!':
                self.add(path, start, start + 1, '', 'not-drop', scope)
            elif op == '++':
                self.add(path, start, start + 2, '--', 'inc-dec', scope)
            elif op == '--':
                self.add(path, start, start + 2, '++', 'dec-inc', scope)
        else:
            at = skip_space(text, inner[2], end)
            op = operator_at(text, at)
            if op == '++' and at + 2 == end:
                self.add(path, at, end, '--', 'inc-dec', scope)
            elif op == '--' and at + 2 == end:
                self.add(path, at, end, '++', 'dec-inc', scope)

    def integer(self, c, scope):
        where = self.span(c)
        if where is None:
            return
        path, start, end = where
        literal = self.text_of(path)[start:end].decode(errors='replace')
        match = INTEGER.match(literal)
        if not match:
            return
        digits, suffix = match.group(1).replace("'", ''), match.group(2)
        value = int(digits, 0) if not (len(digits) > 1 and digits[0] == '0' and digits[1].isdigit()) \
            else int(digits, 8)

        def spelled(n):
            if digits[:2] in ('0x', '0X'):
                return digits[:2] + format(n, 'x' if digits[2:].lower() == digits[2:] else 'X').zfill(
                    len(digits) - 2) + suffix
            if digits[:2] in ('0b', '0B'):
                return digits[:2] + format(n, 'b').zfill(len(digits) - 2) + suffix
            return str(n) + suffix
        self.add(path, start, end, spelled(value + 1), 'plus1', scope)
        if value > 0:
            self.add(path, start, end, spelled(value - 1), 'minus1', scope)

    def bare(self, c):
        """C without the implicit casts and parentheses around it."""
        while c.kind in (self.K.UNEXPOSED_EXPR, self.K.PAREN_EXPR):
            children = list(c.get_children())
            if len(children) != 1:
                break
            c = children[0]
        return c

    def returned(self, c, scope):
        children = list(c.get_children())
        if len(children) != 1:
            return
        value = children[0]
        where = self.span(value)
        if where is None:
            return
        path, start, end = where
        text = self.text_of(path)[start:end].decode(errors='replace')
        bare = self.bare(value)
        type_kind = value.type.get_canonical().kind
        T = self.ci.TypeKind
        if bare.kind == self.K.CXX_BOOL_LITERAL_EXPR and text in ('true', 'false'):
            self.add(path, start, end, 'false' if text == 'true' else 'true', 'return-opposite', scope)
        elif type_kind == T.BOOL:
            self.add(path, start, end, '!(' + text + ')', 'return-opposite', scope)
        elif bare.kind == self.K.INTEGER_LITERAL and INTEGER.match(text):
            self.add(path, start, end, '1' if int(INTEGER.match(text).group(1).replace("'", ''), 0) == 0 else '0',
                     'return-opposite', scope)
        elif type_kind == T.POINTER and bare.kind != self.K.CXX_NULL_PTR_LITERAL_EXPR and text != 'nullptr':
            self.add(path, start, end, 'nullptr', 'return-opposite', scope)

    def with_semicolon(self, path, end):
        text = self.text_of(path)
        at = skip_space(text, end)
        return at + 1 if text[at:at + 1] == b';' else end

    def branches(self, c, scope):
        children = list(c.get_children())
        if len(children) < 2:
            return
        spans = [self.span(child) for child in children]
        if any(s is None for s in spans[-2:]):
            return
        text = self.text_of(spans[-1][0])
        between = skip_space(text, spans[-2][2], spans[-1][1])
        if text[between:between + 1] == b';':
            between = skip_space(text, between + 1, spans[-1][1])
        has_else = text.startswith(b'else', between) and len(children) >= 3
        then = -2 if has_else else -1
        body, span = children[then], spans[then]
        self.empty_branch(body, span, 'if-body', scope)
        if has_else and children[-1].kind != self.K.IF_STMT:
            self.empty_branch(children[-1], spans[-1], 'else-body', scope)

    def empty_branch(self, body, span, kind, scope):
        path, start, end = span
        if body.kind == self.K.COMPOUND_STMT:
            if not list(body.get_children()):
                return
            self.add(path, start, end, '{}', kind, scope)
        else:
            self.add(path, start, self.with_semicolon(path, end), '{}', kind, scope)

    def statement(self, c, scope):
        K = self.K
        if c.kind not in (K.CALL_EXPR, K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR, K.UNARY_OPERATOR,
                          K.UNEXPOSED_EXPR, K.CXX_DELETE_EXPR):
            return
        where = self.span(c)
        if where is None:
            return
        path, start, end = where
        text = self.text_of(path)
        if c.kind == K.BINARY_OPERATOR:
            found = self.operands(c)
            if found is None or self.operator_between(found[1], found[2])[0] != '=':
                return
        elif c.kind == K.UNARY_OPERATOR and operator_at(text, start) not in ('++', '--') \
                and not text[start:end].endswith((b'++', b'--')):
            return
        if text[self.with_semicolon(path, end) - 1:][:1] != b';':
            return
        self.add(path, start, end, '', 'delete', scope)

    def initialised(self, c, scope):
        """A local variable of a plain type set from a call: the call made,
        its result not kept."""
        T = self.ci.TypeKind
        if c.type.get_canonical().kind not in (T.BOOL, T.INT, T.UINT, T.LONG, T.ULONG, T.LONGLONG, T.ULONGLONG,
                                               T.SHORT, T.USHORT, T.CHAR_S, T.UCHAR, T.SCHAR, T.CHAR_U,
                                               T.POINTER, T.ENUM):
            return
        if c.semantic_parent is None or c.semantic_parent.kind not in (self.K.FUNCTION_DECL, self.K.CXX_METHOD,
                                                                       self.K.CONSTRUCTOR, self.K.FUNCTION_TEMPLATE,
                                                                       self.K.DESTRUCTOR):
            return
        children = [child for child in c.get_children() if child.kind.is_expression()]
        if len(children) != 1:
            return
        call = self.bare(children[0])
        if call.kind != self.K.CALL_EXPR or call.spelling.startswith('operator'):
            return
        where = self.span(children[0])
        if where is None:
            return
        path, start, end = where
        value = self.text_of(path)[start:end].decode(errors='replace')
        if self.text_of(path)[skip_space(self.text_of(path), end):][:1] not in (b';', b')'):
            return
        self.add(path, start, end, '((void)(' + value + '), decltype(' + value + '){})', 'ignore', scope)


def parse_one(job):
    """Parses one translation unit (in a process of its own: libclang is not
    shared between threads) and returns its sites."""
    entry, extra, root, config = job
    cindex = load_cindex()
    index = cindex.Index.create()
    try:
        tu = index.parse(entry['file'], parse_arguments(entry, extra))
    except cindex.TranslationUnitLoadError:
        return entry['file'], ['could not be parsed'], []
    errors = [str(d) for d in tu.diagnostics if d.severity >= cindex.Diagnostic.Error]
    sites = Walker(cindex, tu, root, config).run()
    return entry['file'], errors, sites


def configure(source, build, config, quiet=True, extra=()):
    args = ['cmake', '-G', 'Ninja', '-S', source, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DBREVIMAR_TESTS=ON',
            '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON', '-DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST']
    args += CONFIGS[config]['cmake'] + list(extra)
    return subprocess.run(args, cwd=source, capture_output=quiet, text=True)


def anchor(text, start):
    line_start = text.rfind(b'\n', 0, start) + 1
    line_end = text.find(b'\n', start)
    line = text[line_start:line_end if line_end >= 0 else len(text)]
    normal = b' '.join(line.split())
    return hashlib.sha1(normal).hexdigest()[:8], text.count(b'\n', 0, start) + 1, start - line_start + 1


def generate(work, source, configs, jobs):
    """The mutants of the sources in SOURCE, as records, in the order of
    their files and places."""
    extras = {}
    entries = []
    for config in configs:
        build = os.path.join(work, 'parse-' + config)
        result = configure(source, build, config, extra=['-DBREVIMAR_TESTS=OFF'])
        if result.returncode != 0:
            say('   the %s configuration does not configure here; its files are left out' % config)
            continue
        with open(os.path.join(build, 'compile_commands.json')) as f:
            database = json.load(f)
        for entry in database:
            if not entry['file'].startswith(os.path.join(source, 'src') + os.sep) or not entry['file'].endswith('.cpp'):
                continue
            compiler = (entry['arguments'] if 'arguments' in entry else shlex.split(entry['command']))[0]
            if compiler not in extras:
                extras[compiler] = compiler_settings(compiler)
            entries.append((entry, extras[compiler], source, config))
    sites = {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        for name, errors, found in pool.map(parse_one, entries):
            for error in errors[:3]:
                say('   %s: %s' % (os.path.relpath(name, source), error))
            for site in found:
                key = (site['path'], site['start'], site['end'], site['new'])
                old = sites.get(key)
                configs = set(old['configs']) if old else set()
                configs.add(site['config'])
                if old is None or CONFIG_ORDER.index(site['config']) < CONFIG_ORDER.index(old['config']):
                    sites[key] = site
                sites[key]['configs'] = sorted(configs, key=CONFIG_ORDER.index)
    texts = {}
    mutants = []
    counts = {}
    for site in sorted(sites.values(), key=lambda s: (s['path'], s['start'], s['end'], s['kind'], s['new'])):
        path = site['path']
        if path not in texts:
            with open(path, 'rb') as f:
                texts[path] = f.read()
        hashed, line, column = anchor(texts[path], site['start'])
        name = os.path.relpath(path, source)
        base = '%s:%s:%s:%s' % (name, site['scope'], hashed, site['kind'])
        counts[base] = counts.get(base, 0) + 1
        ident = base if counts[base] == 1 else '%s#%d' % (base, counts[base])
        mutants.append({'id': ident, 'file': name, 'line': line, 'column': column, 'kind': site['kind'],
                        'start': site['start'], 'end': site['end'], 'old': site['old'], 'new': site['new'],
                        'config': site['config'], 'configs': site['configs']})
    return mutants


# --------------------------------------------------------------------------
# The reviewed lists.

def read_ids(path):
    """The ids of a file (or of standard input, "-"): the first word of each
    line, blank lines and those beginning with '#' left out."""
    try:
        f = sys.stdin if path == '-' else open(path)
    except OSError as error:
        fail('cannot read %s: %s' % (path, error.strerror))
    with f:
        return [line.split()[0] for line in f if line.strip() and not line.lstrip().startswith('#')]


def unconfirmed_time_out(detail):
    """Whether DETAIL, of a caught mutant, says that its tests ran out of
    time once, with no second run to confirm it."""
    return re.search(r' ran out of time($| \()', detail) is not None


def read_list(path):
    """The ids of a reviewed list with their reasons: one mutant a line, its
    id, white space, and why; '#' begins a comment."""
    entries = {}
    if not os.path.exists(path):
        return entries
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            parts = line.split(None, 1)
            if len(parts) < 2 or not parts[1].strip():
                fail('%s:%d: a mutant without its reason: %s' % (os.path.relpath(path, ROOT), number, line))
            entries[parts[0]] = parts[1].strip()
    return entries


# --------------------------------------------------------------------------
# Running.

class Timeout(Exception):
    pass


RUNNING = set()
RUNNING_LOCK = threading.Lock()


def end_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def end_wine():
    """Ends the wine server of the run's own wine prefix and the session's
    processes it keeps (winedevice and the like), which would otherwise stay
    on, some of them busy, long after the run. The prefix is the run's alone,
    so that no other wine on the machine is touched."""
    prefix = os.environ.get('WINEPREFIX')
    if prefix and os.path.isdir(prefix) and shutil.which('wineserver'):
        subprocess.run(['wineserver', '-k'], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def stop_all(number, frame):
    """Ends the builds and tests under way, each in a process group of its
    own, and wine's server, when the run is stopped."""
    with RUNNING_LOCK:
        for process in list(RUNNING):
            end_group(process)
    end_wine()
    os._exit(128 + number)


def run_command(args, cwd, log, timeout, env=None):
    """Runs ARGS with its output appended to LOG; its exit status, or None
    when it ran out of time (its whole process group is then ended)."""
    with open(log, 'ab') as out:
        process = subprocess.Popen(args, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=env, start_new_session=True)
        with RUNNING_LOCK:
            RUNNING.add(process)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_group(process)
            process.wait()
            return None
        finally:
            # A test's own children (the program it runs) go with it.
            end_group(process)
            with RUNNING_LOCK:
                RUNNING.discard(process)


def run_shards(args, cwd, log, timeout, env, shards):
    """Runs the GoogleTest binary of ARGS as SHARDS processes side by side,
    each a share of its tests; the first status that is not 0, or 0, or None
    when one ran out of time. Tests that wait more than they work end
    sooner so."""
    env = dict(env if env is not None else os.environ)
    processes = []
    outs = []
    for index in range(shards):
        out = open('%s.%d' % (log, index), 'wb')
        outs.append(out)
        process = subprocess.Popen(args, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=dict(env, GTEST_TOTAL_SHARDS=str(shards), GTEST_SHARD_INDEX=str(index)),
                                   start_new_session=True)
        processes.append(process)
        with RUNNING_LOCK:
            RUNNING.add(process)
    deadline = time.monotonic() + timeout
    status = 0
    try:
        while processes:
            for process in list(processes):
                code = process.poll()
                if code is not None:
                    processes.remove(process)
                    if code != 0:
                        status = code
            if status != 0:
                break
            if time.monotonic() > deadline:
                status = None
                break
            time.sleep(0.05)
    finally:
        for process in processes:
            end_group(process)
            process.wait()
        with RUNNING_LOCK:
            for process in processes:
                RUNNING.discard(process)
        for out in outs:
            out.close()
        with open(log, 'ab') as whole:
            for index in range(shards):
                with open('%s.%d' % (log, index), 'rb') as part:
                    whole.write(part.read())
                os.unlink('%s.%d' % (log, index))
    return status


TARGETS = ['brevimar', 'unit_tests', 'e2e_tests']


def build_environment(work):
    """The copies share one compiler cache, with paths taken relative to the
    work folder: a file compiled in one copy, or put back after a mutant, is
    not compiled again."""
    return dict(os.environ, CCACHE_DIR=os.path.join(work, 'ccache'), CCACHE_BASEDIR=work, CCACHE_NOHASHDIR='true',
                CCACHE_MAXSIZE='4G')
BINARIES = ['unit_tests', 'e2e_tests']


class Copy:
    """A kept copy of the sources with a build of one configuration, in which
    mutants are put one at a time."""

    def __init__(self, work, config, number):
        self.config = config
        self.dir = os.path.join(work, '%s-%d' % (config, number))
        self.tree = os.path.join(self.dir, 'tree')
        self.build = os.path.join(self.dir, 'build')
        self.log = os.path.join(self.dir, 'setup.log')
        self.prefix = []
        self.suffix = ''
        if config == 'windows':
            # As ctest runs them: a start that wine fails before the program
            # began is made again, and the session's processes keep no pipe.
            self.prefix = ['sh', os.path.join(ROOT, 'cmake', 'run-under-wine.sh')]
            self.suffix = '.exe'

    def prepare(self, names, source, jobs, env):
        """Brings the copy to the sources as they are and builds it."""
        os.makedirs(self.dir, exist_ok=True)
        # Some tests run the program as another user, who must reach it.
        for folder in (os.path.dirname(self.dir), self.dir):
            os.chmod(folder, 0o755)
        sync_tree(names, source, self.tree)
        open(self.log, 'w').close()
        if not os.path.exists(os.path.join(self.build, 'build.ninja')):
            # Warnings are errors, as in every build the project makes: a
            # mutant that the compiler warns of never gets past a build.
            extra = ['-DBREVIMAR_WERROR=ON']
            if shutil.which('ccache'):
                extra.append('-DCMAKE_CXX_COMPILER_LAUNCHER=ccache')
            result = configure(self.tree, self.build, self.config, extra=extra)
            with open(self.log, 'a') as f:
                f.write(result.stdout + result.stderr)
            if result.returncode != 0:
                return False
        return self.make(jobs, env, 1800) == 0

    def make(self, jobs, env, timeout):
        return run_command(['ninja', '-C', self.build, '-j', str(jobs)] + TARGETS, self.build, self.log, timeout,
                           env)

    def binary(self, name):
        return os.path.join(self.build, 'tests', name + self.suffix)

    def test(self, name, arguments, log, timeout, env=None, shards=1):
        if shards > 1:
            return run_shards(self.prefix + [self.binary(name)] + arguments, os.path.join(self.build, 'tests'), log,
                              timeout, env, shards)
        return run_command(self.prefix + [self.binary(name)] + arguments, os.path.join(self.build, 'tests'), log,
                           timeout, env)

    def tests(self, name):
        out = subprocess.run(self.prefix + [self.binary(name), '--gtest_list_tests'],
                             cwd=os.path.join(self.build, 'tests'), capture_output=True, text=True).stdout
        names = []
        suite = None
        for line in out.splitlines():
            if not line.strip() or line.startswith('Running main()'):
                continue
            if not line.startswith(' '):
                suite = line.split('#')[0].strip()
            elif suite:
                names.append(suite + line.split('#')[0].strip())
        return names


def durations(log):
    """The time each test took, in seconds, from a GoogleTest log."""
    times = {}
    with open(log, errors='replace') as f:
        for line in f:
            match = re.match(r'^\[ +(OK|FAILED|SKIPPED) +\] (\S+) .*\((\d+) ms\)$', line.rstrip())
            if match:
                times[match.group(2)] = int(match.group(3)) / 1000.0
    return times


def failed_tests(log):
    names = []
    with open(log, errors='replace') as f:
        for line in f:
            if line.startswith('[  FAILED  ] ') and '(' in line:
                names.append(line[len('[  FAILED  ] '):].split(' (')[0].split(',')[0].strip())
    return names


def sanitizer_finding(log):
    """The first report of a sanitizer in LOG ("AddressSanitizer:
    heap-buffer-overflow", "LeakSanitizer: detected memory leaks", a
    "runtime error" of UndefinedBehaviorSanitizer), or None."""
    with open(log, errors='replace') as f:
        for line in f:
            match = re.search(r'ERROR: (LeakSanitizer: detected memory leaks|\w+Sanitizer: [\w-]+)', line) or \
                re.search(r'(runtime error: .*)', line)
            if match:
                return match.group(1).strip()
    return None


def gtest_filter(chosen, every):
    """A --gtest_filter for the tests CHOSEN of the list EVERY, whole suites
    named by their pattern."""
    chosen = set(chosen)
    suites = {}
    for name in every:
        suites.setdefault(name.rsplit('.', 1)[0], []).append(name)
    parts = []
    for suite, names in suites.items():
        inside = [n for n in names if n in chosen]
        if inside and len(inside) == len(names):
            parts.append(suite + '.*')
        else:
            parts.extend(inside)
    return ':'.join(parts)


class Coverage:
    """Which tests execute which lines of src/, from a build with gcov's
    counters in which every test runs alone."""

    def __init__(self, work, config):
        self.config = config
        self.dir = os.path.join(work, 'coverage-' + config)
        self.lines = {}      # (file, line) -> set of (binary, test)
        self.executable = set()

    def load(self, key):
        path = os.path.join(self.dir, 'coverage.json')
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            return False
        if data.get('key') != key:
            return False
        tests = data['tests']
        for place, numbers in data['lines'].items():
            name, line = place.rsplit(':', 1)
            self.lines[(name, int(line))] = {tuple(tests[n]) for n in numbers}
        self.executable = {(p.rsplit(':', 1)[0], int(p.rsplit(':', 1)[1])) for p in data['executable']}
        return True

    def make(self, key, names, source, jobs):
        say('== measuring which tests run which lines (%s)' % self.config)
        copy = Copy(os.path.dirname(self.dir), self.config, 0)
        copy.dir = self.dir
        copy.tree = os.path.join(self.dir, 'tree')
        copy.build = os.path.join(self.dir, 'build')
        copy.log = os.path.join(self.dir, 'setup.log')
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o755)
        sync_tree(names, source, copy.tree)
        open(copy.log, 'w').close()
        if not os.path.exists(os.path.join(copy.build, 'build.ninja')):
            result = configure(copy.tree, copy.build, self.config,
                               extra=['-DCMAKE_BUILD_TYPE=Debug', '-DCMAKE_CXX_FLAGS=--coverage',
                                      '-DBREVIMAR_HARDENING=OFF'])
            if result.returncode != 0:
                say('   the coverage build does not configure; see ' + copy.log)
                return False
        if copy.make(jobs, build_environment(os.path.dirname(self.dir)), 3600) != 0:
            say('   the coverage build failed; see ' + copy.log)
            return False
        gcov = 'gcov'
        if self.config == 'windows':
            gcov = 'x86_64-w64-mingw32-gcov-posix' if shutil.which('x86_64-w64-mingw32-gcov-posix') \
                else 'x86_64-w64-mingw32-gcov'
        notes = []
        for folder, _, files in os.walk(copy.build):
            notes.extend(os.path.join(folder, f) for f in files if f.endswith('.gcno'))
        tests = [(binary, name) for binary in BINARIES for name in copy.tests(binary)]
        if not tests:
            say('   the coverage build lists no tests; see ' + copy.log)
            return False
        strip = len([p for p in copy.build.split(os.sep) if p])
        data_dir = os.path.join(self.dir, 'data')
        shutil.rmtree(data_dir, ignore_errors=True)
        os.makedirs(data_dir)

        def one(numbered):
            number, (binary, name) = numbered
            prefix = os.path.join(data_dir, str(number))
            env = dict(os.environ, GCOV_PREFIX=prefix, GCOV_PREFIX_STRIP=str(strip))
            log = prefix + '.log'
            run_command(copy.prefix + [copy.binary(binary), '--gtest_filter=' + name],
                        os.path.join(copy.build, 'tests'), log, 600, env)
            datas = []
            for folder, _, files in os.walk(prefix):
                for f in files:
                    if f.endswith('.gcda'):
                        datas.append(os.path.join(folder, f))
            for data in datas:
                note = os.path.join(copy.build, os.path.relpath(data, prefix))[:-5] + '.gcno'
                target = data[:-5] + '.gcno'
                if os.path.exists(note) and not os.path.exists(target):
                    os.symlink(note, target)
            covered = {}
            executable = set()
            for start in range(0, len(datas), 40):
                out = subprocess.run([gcov, '--json-format', '--stdout'] + datas[start:start + 40],
                                     cwd=copy.build, capture_output=True, text=True).stdout
                for line in out.splitlines():
                    try:
                        report = json.loads(line)
                    except ValueError:
                        continue
                    for record in report.get('files', []):
                        path = os.path.normpath(os.path.join(copy.build, record['file']))
                        if not path.startswith(os.path.join(copy.tree, 'src') + os.sep):
                            continue
                        name_ = os.path.relpath(path, copy.tree)
                        for entry in record['lines']:
                            executable.add((name_, entry['line_number']))
                            if entry['count'] > 0:
                                covered[(name_, entry['line_number'])] = True
            shutil.rmtree(prefix, ignore_errors=True)
            return number, covered, executable

        lines = {}
        executable = set()
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for number, covered, seen in pool.map(one, enumerate(tests)):
                executable |= seen
                for place in covered:
                    lines.setdefault(place, []).append(number)
        data = {'key': key, 'tests': tests,
                'lines': {'%s:%d' % place: numbers for place, numbers in lines.items()},
                'executable': ['%s:%d' % place for place in sorted(executable)]}
        with open(os.path.join(self.dir, 'coverage.json'), 'w') as f:
            json.dump(data, f)
        return self.load(key)

    def tests_for(self, name, line):
        """The tests that run the line, or None when it holds no code that
        gcov counts (a declaration, a constant worked out by the compiler)."""
        if (name, line) in self.lines:
            return self.lines[(name, line)]
        if (name, line) in self.executable:
            return set()
        return None


class Runner:
    def __init__(self, options, names, source, key):
        self.options = options
        self.names = names
        self.source = source
        self.key = key
        self.work = options.work
        self.env = build_environment(self.work)
        self.free = {}
        self.baseline = {}
        self.every = {}
        self.durations = {}
        self.elsewhere = {}
        self.errors = []
        self.threads = []
        self.wanted = {}
        self.ready = threading.Condition()
        self.coverage = {}
        self.started = time.monotonic()
        self.stopped = False

    def setup(self, wanted):
        """Builds the copies of each configuration WANTED (a count of copies
        for each), and runs the tests in one of them unchanged: they must
        pass without a mutant. The configurations are made side by side, in
        threads of their own; each is in self.free once it is ready, and
        self.ready is told. A configuration asked for again is made once."""
        with self.ready:
            wanted = {c: n for c, n in wanted.items() if c not in self.wanted}
            self.wanted.update(wanted)
        if not wanted:
            return
        build_jobs = max(2, (os.cpu_count() or 2) // 2)
        if 'windows' in wanted:
            # The wine prefix is made once, before tests start wine side by side.
            # The wine server and the session's processes that this starts keep
            # the streams they are given until the server ends: given pipes,
            # the run would wait on them for ever.
            subprocess.run(['wine', 'wineboot', '--init'], env=dict(os.environ, WINEDEBUG='-all'),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        errors = self.errors

        def one(config):
            try:
                prepare(config)
            finally:
                with self.ready:
                    self.ready.notify_all()

        def prepare(config):
            copies = [Copy(self.work, config, n + 1) for n in range(wanted[config])]
            say('== building %d copies of the %s configuration in %s' % (len(copies), config, self.work))
            first = copies[0]
            if not first.prepare(self.names, self.source, build_jobs, self.env):
                errors.append('the unchanged sources do not build in %s; see %s' % (first.dir, first.log))
                return
            # The other copies are built (from the cache) while the tests run
            # in the first one.
            rest = threading.Thread(target=lambda: [c.prepare(self.names, self.source, build_jobs, self.env)
                                                    or errors.append('%s does not build; see %s' % (c.dir, c.log))
                                                    for c in copies[1:]])
            rest.start()
            times = {}
            fast = self.fast_env(config)
            for binary in BINARIES:
                log = os.path.join(first.dir, 'baseline-%s.log' % binary)
                open(log, 'w').close()
                began = time.monotonic()
                status = first.test(binary, [], log, 1800, fast)
                times[binary] = time.monotonic() - began
                self.durations[(config, binary)] = durations(log)
                self.elsewhere[(config, binary)] = set()
                if status != 0 and fast is not None:
                    # Tests that fail with their temporary files in --tmpdir
                    # (those that depend on an order of listing, say) run
                    # with the system's temporary folder, where they pass.
                    failed = failed_tests(log)
                    say('   %s: %s fails with --tmpdir, and runs without it: %s' % (config, binary, ', '.join(failed)))
                    again = os.path.join(first.dir, 'baseline-%s-elsewhere.log' % binary)
                    open(again, 'w').close()
                    status = first.test(binary, ['--gtest_filter=' + ':'.join(failed)], again, 1800) if failed else 1
                    self.durations[(config, binary)].update(durations(again))
                    self.elsewhere[(config, binary)] = set(failed)
                    log = again
                if status != 0:
                    # A test that fails once and then passes is a flaky one,
                    # said so, which can make a mutant look caught.
                    failed = failed_tests(log)
                    again = os.path.join(first.dir, 'baseline-%s-again.log' % binary)
                    open(again, 'w').close()
                    if failed and first.test(binary, ['--gtest_filter=' + ':'.join(failed)], again, 1800) == 0:
                        say('   %s: %s failed once unchanged, and passed again: %s' % (config, binary,
                                                                                    ', '.join(sorted(set(failed)))))
                        status = 0
                    log = again
                if status != 0:
                    errors.append('the tests fail without a mutant in %s; see %s' % (first.dir, log))
                self.every[(config, binary)] = first.tests(binary)
                if not self.every[(config, binary)]:
                    errors.append('%s lists no tests in %s' % (binary, first.dir))
            rest.join()
            self.baseline[config] = times
            say('   %s: the tests take %s unchanged' % (config, ', '.join('%s %.0f s' % kv for kv in times.items())))
            if errors:
                return
            # A sanitizer's build runs the tests that the coverage of its
            # plain configuration names.
            if self.options.coverage and config not in SANITIZED.values():
                coverage = Coverage(self.work, config)
                if not coverage.load(self.key) and not coverage.make(self.key, self.names, self.source, build_jobs):
                    errors.append('the coverage of the %s configuration could not be measured' % config)
                    return
                self.coverage[config] = coverage
            free = queue.Queue()
            for copy in copies:
                free.put(copy)
            self.free[config] = free

        threads = [threading.Thread(target=one, args=(config,), daemon=True) for config in wanted]
        with self.ready:
            self.threads += threads
        for thread in threads:
            thread.start()

    def setting_up(self):
        with self.ready:
            return any(thread.is_alive() for thread in self.threads)

    def fast_env(self, config):
        """The environment of the tests with their temporary files in
        --tmpdir (the Windows tests under wine take theirs from wine)."""
        if not self.options.tmpdir or config == 'windows':
            return None
        os.makedirs(self.options.tmpdir, exist_ok=True)
        os.chmod(self.options.tmpdir, 0o1777)
        return dict(os.environ, TMPDIR=self.options.tmpdir)

    def take(self, config):
        return self.free[config].get()

    def give(self, copy):
        self.free[copy.config].put(copy)

    def plan(self, mutant, copy):
        """The test runs for MUTANT: (binary, filter) pairs in order, or None
        when no test runs its line."""
        coverage = self.coverage.get(plain_config(mutant['config']))
        every = {b: self.every[(mutant['config'], b)] for b in BINARIES}
        if coverage is not None:
            tests = coverage.tests_for(mutant['file'], mutant['line'])
            if tests is not None:
                if not tests:
                    return None
                return self.runs(mutant['config'], {b: [name for b_, name in tests if b_ == b] for b in BINARIES})
        return self.runs(mutant['config'], every)

    def runs(self, config, chosen):
        """(binary, filter, expected seconds, environment) for the tests
        CHOSEN of each binary, the quicker tests first."""
        runs = []
        fast = self.fast_env(config)
        for binary in BINARIES:
            times = self.durations[(config, binary)]
            every = self.every[(config, binary)]
            names = chosen.get(binary, [])
            elsewhere = self.elsewhere.get((config, binary), set())
            # GoogleTest runs the tests of one filter in its own order, so the
            # slow ones (a second or more) get a run of their own, after.
            quick = config != 'windows'
            groups = [(fast, [n for n in names if n not in elsewhere and (not quick or times.get(n, 0) < 1)]),
                      (fast, [n for n in names if n not in elsewhere and quick and times.get(n, 0) >= 1]),
                      (None, [n for n in names if n in elsewhere])]
            for env, group in groups:
                if group:
                    pattern = gtest_filter(group, every) if len(group) < len(every) else '*'
                    runs.append((binary, pattern, self.expected(config, binary, group), env))
        return runs

    def expected(self, config, binary, tests):
        times = self.durations[(config, binary)]
        return sum(times.get(name, 1.0) for name in tests)

    def try_one(self, mutant):
        """The result of MUTANT. Without --coverage a mutant of a file that
        several configurations compile, which survives in the first, is tried
        in the next: a line that only the Windows host runs is caught under
        wine, as a run with --coverage would try it there at once."""
        if self.stopped or (self.options.budget and time.monotonic() - self.started > self.options.budget):
            self.stopped = True
            return {'status': 'untried', 'detail': 'out of time'}
        configs = [mutant['config']]
        if not self.options.coverage:
            configs += [c for c in mutant.get('configs', []) if c not in configs]
        if self.options.sanitize:
            # Last, and only for a survivor: its first configuration that a
            # sanitizer build is made of.
            configs += [SANITIZED[c] for c in [mutant['config']] + mutant.get('configs', []) if c in SANITIZED][:1]
        seconds = 0
        result = {'status': 'untried', 'detail': 'its configuration could not be set up'}
        for config in configs:
            if config in SANITIZED.values() and result.get('detail') == 'no test runs the line':
                break
            if config not in self.wanted:
                self.setup({config: self.options.jobs})
            with self.ready:
                while config not in self.free and self.setting_up() and not self.errors:
                    self.ready.wait(1)
            if config not in self.free:
                continue
            survived = result
            result = self.try_in(mutant, config)
            seconds += result.get('seconds', 0)
            result['seconds'] = seconds
            if config in SANITIZED.values() and result['status'] in ('unbuilt', 'untried'):
                # The sanitizer's build tells nothing then: the mutant
                # survived the plain one.
                survived['seconds'] = seconds
                survived['detail'] += ' (and %s in the %s build)' % (result['detail'], config)
                return survived
            if result['status'] != 'survived':
                if config != mutant['config']:
                    result['detail'] += ' (in the %s build)' % config
                break
        return result

    def try_in(self, mutant, config):
        copy = self.take(config)
        began = time.monotonic()
        target = os.path.join(copy.tree, mutant['file'])
        with open(os.path.join(self.source, mutant['file']), 'rb') as f:
            original = f.read()
        start, end = mutant['start'], mutant['end']
        if original[start:end].decode(errors='replace') != mutant['old']:
            self.give(copy)
            return {'status': 'unbuilt', 'detail': 'the text is not where it was found'}
        log = os.path.join(copy.dir, 'mutant.log')
        try:
            with open(target, 'wb') as f:
                f.write(original[:start] + mutant['new'].encode() + original[end:])
            with open(log, 'w') as f:
                f.write('%s\n' % mutant['id'])
            copy.log = log
            status = copy.make(2, self.env, 600)
            if status != 0:
                return {'status': 'unbuilt', 'detail': 'does not compile' if status is not None else 'the build hangs',
                        'seconds': time.monotonic() - began}
            runs = self.plan(dict(mutant, config=config), copy)
            if runs is None:
                return {'status': 'survived', 'detail': 'no test runs the line', 'seconds': time.monotonic() - began}
            for binary, pattern, expected, env in runs:
                # A mutant that makes a test hang is caught when the tests
                # take five times as long as they do unchanged.
                limit = 20 + 5 * expected
                arguments = ['--gtest_fail_fast', '--gtest_filter=' + pattern]
                shards = self.options.shards if expected > 3 else 1
                status = copy.test(binary, arguments, log, limit, env, shards)
                if status is None:
                    status, detail = self.again_after_time_out(copy, target, original, binary, arguments, log,
                                                               expected, env, shards)
                    if status is None:
                        return {'status': 'caught', 'detail': detail, 'seconds': time.monotonic() - began}
                    if status == 'unjudged':
                        return {'status': 'untried', 'detail': detail, 'seconds': time.monotonic() - began}
                if status != 0:
                    failed = failed_tests(log)
                    detail = failed[0] if failed else '%s exited with %d' % (binary, status)
                    finding = sanitizer_finding(log)
                    if finding:
                        detail += ': ' + finding
                    return {'status': 'caught', 'detail': detail, 'seconds': time.monotonic() - began}
            return {'status': 'survived', 'detail': 'every test passed', 'seconds': time.monotonic() - began}
        finally:
            with open(target, 'wb') as f:
                f.write(original)
            self.give(copy)

    def again_after_time_out(self, copy, target, original, binary, arguments, log, expected, env, shards):
        """A test run of the mutant in COPY that ran out of time, run once
        more: the unchanged time was measured at the start, and on a loaded
        machine a third of such runs then pass. The same tests run first on
        the unchanged sources, for a fresh measure of their time, then on the
        mutant again with five times that. Gives the second run's status
        (None when it ran out of time again, with the detail to record), or
        'unjudged' when the unchanged sources do not pass it now."""
        with open(target, 'rb') as f:
            mutated = f.read()
        unchanged_log = os.path.join(copy.dir, 'unchanged.log')
        open(unchanged_log, 'w').close()
        with open(target, 'wb') as f:
            f.write(original)
        if copy.make(2, self.env, 600) != 0:
            return 'unjudged', 'ran out of time, and the unchanged sources did not build again'
        began = time.monotonic()
        status = copy.test(binary, arguments, unchanged_log, 1800, env, shards)
        fresh = time.monotonic() - began
        if status != 0:
            return 'unjudged', 'ran out of time, and the same tests fail unchanged now (see %s)' % unchanged_log
        with open(target, 'wb') as f:
            f.write(mutated)
        if copy.make(2, self.env, 600) != 0:
            return 'unjudged', 'ran out of time, and did not build again'
        limit = 20 + 5 * max(fresh, expected)
        with open(log, 'a') as f:
            f.write('== ran out of time; once more with %.0f s, the unchanged tests having taken %.0f s now\n'
                    % (limit, fresh))
        status = copy.test(binary, arguments, log, limit, env, shards)
        if status is None:
            return None, '%s ran out of time twice (%.0f s, unchanged %.0f s)' % (binary, limit, fresh)
        return status, ''


def place_by_coverage(options, names, source, key, mutants):
    """Tries a mutant of a file that several configurations compile in the
    first one whose tests run its line: the shared code that only Windows
    runs (its names' case, say) is tested under wine."""
    several = [m for m in mutants if len(m.get('configs', [])) > 1]
    if not several:
        return
    configs = sorted({c for m in several for c in m['configs']}, key=CONFIG_ORDER.index)
    coverages = {}
    for config in configs:
        coverage = Coverage(options.work, config)
        if coverage.load(key) or coverage.make(key, names, source, max(2, (os.cpu_count() or 2) // 2)):
            coverages[config] = coverage
    for m in several:
        for config in m['configs']:
            if config in coverages and coverages[config].tests_for(m['file'], m['line']):
                m['config'] = config
                break


def describe(mutant):
    old = ' '.join(mutant['old'].split())
    new = ' '.join(mutant['new'].split())
    if len(old) > 60:
        old = old[:57] + '...'
    if len(new) > 60:
        new = new[:57] + '...'
    return '%s:%d: %s: "%s" -> "%s"' % (mutant['file'], mutant['line'], mutant['kind'], old, new)


def main(argv):
    parser = argparse.ArgumentParser(prog='tests/mutation/run --generated',
                                     description='Makes mutants of src/ and runs the tests on each.')
    parser.add_argument('--generated', action='store_true', help=argparse.SUPPRESS)
    parser.add_argument('--list', action='store_true', help='print the mutants and try none')
    parser.add_argument('--sample', type=int, help='try only N mutants chosen at random (not the listed ones)')
    parser.add_argument('--seed', default='0', help='the seed of the sample (any text: a commit, say)')
    parser.add_argument('--jobs', type=int, default=int(os.environ.get('JOBS', 0)) or max(1, (os.cpu_count() or 2) // 2),
                        help='mutants tried side by side, each in a copy of its own')
    parser.add_argument('--work', default=os.path.join(ROOT, 'build-mutation'),
                        help='where the kept copies are (default: build-mutation in the clone)')
    parser.add_argument('--budget', type=float, default=0, help='start no mutant after this many seconds')
    parser.add_argument('--coverage', action='store_true',
                        help='run only the tests that run the mutated line (measured once with gcov)')
    parser.add_argument('--config', action='append', choices=CONFIG_ORDER,
                        help='only the mutants of this configuration (again for more)')
    parser.add_argument('--kind', action='append', help='only the mutants of this kind (again for more)')
    parser.add_argument('--try-in', action='append', choices=CONFIG_ORDER, metavar='CONFIG',
                        help='try the mutants in this configuration only, not in the others that compile them, '
                             'and only those it compiles (again for more)')
    parser.add_argument('--results', help='write every result to this file, one mutant a line')
    parser.add_argument('--shards', type=int, default=1,
                        help='run tests that take more than 3 s as this many processes side by side')
    parser.add_argument('--shuffle', metavar='SEED',
                        help='try the mutants in an order drawn from SEED, so that a run stopped early has tried some '
                             'of every part')
    parser.add_argument('--tmpdir', help='the temporary folder of the tests (a tmpfs makes them quicker)')
    parser.add_argument('--resume', help='take the results of this file of an earlier run, and try only the rest')
    parser.add_argument('--ids', metavar='LIST', action='append',
                        help='only the mutants named in LIST ("-": standard input), each line an id, the rest of the '
                             'line ignored, as in tests/mutation/survivors (again for more)')
    parser.add_argument('--sanitize', action='store_true',
                        help='try a mutant that survives its build once more in an AddressSanitizer + '
                             'UndefinedBehaviorSanitizer build of that configuration, made when first needed')
    parser.add_argument('files', nargs='*', metavar='FILE',
                        help='only the mutants of these files (or folders), or of these ids (an argument with a ":")')
    options = parser.parse_args(argv)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_all)

    for tool in ('cmake', 'ninja'):
        if not shutil.which(tool):
            fail('needs %s' % tool)
    os.makedirs(options.work, exist_ok=True)
    options.work = os.path.abspath(options.work)
    # The Windows tests run in a wine prefix of the run's own, whose server
    # is ended when the run ends, however it ends.
    os.environ['WINEPREFIX'] = os.path.join(options.work, 'wine')
    atexit.register(end_wine)
    names = source_files(ROOT)
    source = os.path.join(options.work, 'source')
    os.makedirs(source, exist_ok=True)
    sync_tree(names, ROOT, source)
    key = tree_key(source, names)
    coverage_key = tree_key(source, names, generator=False)

    cache = os.path.join(options.work, 'mutants.json')
    mutants = None
    try:
        with open(cache) as f:
            stored = json.load(f)
        if stored.get('key') == key:
            mutants = stored['mutants']
    except (OSError, ValueError):
        pass
    if mutants is None:
        say('== making the mutants of src/')
        began = time.monotonic()
        configs = [c for c in CONFIG_ORDER if c != 'windows' or shutil.which('x86_64-w64-mingw32-g++-posix')]
        mutants = generate(options.work, source, configs, max(1, options.jobs))
        say('   %d mutants in %.0f s' % (len(mutants), time.monotonic() - began))
        with open(cache, 'w') as f:
            json.dump({'key': key, 'mutants': mutants}, f)

    equivalent = read_list(os.path.join(HERE, 'equivalent'))
    survivors = read_list(os.path.join(HERE, 'survivors'))
    known = {m['id'] for m in mutants}
    for name, entries in (('equivalent', equivalent), ('survivors', survivors)):
        for ident in sorted(set(entries) - known):
            say('note: tests/mutation/%s names a mutant that is made no more: %s' % (name, ident))

    chosen = mutants
    ids = [f for f in options.files if ':' in f]
    for path in options.ids or []:
        ids += read_ids(path)
    files = [f for f in options.files if ':' not in f]
    if files or ids:
        # The mutants of the files given and those named, in the order made.
        wanted = [os.path.normpath(os.path.relpath(os.path.abspath(f), ROOT)) for f in files]
        named = set(ids)
        for ident in sorted(named - known):
            say('note: no mutant of this id is made: %s' % ident)
        chosen = [m for m in chosen if m['id'] in named or
                  any(m['file'] == w or m['file'].startswith(w + os.sep) for w in wanted)]
    if options.config:
        chosen = [m for m in chosen if m['config'] in options.config]
    if options.kind:
        chosen = [m for m in chosen if m['kind'] in options.kind or
                  any(k.endswith('-') and m['kind'].startswith(k) for k in options.kind)]
    if options.try_in:
        for m in chosen:
            m['configs'] = [c for c in m.get('configs', [m['config']]) if c in options.try_in]
            if m['configs'] and m['config'] not in m['configs']:
                m['config'] = m['configs'][0]
        chosen = [m for m in chosen if m['configs']]
    if options.list:
        for m in chosen:
            mark = ' (equivalent)' if m['id'] in equivalent else ' (a known survivor)' if m['id'] in survivors else ''
            say('%s  [%s]%s\n    %s' % (m['id'], m['config'], mark, describe(m)))
        say('%d mutants' % len(chosen))
        return 0
    if options.sample is not None:
        pool = sorted((m for m in chosen if m['id'] not in equivalent and m['id'] not in survivors),
                      key=lambda m: m['id'])
        chosen = random.Random(options.seed).sample(pool, min(options.sample, len(pool)))
        say('== a sample of %d of the %d mutants not listed, seed %s' % (len(chosen), len(pool), options.seed))

    results = {}
    if options.resume:
        with open(options.resume) as f:
            for line in f:
                fields = line.rstrip('\n').split('\t')
                # A line that no test ran is looked at again: another
                # configuration's tests may run it now. So is a catch by a
                # time-out that no second run confirmed, as runs before the
                # second run's time did.
                if len(fields) >= 6 and fields[1] in ('caught', 'survived', 'unbuilt') \
                        and fields[5] != 'no test runs the line' and not unconfirmed_time_out(fields[5]):
                    results[fields[0]] = {'status': fields[1], 'seconds': float(fields[4]), 'detail': fields[5]}
    todo = []
    for m in chosen:
        if m['id'] in results:
            continue
        if m['id'] in equivalent:
            results[m['id']] = {'status': 'equivalent', 'detail': equivalent[m['id']]}
        else:
            todo.append(m)
    if options.coverage:
        place_by_coverage(options, names, source, coverage_key, todo)
    wanted = {}
    for m in todo:
        for config in [m['config']] if options.coverage else m.get('configs', [m['config']]):
            wanted[config] = min(options.jobs, wanted.get(config, 0) + 1)
    runner = Runner(options, names, source, coverage_key)
    runner.setup(wanted)
    say('== trying %d mutants, %d side by side' % (len(todo), options.jobs))
    began = time.monotonic()
    # The mutants of one file after each other, so that a copy rebuilds the
    # unchanged file as rarely as it can.
    order = sorted(todo, key=lambda m: (CONFIG_ORDER.index(m['config']), m['file'], m['start']))
    if options.sample is not None:
        order = todo
    elif options.shuffle is not None:
        random.Random(options.shuffle).shuffle(order)
    done = 0
    results_file = open(options.results, 'w') if options.results else None

    def record(m, r):
        if results_file:
            results_file.write('%s\t%s\t%s\t%s\t%.1f\t%s\n' % (m['id'], r['status'], m['config'], describe(m),
                                                              r.get('seconds', 0), r.get('detail', '')))
            results_file.flush()
    for m in chosen:
        if m['id'] in results:
            record(m, results[m['id']])
    pending = list(order)
    out = threading.Lock()

    def next_mutant():
        """The first mutant waiting whose configuration is ready, waiting
        for one to be; None when all are done."""
        with runner.ready:
            while True:
                if runner.errors:
                    return None
                for index, m in enumerate(pending):
                    if m['config'] in runner.free:
                        return pending.pop(index)
                if not pending or not runner.setting_up():
                    return None
                runner.ready.wait(1)

    def work():
        nonlocal done
        while True:
            m = next_mutant()
            if m is None:
                return
            result = runner.try_one(m)
            with out:
                results[m['id']] = result
                record(m, result)
                done += 1
                if result['status'] != 'untried':
                    say('%5d/%d %-9s %s  [%s, %.0f s]' % (done, len(order), result['status'], m['id'],
                                                         result['detail'], result.get('seconds', 0)))
                    if result['status'] == 'survived':
                        say('            ' + describe(m))
    workers = [threading.Thread(target=work) for _ in range(options.jobs)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    if runner.errors:
        fail('; '.join(runner.errors))
    for m in pending:
        results[m['id']] = {'status': 'untried', 'detail': 'its configuration could not be set up'}
    seconds = time.monotonic() - began

    if results_file:
        results_file.close()
    table = {}
    for m in chosen:
        status = results[m['id']]['status']
        if status == 'survived' and m['id'] in survivors:
            status = 'known'
        row = table.setdefault(subsystem(m['file']), {})
        row[status] = row.get(status, 0) + 1
    columns = ['caught', 'survived', 'known', 'equivalent', 'unbuilt', 'untried']
    say('')
    say('%-16s %7s' % ('', 'mutants') + ''.join(' %10s' % c for c in columns) + ' %8s' % 'caught %')
    total = {}
    for name in [n for _, n in SUBSYSTEMS] + ['other']:
        if name not in table:
            continue
        row = table[name]
        for c in columns:
            total[c] = total.get(c, 0) + row.get(c, 0)
        say(line_of(name, row, columns))
    say(line_of('all', total, columns))
    say('(known: survivors that tests/mutation/survivors lists; unbuilt: mutants that do not compile)')
    say('%d mutants tried in %.0f s' % (sum(1 for m in todo if results[m['id']]['status'] != 'untried'), seconds))

    now_caught = [i for i in survivors if i in results and results[i]['status'] == 'caught']
    for ident in now_caught:
        say('now caught, to take out of tests/mutation/survivors: ' + ident)
    new = [m for m in chosen if results[m['id']]['status'] == 'survived' and m['id'] not in survivors]
    if new:
        say('')
        say('%d mutants survived that no list names:' % len(new))
        for m in new:
            say('  %s\n      %s' % (m['id'], describe(m)))
        return 1
    untried = sum(1 for m in todo if results[m['id']]['status'] == 'untried')
    if untried:
        say('%d mutants not tried in the time given' % untried)
    return 0


def line_of(name, row, columns):
    count = sum(row.get(c, 0) for c in columns)
    judged = row.get('caught', 0) + row.get('survived', 0) + row.get('known', 0)
    share = '%.1f' % (100.0 * row.get('caught', 0) / judged) if judged else '-'
    return '%-16s %7d' % (name, count) + ''.join(' %10d' % row.get(c, 0) for c in columns) + ' %8s' % share


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
