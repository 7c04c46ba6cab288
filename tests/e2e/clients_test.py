#!/usr/bin/env python3
"""Real clients read brevimar's JSON and CSV, as scripts and CI read them.

Python's json module (strict: UTF-8 only, no raw control character) and csv
module, and jq, read every document and table of these runs, and what they
read must equal what the text prints for the same tree, on one processor and
on all: the totals, the evaluated and skipped counts, each file's block of -s,
and the families' blocks of --by-family against the sums of -s by family. The
names must come back exactly, byte for byte, whatever they hold. Failed runs
leave a document that says so, and a partial count says "partial": true. The
README's recipe for a tree too big for one machine (NUL-list shards, GNU
parallel, the counts summed by jq) gives the totals of one run over the whole.

    clients_test.py BREVIMAR_BINARY
"""

import csv
import io
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = None  # a copy that every user may run, made in setUpModule

FAMILIES = {"c-family": "C-family", "perl": "Perl", "sql": "SQL", "pascal": "Pascal"}
EXTENSIONS = {
    **{ext: "c-family" for ext in ("c", "C", "cc", "cxx", "cpp", "h", "hh", "hpp", "java", "jav")},
    **{ext: "perl" for ext in ("pl", "pm", "cgi")},
    "sql": "sql",
    **{ext: "pascal" for ext in ("pas", "dpr")},
}
COUNTS = ("code_lines", "comment_lines", "empty_lines", "code_chars", "comment_chars", "whitespace_chars")
CSV_HEADER = ["name", "family", *COUNTS]

# A statistics block of the text, or its short form when nothing was counted.
BLOCK = (
    rb"\nCode characters: +(\d+) \( *[\d.]+%\)   Lines of code: +(\d+) \( *[\d.]+%\)"
    rb"\nComment characters: +(\d+) \( *[\d.]+%\)   Comment lines: +(\d+) \( *[\d.]+%\)"
    rb"\nWhitespace characters: +(\d+) \( *[\d.]+%\)   Empty lines: +(\d+) \( *[\d.]+%\)"
    rb"\n-+   -+\nTotal characters: +\d+ +Total lines: +\d+\n\n"
    rb"|\nTotal characters: 0            Total lines: 0\n\n"
)


def block_counts(match, first_group=1):
    """The six counts of a block that MATCH found, its groups from FIRST_GROUP."""
    groups = match.groups()[first_group - 1 : first_group + 5]
    if groups[0] is None:
        return dict.fromkeys(COUNTS, 0)
    code_chars, code_lines, comment_chars, comment_lines, white_chars, empty_lines = map(int, groups)
    return {
        "code_lines": code_lines,
        "comment_lines": comment_lines,
        "empty_lines": empty_lines,
        "code_chars": code_chars,
        "comment_chars": comment_chars,
        "whitespace_chars": white_chars,
    }


def blocks(out):
    return [block_counts(m) for m in re.finditer(BLOCK, out)]


def add(totals, counts):
    for key in COUNTS:
        totals[key] = totals.get(key, 0) + counts[key]


def family_of(name):
    """The family that the text after the name's last dot selects, or None."""
    return EXTENSIONS.get(name.rsplit(b".", 1)[1].decode("utf-8", "replace")) if b"." in name else None


def run(arguments, cwd, one_processor=False, stdin=b"", unprivileged=False):
    def start():
        if one_processor:
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        if unprivileged and os.geteuid() == 0:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

    done = subprocess.run([BINARY, *arguments], cwd=cwd, input=stdin, capture_output=True, preexec_fn=start)
    return done.stdout, done.stderr, done.returncode


def jq(program, document, *options):
    done = subprocess.run(["jq", *options, program], input=document, capture_output=True, check=True)
    return json.loads(done.stdout)


def read_json(out):
    """The document as Python's json module reads it: strictly, from UTF-8."""
    return json.loads(out.decode("utf-8"))


def read_csv(out):
    """The rows as Python's csv module reads them, names as their bytes."""
    text = out.decode("utf-8", "surrogateescape")
    return list(csv.reader(io.StringIO(text, newline="")))


