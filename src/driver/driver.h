// The driver: the argument walk (main.cpp), the run loop that evaluates the
// collected files and hands each event to the printer (run.cpp), and the end
// of a run that fails.
//
// Promises: everything that the run prints on standard output goes through
// the printer; a fatal error is the printer's last event and ends the process
// with status 1.
#pragma once

#include "files/files.h"
#include "host/console.h"
#include "report/report.h"
#include "switches.h"

// Evaluates every entry of LIST, which is not empty, and hands PRINTER the
// run's events in list order: its start, each entry's start and result, and
// its end with the totals, each family's totals and the time since START,
// PARTIAL when the list lacks files that could not be reached; then releases
// the list. The run's threads evaluate side by side; the events are the same
// for any number of them.
void run_files(file_list &list, printer_t &printer, host_time_t start, bool partial);

// Hands PRINTER the fatal error FATAL; for a file that failed, "brevimar:
// NAME: REASON" on standard error then says why, REASON the text of the
// system's ERROR. Ends the process with status 1.
[[noreturn]] void fatal_error(printer_t &printer, const fatal_report &fatal, int error = 0);
