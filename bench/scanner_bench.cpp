// Scanner throughput on typical text of each family, on comment-heavy and
// whitespace-heavy files, and on C lines in random order: the bytes are
// scanned from an in-memory file through the real refill path, so the figure
// is the scanner's cost over a plain read. BREVIMAR_BENCH_FILE=PATH adds the
// bytes of that file as one more sample, "file", scanned as the family of its
// extension: real sources, such as many of a tree's files in one, hold their
// comments where generated text does not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "scanner/scanner.h"
#include "scanner/variants.h"

namespace {

const char c_text[] =
    "/*\n * Copyright notice and a description of the file.\n */\n"
    "#include <stdio.h>\n\n"
    "static int compute(int a, int b)\n{\n"
    "    int value = a * b + 3; /* scaled */\n"
    "    if (value > 100) {\n        return value - 100; // wrap\n    }\n"
    "    for (int i = 0; i < b; ++i)\n        value += table[i];\n"
    "    return value;\n}\n\n";

const char perl_text[] =
    "# Parse the options and print a summary.\n"
    "sub summary {\n    my ($self, %args) = @_;\n"
    "    my $total = 0;  # running sum\n"
    "    foreach my $item (@{$self->{items}}) {\n        $total += $item->{size};\n    }\n"
    "    print \"total: $total\\n\";\n    return $total;\n}\n\n";

const char sql_text[] =
    "-- The accounts and their owners.\n"
    "CREATE TABLE accounts (\n    id integer PRIMARY KEY,\n    owner text NOT NULL, -- login name\n"
    "    balance numeric(12, 2) DEFAULT 0\n);\n\n"
    "SELECT owner, sum(balance) FROM accounts GROUP BY owner ORDER BY 2 DESC;\n\n";

const char pascal_text[] =
    "{ The unit's interface. }\n"
    "procedure Compute(A, B: Integer; var R: Integer);\n"
    "var\n  I: Integer; (* loop index *)\nbegin\n"
    "  R := A * B; // scaled\n  for I := 1 to B do\n    R := R + Table[I];\nend;\n\n";

const char comment_text[] =
    "/*\n * A long explanation of what follows, line after line of prose that\n"
    " * a reader needs before the code makes sense, with examples: a = b * c.\n"
    " */\n// And a line comment that goes on for a while, explaining a detail.\n"
    "x = 1; // short\n";

const char whitespace_text[] =
    "\n\n        \n\t\t\t    x\n                                \n\n\n        y  =  z ;\n\n\n";

std::string repeated(const char *text, std::size_t size)
{
    std::string bytes;
    while (bytes.size() < size)
        bytes += text;
    return bytes;
}

// The lines of the C samples in an order drawn at random, the same in every
// run: a text repeated every few hundred bytes lets the processor learn its
// branches, which real sources do not.
std::string shuffled_c_lines(std::size_t size)
{
    std::vector<std::string> lines;
    for (const char *text : {c_text, comment_text, whitespace_text}) {
        std::string all = text;
        for (std::size_t at = 0, next; at < all.size(); at = next + 1) {
            next = all.find('\n', at);
            lines.push_back(all.substr(at, next - at + 1));
        }
    }
    std::mt19937 random(33);
    std::uniform_int_distribution<std::size_t> pick(0, lines.size() - 1);
    std::string bytes;
    while (bytes.size() < size)
        bytes += lines[pick(random)];
    return bytes;
}

// The bytes of the file that BREVIMAR_BENCH_FILE names, read once.
const std::string &file_bytes()
{
    static const std::string bytes = [] {
        std::ifstream in(std::getenv("BREVIMAR_BENCH_FILE"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

const char file_sample[] = "";  // stands for the file's bytes

void scan_with(benchmark::State &state, scan_function scan, const char *extension, const char *text)
{
    const std::string bytes = text == file_sample ? file_bytes()
                              : text != nullptr   ? repeated(text, 16 << 20)
                                                  : shuffled_c_lines(16 << 20);
    if (bytes.empty()) {
        state.SkipWithError("the sample has no bytes");
        return;
    }
    int fd = memfd_create("brevimar-bench", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("cannot make the in-memory file");
        return;
    }
    auto *buffer = static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
    const comment_t *comments = get_allowed_comments(extension);
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        scanner_t scanner{buffer, 0, comments, 0};
        statistics_t stats{};
        host_file file{fd};
        scan(scanner, file, stats);
        benchmark::DoNotOptimize(stats);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    std::free(buffer);
    close(fd);
}

// The same bytes read through the same buffer without scanning: the floor.
void read_only(benchmark::State &state)
{
    const std::string bytes = repeated(c_text, 16 << 20);
    int fd = memfd_create("brevimar-bench", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("cannot make the in-memory file");
        return;
    }
    std::string buffer(READ_BUFFER_SIZE, '\0');
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        while (read(fd, buffer.data(), buffer.size()) > 0)
            benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    close(fd);
}

struct sample {
    const char *name;
    const char *extension;
    const char *text;
};

const sample samples[] = {
    {"c", "c", c_text},
    {"perl", "pl", perl_text},
    {"sql", "sql", sql_text},
    {"pascal", "pas", pascal_text},
    {"comment_heavy", "c", comment_text},
    {"whitespace_heavy", "c", whitespace_text},
    {"c_shuffled", "c", nullptr},  // the lines of the C samples in random order
};

} // namespace

// Every variant of the scan that this processor runs, on every sample, and the
// read alone.
int main(int argc, char **argv)
{
    std::vector<sample> all(std::begin(samples), std::end(samples));
    std::string file_extension;
    if (const char *path = std::getenv("BREVIMAR_BENCH_FILE")) {
        const char *dot = std::strrchr(path, '.');
        file_extension = dot != nullptr ? dot + 1 : "";
        if (get_allowed_comments(file_extension.c_str()) == nullptr) {
            std::fprintf(stderr, "scanner_bench: %s: no family has its extension\n", path);
            return 2;
        }
        all.push_back({"file", file_extension.c_str(), file_sample});
    }
    for (const scan_variant *const *each = scan_variants; *each != nullptr; ++each) {
        const scan_variant *variant = *each;
        if (!variant->supported())
            continue;
        for (const sample &s : all) {
            std::string name = std::string(variant->name) + "/" + s.name;
            benchmark::RegisterBenchmark(name.c_str(), scan_with, variant->parse_file, s.extension, s.text)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("read_only", read_only)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