def name_of(entry):
    """The exact bytes of an entry's name: its text, or its bytes where the
    name is no valid UTF-8, whose text is then what a decoder shows."""
    if "name_bytes" not in entry:
        return entry["name"].encode("utf-8")
    raw = bytes.fromhex(entry["name_bytes"])
    assert entry["name"] == raw.decode("utf-8", "replace"), entry
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw
    raise AssertionError(f"name_bytes beside a valid UTF-8 name: {entry}")


def masked(out):
    """OUT with the figure of the document's seconds replaced by "#"."""
    return re.sub(rb'"seconds":[0-9.]+', b'"seconds":#', out)


# The fixture trees: relative path (bytes) -> content.
DEMO_C = b"/* demo */\n\nint main()\n{\n    return 0; // ok\n}\n"


def sample_tree():
    return {
        b"demo.c": DEMO_C,
        b"util.pl": b"#util\nprint 4;\n",
        b"notes.txt": b"anything\n",
        b"sub/more.c": DEMO_C,
        b"q.sql": b"-- who\nselect 1; # now\n\n",
        b"p.pas": b"{ a }\nx := 1; (* b *)\n// c\n",
    }


def mixed_tree():
    """Every family, skipped names, empty files, files that span several
    reads and a comment that never closes."""
    names = [b"a.c", b"b.pl", b"c.sql", b"d.pas", b"e.txt", b"f.h", b"g", b"h.java"]
    texts = [b"int x; /* c */\n// d\n", b"# p\nprint 1;\n", b"select 1; -- q\n", b"{ a } x := 1;\n", b"text\n",
             b"", b"x\n", b"/* never closed\n"]
    tree = {}
    for i in range(240):
        big = (b" " if i % 2 == 0 else b"x") * (100000 + i) if i % 37 == 0 else b""
        tree[b"d%d/%d%s" % (i % 5, i, names[i % 8])] = big + texts[i % 8]
    return tree


def names_tree():
    """Names that a script must get back exactly."""
    names = [b"a,b.c", b'say "hi".c', b"two\nlines.c", b"cr\r.pl", b"tab\t.sql", b"\x01\x1b[2J\x7f.c",
             b"next\xc2\x85line.c", b"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.pas", b"\xff\xfe.c", b"\xe2\x82x.c",
             b"\xc0\xaf.c", b"\xed\xa0\x80.h", b"\xf4\x90\x80\x80.c", b"back\\slash.c", b"it's.c",
             b"\"quoted,\"\n\xff.txt", b"dir,\xfe/in side.c",
             b"a longer name, where \"quotes\", \\, \x7f, \xe2\x82\xac, \xc2\x9b and \xff come late.c",
             b"\xe2\x80\xaereversed\xe2\x81\xa9.pl"]
    return {name: b"int x; // %d\n" % i for i, name in enumerate(names)}


def random_names_tree():
    """Two hundred names of random bytes, all but the separator and NUL,
    many of them no valid UTF-8, each of a C file."""
    rng = random.Random(31)
    alphabet = [byte for byte in range(1, 256) if byte != ord("/")]
    tree = {}
    while len(tree) < 200:
        name = bytes(rng.choice(alphabet) for _ in range(rng.randrange(1, 60)))
        if name not in (b".", b".."):
            tree[name.replace(b".", b"_") + b".c"] = b"int x;\n"
    return tree


def skipped_tree():
    return {b"a.txt": b"x\n", b"b": b"y\n"}


def many_tree():
    """Three thousand files in thirty folders, so that every thread has work."""
    tree = {}
    for i in range(3000):
        ext = (b"c", b"h", b"pl", b"sql", b"pas", b"txt")[i % 6]
        tree[b"d%02d/f%04d.%s" % (i % 30, i, ext)] = b"x = %d; # y\n/* z */ -- w\n\n{ v }\n" % i * (i % 7)
    return tree


