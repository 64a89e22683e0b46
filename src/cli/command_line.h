#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "scanner/scan_defaults.h"

namespace koru {

// Options of `scan`, as given on the command line or by the environment.
struct Scan {
  bool pretty = true;
  std::size_t top = kDefaultTop;
  std::size_t workers = kDefaultWorkers;
  std::int32_t threshold_mib = kDefaultThresholdMib;
  std::string mode = "full";
  bool progress = true;
  bool tree = false;
  std::uint64_t tree_min_mib = 64;
  // Where to write the whole walked tree as an export file; empty for none.
  std::string export_file = {};
  bool explain_gap = false;

  bool operator==(const Scan&) const = default;
};

// The form of the report: plain text or one self-contained HTML page.
enum class ReportFormat { text, html };

// Options of `report`, as given on the command line or by the environment.
struct Report {
  std::string input = "-";
  std::string output = "-";
  std::string lang = "zh";
  ReportFormat format = ReportFormat::text;
  std::size_t depth = 4;

  bool operator==(const Report&) const = default;
};

// Arguments of `diff`. At most one of the two documents is standard input
// ("-"). A language that comes from LANG and that the report would reject
// has already become "en"; an explicit --lang is kept as given.
struct Diff {
  std::string old_document;
  std::string new_document;
  std::string output = "-";
  std::string lang = "zh";
  bool json = false;

  bool operator==(const Diff&) const = default;
};

// Options of `reclaim`, with the same language rule as `diff`.
struct Reclaim {
  std::string output = "-";
  std::string lang = "zh";
  bool json = false;

  bool operator==(const Reclaim&) const = default;
};

// Arguments of `browse`: an export file to open, or a path to walk (none:
// the scan roots of `mode`), with the language rule of `diff`.
struct Browse {
  std::string file = {};  // -f: the export file; empty: walk instead
  std::string path = {};  // the PATH operand; empty: the scan roots
  std::string lang = "zh";
  std::string mode = "full";
  std::size_t workers = kDefaultWorkers;
  bool one_file_system = false;  // -x
  bool exclude_caches = false;
  std::string export_file = {};           // --export: also write the walked tree there
  bool no_browse = false;                 // --no-browse: only write the export
  bool no_color = false;                  // --no-color, or NO_COLOR set and not empty
  std::vector<std::string> exclude = {};  // --exclude, each given

  bool operator==(const Browse&) const = default;
};

// The parsed command line: no subcommand (std::monostate) or one of the five.
struct Cli {
  std::variant<std::monostate, Scan, Report, Diff, Reclaim, Browse> command;

  bool operator==(const Cli&) const = default;
};

// The end of a run decided by the command line alone: help asked for
// (status 0, help on standard output) or a usage error (status 2, message,
// usage line and a pointer to --help on standard error).
struct CommandLineExit {
  int status = 0;
  std::string standard_output;
  std::string standard_error;
};

// Either the parsed command line or how the run ends without running anything.
using CommandLineOutcome = std::variant<Cli, CommandLineExit>;

// Parses `args` (the first being the program name) and reads the environment
// variables of the chosen subcommand only from `environment` ("NAME=value"
// entries). Pure: prints nothing and never exits.
CommandLineOutcome parse_command_line(const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment);

}  // namespace koru
