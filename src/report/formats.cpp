// The table of the output formats that replace the text: a new format is a
// file that makes its printer, and a row here.

#include <iterator>

#include "report/report.h"

// The makers, each in its format's own file.
printer_t json_printer();
printer_t csv_printer();

namespace {

constexpr output_format formats[] = {
    {"json", "prints one JSON document instead of the text", json_printer},
    {"csv", "prints a CSV table instead, a row for each evaluated file", csv_printer},
};

} // namespace

std::span<const output_format> output_formats()
{
    return {formats, std::size(formats)};
}