def make_tree(root, files):
    for path, content in files.items():
        full = os.path.join(os.fsencode(root), path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(content)
    # Every user may read the tree, for the runs that drop to another one.
    for folder, _, _ in os.walk(root):
        os.chmod(folder, 0o755)


def setUpModule():
    global BINARY, SCRATCH
    SCRATCH = tempfile.mkdtemp(prefix="brevimar-clients-")
    os.chmod(SCRATCH, 0o755)
    BINARY = os.path.join(SCRATCH, "brevimar")
    shutil.copy(sys.argv[1], BINARY)
    os.chmod(BINARY, 0o755)


def tearDownModule():
    shutil.rmtree(SCRATCH)


class fixture_trees(unittest.TestCase):
    """Every format read by the clients equals the text, for each tree."""

    def setUp(self):
        self.root = tempfile.mkdtemp(dir=SCRATCH)

    def tearDown(self):
        shutil.rmtree(self.root)

    def check_tree(self, files):
        make_tree(self.root, files)
        expected_names = sorted(b"./" + path for path in files)
        for one in (True, False):
            with self.subTest(processors="one" if one else "all"):
                self.check_run(["-r", "*"], one, expected_names)

    def check_run(self, arguments, one, expected_names):
        def ran(*switches):
            out, err, status = run([*switches, *arguments], self.root, one)
            self.assertEqual((err, status), (b"", 0), switches)
            return out

        text, single, by_family = ran(), ran("-s"), ran("--by-family")
        json_out, csv_out = ran("--json"), ran("--csv")
        self.assertEqual(masked(ran("--json", "-s", "-v")), masked(json_out))
        self.assertEqual(ran("-s", "--csv", "-v"), csv_out)

        document = read_json(json_out)
        # Nothing in it acts on a terminal: every control character is escaped.
        self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\xaa-\xae]|\xe2\x81[\xa6-\xa9]",
                                    json_out))
        self.assertEqual(document["format"], 1)
        self.assertEqual(document["status"], "done")
        self.assertIs(document["partial"], False)
        self.assertIsInstance(document["seconds"], float)
        entries = document["files"]
        evaluated = [entry for entry in entries if not entry.get("skipped")]
        self.assertEqual(sorted(name_of(entry) for entry in entries), expected_names)

        # The text's counts of entries and of evaluated files, and its totals.
        self.assertEqual(int(re.search(rb"Processing (\d+) file\(s\)", text).group(1)), len(entries))
        self.assertEqual(int(re.search(rb"(\d+) file\(s\) evaluated", text).group(1)), document["evaluated"])
        self.assertEqual(document["evaluated"], len(evaluated))
        self.assertEqual(document["skipped"], len(entries) - len(evaluated))
        self.assertEqual(blocks(text), [document["totals"]])

        # Each file's counts are its block of -s, in list order.
        per_file = blocks(single)
        self.assertEqual(per_file[: len(evaluated)], [{key: entry[key] for key in COUNTS} for entry in evaluated])
        self.assertEqual(per_file[len(evaluated) :], [document["totals"]] if len(evaluated) > 1 else [])

        # The families of --by-family are the sums of -s by the files' extensions.
        sums = {}
        for entry, counts in zip(evaluated, per_file):
            family = family_of(name_of(entry))
            self.assertEqual(entry["family"], family)
            add(sums.setdefault(family, {"files": 0}), counts)
            sums[family]["files"] += 1
        headed = re.finditer(rb"(?<=\n\n)(Totals:|(C-family|Perl|SQL|Pascal), (\d+) file\(s\):)(?:" + BLOCK + rb")",
                             by_family)
        shown = {}
        for match in headed:
            if match.group(2) is not None:
                shown[match.group(2).decode()] = {"files": int(match.group(3)), **block_counts(match, 4)}
        self.assertEqual(shown, {FAMILIES[family]: counts for family, counts in sums.items()})
        self.assertEqual(list(document["families"]), list(FAMILIES))
        for family, name in FAMILIES.items():
            totals = document["families"][family]
            self.assertEqual(totals["name"], name)
            self.assertEqual({k: v for k, v in totals.items() if k != "name"},
                             sums.get(family, {"files": 0, **dict.fromkeys(COUNTS, 0)}))

        # jq reads the same document, and its sums are the totals.
        by_jq = jq('[.files[] | select(.skipped | not)] | {evaluated: length,'
                   ' totals: (reduce (.[] | del(.name, .name_bytes, .family) | to_entries[]) as $c'
                   ' ({}; .[$c.key] += $c.value))}', json_out)
        self.assertEqual(by_jq["evaluated"], document["evaluated"])
        self.assertEqual({key: by_jq["totals"].get(key, 0) for key in COUNTS}, document["totals"])
        self.assertEqual(jq(".totals", json_out), document["totals"])
        self.assertEqual(jq("[.files[] | select(.skipped) | .name]", json_out),
                         [entry["name"] for entry in entries if entry.get("skipped")])

        # The CSV's rows are the evaluated files, names exact.
        rows = read_csv(csv_out)
        self.assertEqual(rows[0], CSV_HEADER)
        self.assertEqual(
            [(row[0].encode("utf-8", "surrogateescape"), row[1], *map(int, row[2:])) for row in rows[1:]],
            [(name_of(entry), entry["family"], *(entry[key] for key in COUNTS)) for entry in evaluated])
        self.assertTrue(csv_out.endswith(b"\n") and not csv_out.endswith(b"\r\n"))

    def test_sample(self):
        self.check_tree(sample_tree())

    def test_every_kind_of_entry(self):
        self.check_tree(mixed_tree())

    def test_names_with_commas_quotes_line_feeds_controls_and_invalid_utf8(self):
        self.check_tree(names_tree())

    def test_random_names(self):
        self.check_tree(random_names_tree())

    def test_only_skipped_files(self):
        self.check_tree(skipped_tree())

    def test_three_thousand_files(self):
        self.check_tree(many_tree())


class failed_runs(unittest.TestCase):
    """A run that fails leaves a document that says so, status 1; a partial
    count is a whole document with "partial": true, status 2."""

    def setUp(self):
        self.root = tempfile.mkdtemp(dir=SCRATCH)
        make_tree(self.root, {b"a.c": b"int a;\n", b"b.pl": b"# b\n", b"locked/q.c": b""})
        os.symlink("/proc/self/mem", os.path.join(self.root, "mem.c"))
        os.chmod(os.path.join(self.root, "locked"), 0)

    def tearDown(self):
        os.chmod(os.path.join(self.root, "locked"), 0o755)
        shutil.rmtree(self.root)

    def both(self, arguments, **options):
        """The JSON and the CSV run of ARGUMENTS, each the same on one
        processor as on all."""
        results = []
        for switch in ("--json", "--csv"):
            alone, every = (run([switch, *arguments], self.root, one, **options) for one in (True, False))
            self.assertEqual((masked(alone[0]), *alone[1:]), (masked(every[0]), *every[1:]))
            results.append(alone)
        return results

    def test_no_files(self):
        for arguments, stdin in ((["@-"], b""), (["missing.c"], b""), ([], b"")):
            with self.subTest(arguments=arguments):
                for switch in ("--json", "--csv"):
                    out, err, status = run([switch, *arguments], self.root, stdin=stdin)
                    self.assertEqual(status, 1)
                    self.assertTrue(err.endswith(b"brevimar: Fatal error: No files to process.\n"), err)
                    if switch == "--csv":
                        self.assertEqual(read_csv(out), [CSV_HEADER])
                        continue
                    document = read_json(out)
                    self.assertEqual(document["files"], [])
                    self.assertEqual(document["status"], "failed")
                    self.assertEqual(document["error"], {"message": "No files to process."})
                    self.assertEqual(jq(".status", out), "failed")

    def test_a_read_error_midway(self):
        (json_out, json_err, json_status), (csv_out, csv_err, csv_status) = self.both(["a.c", "mem.c", "b.pl"])
        self.assertEqual((json_status, csv_status), (1, 1))
        document = read_json(json_out)
        self.assertEqual(document["status"], "failed")
        self.assertEqual(document["error"], {"message": "Error reading file.", "file": "./mem.c",
                                             "reason": "Input/output error"})
        self.assertEqual([entry["name"] for entry in document["files"]], ["./a.c"])
        self.assertEqual(jq(".error.file", json_out), "./mem.c")
        self.assertEqual([row[0] for row in read_csv(csv_out)], ["name", "./a.c"])
        text, text_err, text_status = run(["-v", "a.c", "mem.c", "b.pl"], self.root)
        self.assertIn(b"./a.c ... OK\n./mem.c ...Fatal error: Error reading file.\n", text)
        self.assertEqual(json_err, b"brevimar: Fatal error: Error reading file.\n" + text_err)
        self.assertEqual(csv_err, json_err)

    def test_a_partial_count(self):
        (json_out, json_err, json_status), (csv_out, _, csv_status) = self.both(["a.c", "locked/q.c", "b.pl"],
                                                                                 unprivileged=True)
        text, text_err, text_status = run(["a.c", "locked/q.c", "b.pl"], self.root, unprivileged=True)
        self.assertEqual((json_status, csv_status, text_status), (2, 2, 2))
        self.assertEqual(json_err, text_err)
        document = read_json(json_out)
        self.assertEqual((document["status"], document["partial"]), ("done", True))
        self.assertIs(jq(".partial", json_out), True)
        self.assertEqual(blocks(text), [document["totals"]])
        self.assertEqual([row[0] for row in read_csv(csv_out)], ["name", "./a.c", "./b.pl"])


class shards(unittest.TestCase):
    """The README's recipe for a tree too big for one machine, run here: a
    NUL list split into two shards, a run of each through GNU parallel, and
    the documents' counts summed by jq, equal one run over the whole list."""

    def test_summed_shards_equal_one_run(self):
        root = tempfile.mkdtemp(dir=SCRATCH)
        work = tempfile.mkdtemp(dir=SCRATCH)
        make_tree(root, {**many_tree(), **{b"odd/" + name: text for name, text in names_tree().items()}})
        environment = dict(os.environ, PATH=os.path.dirname(BINARY) + os.pathsep + os.environ["PATH"],
                           PARALLEL_HOME=os.path.join(work, "parallel"), HOME=work)

        def shell(command, cwd):
            done = subprocess.run(["bash", "-c", "set -euo pipefail; " + command], cwd=cwd, env=environment,
                                  capture_output=True)
            self.assertEqual((done.stderr, done.returncode), (b"", 0), command)
            return done.stdout

        shell(f"find . -type f -print0 | split -t '\\0' -n r/2 - '{work}/shard.'", root)
        self.assertEqual(sorted(os.listdir(work)), ["shard.aa", "shard.ab"])
        # Here the machine is this one (":"), which needs no shard sent to it
        # and reads each where it is, with a job for each shard ("2/"), as the
        # README gives each machine its number. Without it parallel first
        # starts as many processes as there are processors, to see how many it
        # may run, and says on its standard error when that was slow, as on a
        # loaded machine.
        shell(f"parallel --will-cite --sshlogin 2/: --workdir '{root}' brevimar --json @{{}} ::: \"$PWD\"/shard.* "
              "> counts.json", work)
        summed = json.loads(shell(
            "jq -s '{files: (map(.evaluated) | add), failed: any(.[]; .status != \"done\"),"
            " partial: any(.[]; .partial),"
            " totals: (reduce (.[].totals // {} | to_entries[]) as $c ({}; .[$c.key] += $c.value))}'"
            " counts.json", work))
        with open(os.path.join(work, "counts.json"), "rb") as counts:
            self.assertEqual(len(re.findall(rb'^"status":"done"', counts.read(), re.MULTILINE)), 2)

        whole = read_json(shell("find . -type f -print0 | brevimar --json @-", root))
        text = shell("find . -type f -print0 | brevimar @-", root)
        self.assertEqual(summed, {"files": whole["evaluated"], "failed": False, "partial": False,
                                  "totals": whole["totals"]})
        self.assertEqual(blocks(text), [whole["totals"]])
        self.assertEqual(whole["evaluated"], 2500 + len([n for n in names_tree() if family_of(n)]))
        self.assertFalse(os.path.exists(os.path.join(work, ".parallel")))
        shutil.rmtree(root)
        shutil.rmtree(work)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
