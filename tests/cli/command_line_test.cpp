/*
 * Feeds argument lists and environments to parse_command_line and checks the outcome: a Cli with
 * the chosen subcommand's values, or a CommandLineExit with a status and the text for each output
 * stream. Most tests are tables of Invocation rows run through parse, with describe naming the
 * failing row. Accepted rows compare the whole Cli, usage errors expect status 2 and text on
 * standard error alone, and help expects status 0 and text on standard output alone. The later
 * tests take the help apart with help_of, lines_of and entries_of. Much wording is matched
 * literally, so rewording an option or a message means changing it here as well.
 */
#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace koru {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// One run of the program as plain data, so that a table row can spell it with nested braces:
// {{"scan"}, {"TOP=25"}} is the scan subcommand run with TOP set to 25.
struct Invocation {
  std::vector<std::string> args;  // after the program name
  // Entries have the form NAME=value, and their order matters: when a name is repeated, the first
  // entry is the one that counts.
  std::vector<std::string> environment;
};

// Puts the program name in front, because parse_command_line takes the full argument list with the
// name at index 0, and the rows leave it out. The environment is handed over as an argument too,
// so each row spells out the variables it needs instead of setting them in the test process.
CommandLineOutcome parse(const Invocation& invocation) {
  std::vector<std::string> args = {"koru-scanner"};
  args.insert(args.end(), invocation.args.begin(), invocation.args.end());
  return parse_command_line(args, invocation.environment);
}

// Renders a row roughly as it would be typed in a shell, variables first, for example 'TOP=25'
// koru-scanner 'scan' '--top' '3'. The quotes make empty values and stray spaces visible in a
// failure message. Quotes inside a value are not escaped, so the text is for reading and not for
// pasting.
std::string describe(const Invocation& invocation) {
  std::string text;
  for (const std::string& entry : invocation.environment) {
    text += "'" + entry + "' ";
  }
  text += "koru-scanner";
  for (const std::string& arg : invocation.args) {
    text += " '" + arg + "'";
  }
  return text;
}

// A row of the tables of accepted command lines. The expected Cli is compared as a whole, so a
// field that a row does not name is still checked: it must keep its built-in value.
struct ParsedCase {
  Invocation invocation;
  Cli expected;
};

// The order of precedence is the command line, then the environment, then the built-in value. With
// TOP=25 set, "--top 3" gives 3, no option gives 25, and without the variable the field keeps its
// default. A switch on the command line likewise beats a variable that says false.
TEST(ParseCommandLine, ParsesValuesWithTheirPrecedence) {
  // Equals 18446744073709551615, the number spelled out in the rows for --top and --depth, where
  // std::size_t has 64 bits. One more is rejected in the test of usage errors, so the two tests
  // pin both sides of the limit.
  constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();
  // Numbers are decimal whatever their leading zeros, so "010" is 10 and not 8, and one leading
  // plus sign is allowed. A value that begins with '-' has to be attached with '=', as in
  // "--threshold-mib=-5", though a lone "-" may stand apart. Mode and language strings are kept
  // exactly as given, spaces and unknown words included, so parsing does not judge them. The row
  // that gives all the early switches leaves .progress out of its expected value, which holds only
  // while the built-in value is true.
  const std::vector<ParsedCase> cases = {
      // No subcommand: built-in values follow, and no environment is read.
      {{{}, {}}, Cli{}},
      {{{}, {"TOP=abc", "PRETTY=no", "PROGRESS=false", "LANG=fr"}}, Cli{}},
      {{{"--"}, {}}, Cli{}},

      {{{"scan"}, {}}, Cli{Scan{}}},
      {{{"scan"}, {"TOP=25"}}, Cli{Scan{.top = 25}}},
      {{{"scan", "--top", "3"}, {"TOP=25"}}, Cli{Scan{.top = 3}}},
      {{{"scan", "--top=7"}, {}}, Cli{Scan{.top = 7}}},
      {{{"scan", "--top", "0"}, {}}, Cli{Scan{.top = 0}}},
      {{{"scan", "--top", "+5"}, {}}, Cli{Scan{.top = 5}}},
      {{{"scan", "--top", "010"}, {}}, Cli{Scan{.top = 10}}},
      {{{"scan", "--top", "18446744073709551615"}, {}}, Cli{Scan{.top = kSizeMax}}},
      {{{"scan", "--workers", "64"}, {"WORKERS=1"}}, Cli{Scan{.workers = 64}}},
      {{{"scan"}, {"WORKERS=+0"}}, Cli{Scan{.workers = 0}}},
      {{{"scan", "--threshold-mib=-5"}, {}}, Cli{Scan{.threshold_mib = -5}}},
      {{{"scan", "--threshold-mib", "0"}, {}}, Cli{Scan{.threshold_mib = 0}}},
      {{{"scan", "--threshold-mib", "+7"}, {}}, Cli{Scan{.threshold_mib = 7}}},
      {{{"scan", "--threshold-mib", "2147483647"}, {}}, Cli{Scan{.threshold_mib = 2147483647}}},
      {{{"scan", "--threshold-mib=-2147483648"}, {}},
       Cli{Scan{.threshold_mib = std::numeric_limits<std::int32_t>::min()}}},
      {{{"scan"}, {"THRESHOLD_MIB=-1"}}, Cli{Scan{.threshold_mib = -1}}},
      {{{"scan", "--mode", "immutable"}, {"MODE=full"}}, Cli{Scan{.mode = "immutable"}}},
      {{{"scan"}, {"MODE=  BREL "}}, Cli{Scan{.mode = "  BREL "}}},
      {{{"scan", "--mode="}, {}}, Cli{Scan{.mode = ""}}},
      {{{"scan", "--mode", ""}, {}}, Cli{Scan{.mode = ""}}},
      {{{"scan", "--mode=-x"}, {}}, Cli{Scan{.mode = "-x"}}},
      {{{"scan", "--mode", "-"}, {}}, Cli{Scan{.mode = "-"}}},
      {{{"scan", "--mode", "report"}, {}}, Cli{Scan{.mode = "report"}}},
      {{{"scan", "--mode=--top"}, {}}, Cli{Scan{.mode = "--top"}}},
      {{{"scan", "--pretty"}, {}}, Cli{Scan{.pretty = true}}},
      {{{"scan"}, {"PRETTY=false"}}, Cli{Scan{.pretty = false}}},
      {{{"scan"}, {"PRETTY=true"}}, Cli{Scan{.pretty = true}}},
      {{{"scan", "--pretty"}, {"PRETTY=false"}}, Cli{Scan{.pretty = true}}},
      {{{"scan"}, {"PROGRESS=false"}}, Cli{Scan{.progress = false}}},
      {{{"scan", "--progress"}, {"PROGRESS=false"}}, Cli{Scan{.progress = true}}},
      {{{"scan", "--pretty", "--top", "1", "--workers", "2", "--threshold-mib", "3", "--mode", "m",
         "--progress"},
        {}},
       Cli{Scan{.pretty = true, .top = 1, .workers = 2, .threshold_mib = 3, .mode = "m"}}},
      // The tree: a switch, and its cut, which the command line gives only with it.
      {{{"scan", "--tree"}, {}}, Cli{Scan{.tree = true}}},
      {{{"scan"}, {"KORU_TREE=true"}}, Cli{Scan{.tree = true}}},
      {{{"scan"}, {"KORU_TREE=false"}}, Cli{Scan{.tree = false}}},
      {{{"scan", "--tree"}, {"KORU_TREE=false"}}, Cli{Scan{.tree = true}}},
      {{{"scan"}, {"TREE=true", "TREE_MIN_MIB=x"}}, Cli{Scan{}}},
      {{{"scan", "--tree", "--tree-min-mib", "1"}, {}}, Cli{Scan{.tree = true, .tree_min_mib = 1}}},
      {{{"scan", "--tree-min-mib=+5", "--tree"}, {"KORU_TREE_MIN_MIB=9"}},
       Cli{Scan{.tree = true, .tree_min_mib = 5}}},
      {{{"scan", "--tree", "--tree-min-mib", "17592186044415"}, {}},
       Cli{Scan{.tree = true, .tree_min_mib = 17592186044415u}}},
      {{{"scan", "--tree-min-mib", "2"}, {"KORU_TREE=true"}},
       Cli{Scan{.tree = true, .tree_min_mib = 2}}},
      // From the environment the cut may stand ready for scans that keep a tree.
      {{{"scan"}, {"KORU_TREE_MIN_MIB=8"}}, Cli{Scan{.tree_min_mib = 8}}},
      {{{"scan"}, {"KORU_TREE=true", "KORU_TREE_MIN_MIB=016"}},
       Cli{Scan{.tree = true, .tree_min_mib = 16}}},
      {{{"scan", "--explain-gap"}, {}}, Cli{Scan{.explain_gap = true}}},
      {{{"scan"}, {"KORU_EXPLAIN_GAP=true"}}, Cli{Scan{.explain_gap = true}}},
      {{{"scan", "--explain-gap"}, {"KORU_EXPLAIN_GAP=false"}}, Cli{Scan{.explain_gap = true}}},
      // The places outside the roots are cut like the tree.
      {{{"scan", "--explain-gap", "--tree-min-mib", "10"}, {}},
       Cli{Scan{.tree_min_mib = 10, .explain_gap = true}}},
      {{{"report", "--depth", "0"}, {"KORU_DEPTH=9"}}, Cli{Report{.depth = 0}}},
      {{{"report"}, {"KORU_DEPTH=9"}}, Cli{Report{.depth = 9}}},
      {{{"report", "--depth=18446744073709551615"}, {}}, Cli{Report{.depth = kSizeMax}}},
      {{{"report"}, {"DEPTH=1"}}, Cli{Report{}}},
      // The first entry of a repeated environment name counts, as with getenv.
      {{{"scan"}, {"TOP=4", "TOP=5"}}, Cli{Scan{.top = 4}}},
      // Only the chosen subcommand's variables are read.
      {{{"scan"}, {"LANG=xx", "INPUT=", "OUTPUT=-x"}}, Cli{Scan{}}},
      {{{"report"}, {"TOP=abc", "PRETTY=no", "THRESHOLD_MIB=x"}}, Cli{Report{}}},

      {{{"report"}, {}}, Cli{Report{}}},
      {{{"report", "-i", "-"}, {}}, Cli{Report{.input = "-"}}},
      {{{"report", "-i", "doc.json"}, {"INPUT=other.json"}}, Cli{Report{.input = "doc.json"}}},
      {{{"report", "--input=doc.json"}, {}}, Cli{Report{.input = "doc.json"}}},
      {{{"report", "-idoc.json"}, {}}, Cli{Report{.input = "doc.json"}}},
      {{{"report", "-i=doc.json"}, {}}, Cli{Report{.input = "doc.json"}}},
      {{{"report", "-i", " "}, {}}, Cli{Report{.input = " "}}},
      {{{"report", "--input", ""}, {}}, Cli{Report{.input = ""}}},
      {{{"report", "--input=-"}, {}}, Cli{Report{.input = "-"}}},
      {{{"report", "-o", "out/dir/r.txt"}, {}}, Cli{Report{.output = "out/dir/r.txt"}}},
      {{{"report"}, {"INPUT=doc.json", "OUTPUT=r.txt"}},
       Cli{Report{.input = "doc.json", .output = "r.txt"}}},
      {{{"report", "--lang", "en"}, {"LANG=zh_CN.UTF-8"}}, Cli{Report{.lang = "en"}}},
      {{{"report"}, {"LANG=en_US.UTF-8"}}, Cli{Report{.lang = "en_US.UTF-8"}}},
      {{{"report"}, {"LANG="}}, Cli{Report{.lang = ""}}},
      {{{"report", "--lang", "scan"}, {}}, Cli{Report{.lang = "scan"}}},
      {{{"report", "--format", "html"}, {}}, Cli{Report{.format = ReportFormat::html}}},
      {{{"report", "--format=text"}, {}}, Cli{Report{.format = ReportFormat::text}}},
      // The format has no environment variable.
      {{{"report"}, {"FORMAT=html"}}, Cli{Report{}}},
      {{{"scan", "--export", "tree.json"}, {"KORU_EXPORT=other.json"}},
       Cli{Scan{.export_file = "tree.json"}}},
      {{{"scan"}, {"KORU_EXPORT=tree.json"}}, Cli{Scan{.export_file = "tree.json"}}},
      {{{}, {"KORU_EXPORT=tree.json"}}, Cli{}},
  };
  for (const ParsedCase& test : cases) {
    const CommandLineOutcome outcome = parse(test.invocation);
    // The message operands are evaluated only when the assertion fails, so
    // std::get<CommandLineExit> does not throw on a row that parsed. The assertion also has to
    // come before the std::get<Cli> below, which would throw on a rejected row and lose the name
    // of that row.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome))
        << describe(test.invocation) << ": " << std::get<CommandLineExit>(outcome).standard_error;
    // Compares the chosen subcommand and its fields at once, so an option that leaks into another
    // field fails the row too.
    EXPECT_EQ(std::get<Cli>(outcome), test.expected) << describe(test.invocation);
  }
}

// `diff` and `reclaim` read LANG leniently: a value the report would reject
// gives English, while an explicit --lang is kept for the driver to judge.
TEST(ParseCommandLine, ParsesDiffAndReclaim) {
  // OLD and NEW are filled by position, even with options between them: "a --lang=en b --json"
  // gives a and b. After "--" a name such as "-a" is a document and not an option. --json has no
  // variable, so JSON=true changes nothing. For browse, --exclude may be repeated and keeps its
  // order, while NO_COLOR counts when it holds text such as "1" but not when it is empty. The
  // variables for its switches need the KORU_ prefix, so a plain ONE_FILE_SYSTEM=false is ignored.
  const std::vector<ParsedCase> cases = {
      {{{"diff", "old.json", "new.json"}, {}},
       Cli{Diff{.old_document = "old.json", .new_document = "new.json"}}},
      {{{"diff", "-", "new.json"}, {}}, Cli{Diff{.old_document = "-", .new_document = "new.json"}}},
      {{{"diff", "old.json", "-"}, {}}, Cli{Diff{.old_document = "old.json", .new_document = "-"}}},
      {{{"diff", "--json", "-o", "out/d.json", "a", "b"}, {"OUTPUT=x"}},
       Cli{Diff{.old_document = "a", .new_document = "b", .output = "out/d.json", .json = true}}},
      {{{"diff", "a", "--lang=en", "b", "--json"}, {}},
       Cli{Diff{.old_document = "a", .new_document = "b", .lang = "en", .json = true}}},
      {{{"diff", "--", "-a", "-"}, {}}, Cli{Diff{.old_document = "-a", .new_document = "-"}}},
      {{{"diff", "a", "b"}, {"OUTPUT=d.txt", "JSON=true"}},
       Cli{Diff{.old_document = "a", .new_document = "b", .output = "d.txt"}}},
      {{{"diff", "a", "b"}, {"LANG=C.UTF-8"}},
       Cli{Diff{.old_document = "a", .new_document = "b", .lang = "en"}}},
      {{{"diff", "a", "b"}, {"LANG="}},
       Cli{Diff{.old_document = "a", .new_document = "b", .lang = "en"}}},
      {{{"diff", "a", "b"}, {"LANG=zh_CN.UTF-8"}},
       Cli{Diff{.old_document = "a", .new_document = "b", .lang = "zh_CN.UTF-8"}}},
      {{{"diff", "a", "b"}, {"LANG=en_US.UTF-8"}},
       Cli{Diff{.old_document = "a", .new_document = "b", .lang = "en_US.UTF-8"}}},
      {{{"diff", "--lang", "fr", "a", "b"}, {"LANG=en"}},
       Cli{Diff{.old_document = "a", .new_document = "b", .lang = "fr"}}},

      {{{"reclaim"}, {}}, Cli{Reclaim{}}},
      {{{"reclaim", "--json", "--lang", "en", "-o", "r.json"}, {}},
       Cli{Reclaim{.output = "r.json", .lang = "en", .json = true}}},
      {{{"reclaim", "--output=-"}, {"OUTPUT=r.txt"}}, Cli{Reclaim{.output = "-"}}},
      {{{"reclaim"}, {"OUTPUT=r.txt", "LANG=POSIX"}},
       Cli{Reclaim{.output = "r.txt", .lang = "en"}}},
      {{{"reclaim"}, {"LANG=zh"}}, Cli{Reclaim{.lang = "zh"}}},
      {{{"reclaim", "--lang", "C.UTF-8"}, {}}, Cli{Reclaim{.lang = "C.UTF-8"}}},

      {{{"browse"}, {}}, Cli{Browse{}}},
      {{{"browse", "-f", "tree.json"}, {"LANG=C.UTF-8"}},
       Cli{Browse{.file = "tree.json", .lang = "en"}}},
      {{{"browse", "--file=-", "--lang", "zh"}, {}}, Cli{Browse{.file = "-", .lang = "zh"}}},
      {{{"browse", "/home", "--mode", "immutable", "--workers", "2"}, {"WORKERS=9"}},
       Cli{Browse{.path = "/home", .mode = "immutable", .workers = 2}}},
      {{{"browse", "--", "-odd"}, {"MODE=immutable"}},
       Cli{Browse{.path = "-odd", .mode = "immutable"}}},
      {{{"browse", "/srv", "-x", "--exclude-caches", "--export", "t.json", "--no-browse"}, {}},
       Cli{Browse{.path = "/srv",
                  .one_file_system = true,
                  .exclude_caches = true,
                  .export_file = "t.json",
                  .no_browse = true}}},
      {{{"browse", "--one-file-system"}, {"KORU_EXCLUDE_CACHES=true"}},
       Cli{Browse{.one_file_system = true, .exclude_caches = true}}},
      {{{"browse"}, {"KORU_ONE_FILE_SYSTEM=true", "ONE_FILE_SYSTEM=false"}},
       Cli{Browse{.one_file_system = true}}},
      {{{"browse", "--no-color"}, {}}, Cli{Browse{.no_color = true}}},
      {{{"browse", "/x", "--exclude", "*.log", "--exclude=a/b", "--exclude=--odd"}, {}},
       Cli{Browse{.path = "/x", .exclude = {"*.log", "a/b", "--odd"}}}},
      {{{"browse"}, {"NO_COLOR=1"}}, Cli{Browse{.no_color = true}}},
      {{{"browse"}, {"NO_COLOR="}}, Cli{Browse{}}},
  };
  for (const ParsedCase& test : cases) {
    const CommandLineOutcome outcome = parse(test.invocation);
    // As in the test before, the error text is fetched only on failure, and a rejected row ends
    // the test before std::get<Cli> could throw.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome))
        << describe(test.invocation) << ": " << std::get<CommandLineExit>(outcome).standard_error;
    EXPECT_EQ(std::get<Cli>(outcome), test.expected) << describe(test.invocation);
  }
}

// Covers what must not be guessed at: unknown options, surplus or missing arguments, malformed or
// out-of-range numbers, repeated options and combinations that exclude each other. A bad value is
// refused from the environment just as from the command line, so TOP=abc fails a scan that gives
// no --top.
TEST(ParseCommandLine, RejectsUsageErrorsWithStatusTwo) {
  // Several rows sit one step past a limit accepted above: 18446744073709551616 is 2^64,
  // 2147483648 is 2^31, and 17592186044416 is 2^44. Others differ from an accepted row only in
  // form: "--threshold-mib -5" fails where "--threshold-mib=-5" passes. Some need a partner or
  // clash with one: --no-browse alone fails but passes beside --export, and -f cannot be combined
  // with a path or with --export. When a limit or a rule of combination changes, both tables need
  // a row moved or added.
  const std::vector<Invocation> cases = {
      {{"bogus"}, {}},
      {{"--top", "5"}, {}},
      {{"scan", "--bogus"}, {}},
      {{"scan", "extra"}, {}},
      {{"scan", "report"}, {}},
      {{"report", "scan"}, {}},
      {{"scan", "--", "--top"}, {}},
      // Past "--" nothing is a subcommand, so its options go unread.
      {{"--", "scan"}, {}},
      {{"--", "scan", "--pretty=false"}, {}},
      {{"--", "report", "-i", "-x"}, {}},
      {{"report", "--top", "5"}, {}},
      {{"scan", "-i", "x"}, {}},
      // Unsigned sizes.
      {{"scan", "--top=-1"}, {}},
      {{"scan", "--top", "-1"}, {}},
      {{"scan", "--top", "1.5"}, {}},
      {{"scan", "--top", "0x10"}, {}},
      {{"scan", "--top", " 5"}, {}},
      {{"scan", "--top", "5 "}, {}},
      {{"scan", "--top", ""}, {}},
      {{"scan", "--top="}, {}},
      {{"scan", "--top", "++5"}, {}},
      {{"scan", "--top", "+-5"}, {}},
      {{"scan", "--top", "+"}, {}},
      {{"scan", "--top=-0"}, {}},
      {{"scan", "--top", "1e3"}, {}},
      {{"scan", "--top", "18446744073709551616"}, {}},
      {{"scan", "--workers", "abc"}, {}},
      {{"scan"}, {"TOP=abc"}},
      {{"scan"}, {"TOP=-1"}},
      {{"scan"}, {"TOP="}},
      {{"scan"}, {"WORKERS=1.5"}},
      // Signed 32-bit threshold.
      {{"scan", "--threshold-mib", "3000000000"}, {}},
      {{"scan", "--threshold-mib", "2147483648"}, {}},
      {{"scan", "--threshold-mib=-2147483649"}, {}},
      {{"scan", "--threshold-mib", "-5"}, {}},
      {{"scan", "--threshold-mib", "1.0"}, {}},
      {{"scan", "--threshold-mib=+-5"}, {}},
      {{"scan"}, {"THRESHOLD_MIB=abc"}},
      // Missing values, and values beginning with '-' that are not attached.
      {{"scan", "--mode"}, {}},
      {{"scan", "--mode", "-x"}, {}},
      {{"scan", "--mode", "--pretty"}, {}},
      {{"report", "-i"}, {}},
      {{"report", "-i", "-x"}, {}},
      {{"report", "--lang", "--input"}, {}},
      // Repeated options and switches.
      {{"scan", "--top", "3", "--top", "4"}, {}},
      {{"scan", "--top=3", "--top", "3"}, {}},
      {{"scan", "--pretty", "--pretty"}, {}},
      {{"scan", "--progress", "--progress"}, {}},
      {{"report", "-i", "a", "--input", "b"}, {}},
      {{"report", "-o", "a", "-o", "b"}, {}},
      {{"report", "--lang", "en", "--lang", "en"}, {}},
      {{"report", "-o", "-", "--outputs"}, {}},
      // Switches take no value, and their variables read exactly true or false.
      {{"scan", "--pretty=false"}, {}},
      {{"scan", "--pretty=true"}, {}},
      {{"scan", "--pretty="}, {}},
      {{"scan", "--progress=false"}, {}},
      {{"scan"}, {"PRETTY=no"}},
      {{"scan"}, {"PRETTY=TRUE"}},
      {{"scan"}, {"PRETTY="}},
      {{"scan"}, {"PROGRESS=1"}},
      {{"scan"}, {"PROGRESS=false "}},
      // The tree's switch and cut; the report's depth.
      {{"scan", "--tree=true"}, {}},
      {{"scan", "--tree", "--tree"}, {}},
      {{"scan"}, {"KORU_TREE=yes"}},
      {{"scan"}, {"KORU_TREE=1"}},
      {{"scan", "--tree", "--tree-min-mib", "0"}, {}},
      {{"scan", "--tree", "--tree-min-mib=-1"}, {}},
      {{"scan", "--tree", "--tree-min-mib", "17592186044416"}, {}},
      {{"scan", "--tree", "--tree-min-mib", "18446744073709551616"}, {}},
      {{"scan", "--tree", "--tree-min-mib", "1.5"}, {}},
      {{"scan", "--tree", "--tree-min-mib", ""}, {}},
      {{"scan", "--tree", "--tree-min-mib"}, {}},
      {{"scan", "--tree", "--tree-min-mib", "1", "--tree-min-mib", "1"}, {}},
      {{"scan", "--tree"}, {"KORU_TREE_MIN_MIB=0"}},
      {{"scan"}, {"KORU_TREE_MIN_MIB=abc"}},
      {{"scan", "--tree-min-mib", "64"}, {}},
      {{"scan", "--tree-min-mib", "64"}, {"KORU_TREE=false"}},
      {{"report", "--depth", "-1"}, {}},
      {{"report", "--depth", "two"}, {}},
      {{"report", "--depth", "1", "--depth", "1"}, {}},
      {{"report"}, {"KORU_DEPTH=-2"}},
      {{"diff", "--depth", "1", "a", "b"}, {}},
      {{"report", "--tree"}, {}},
      // The report's format.
      {{"report", "--format", "pdf"}, {}},
      {{"report", "--format", "HTML"}, {}},
      {{"report", "--format="}, {}},
      {{"report", "--format"}, {}},
      {{"report", "--format", "html", "--format", "html"}, {}},
      // Two documents for diff, at most one of them standard input.
      {{"diff"}, {}},
      {{"diff", "a"}, {}},
      {{"diff", "a", "b", "c"}, {}},
      {{"diff", "-", "-"}, {}},
      {{"diff", "--", "-", "-"}, {}},
      {{"diff", "-x", "a", "b"}, {}},
      {{"diff", "--json=true", "a", "b"}, {}},
      {{"diff", "--json", "--json", "a", "b"}, {}},
      {{"diff", "--lang", "--json", "a", "b"}, {}},
      {{"diff", "-o", "-x", "a", "b"}, {}},
      {{"diff", "--top", "3", "a", "b"}, {}},
      {{"reclaim", "extra"}, {}},
      {{"browse", "a", "b"}, {}},
      {{"browse", "-f", "x.json", "/home"}, {}},
      {{"browse", "-f", ""}, {}},
      {{"browse", ""}, {}},
      {{"browse", "--workers", "x"}, {}},
      {{"browse", "--json"}, {}},
      {{"browse", "--no-browse"}, {}},
      {{"browse", "--exclude", ""}, {}},
      {{"browse", "-f", "x.json", "--export", "y.json"}, {}},
      {{"browse", "--export", ""}, {}},
      {{"browse", "-x", "--one-file-system=maybe"}, {}},
      {{"scan", "--export", ""}, {}},
      {{"scan", "--export", "-"}, {}},
      {{"scan"}, {"KORU_EXPORT="}},
      {{"scan"}, {"KORU_EXPORT=-"}},
      {{"reclaim", "-i", "doc.json"}, {}},
      {{"reclaim", "--json", "--json"}, {}},
      {{"reclaim", "--json=false"}, {}},
      {{"reclaim", "-o", "a", "--output", "b"}, {}},
      {{"reclaim", "--", "x"}, {}},
      {{"scan", "diff"}, {}},
      {{"reclaim", "diff", "a", "b"}, {}},
  };
  for (const Invocation& invocation : cases) {
    const CommandLineOutcome outcome = parse(invocation);
    // Ends the test at the first row that is wrongly accepted, because std::get<CommandLineExit>
    // on the next line would throw for it. The checks after it are EXPECTs, so one bad message
    // still lets the remaining rows run.
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(outcome)) << describe(invocation);
    const CommandLineExit& exit = std::get<CommandLineExit>(outcome);
    EXPECT_EQ(exit.status, 2) << describe(invocation);
    // Standard output can carry a document, so a usage error must leave it empty and put its text
    // on standard error.
    EXPECT_THAT(exit.standard_output, IsEmpty()) << describe(invocation);
    EXPECT_THAT(exit.standard_error, StartsWith("Error: ")) << describe(invocation);
    // The leading newline in the pattern requires the usage to begin on a line of its own, after
    // the line that starts with "Error: ".
    EXPECT_THAT(exit.standard_error, HasSubstr("\nUsage: koru-scanner")) << describe(invocation);
    EXPECT_THAT(exit.standard_error, HasSubstr("--help")) << describe(invocation);
  }
}

// An argument quoted by an error reaches the terminal escaped, on the error's
// line, and at most 200 bytes of it.
TEST(ParseCommandLine, QuotedArgumentsAreEscapedAndCut) {
  // Mixes the kinds of character that need escaping: ESC, which starts a terminal control
  // sequence, BEL, the right-to-left override U+202E, and a newline. In UTF-8 it takes 14 bytes:
  // nine up to the D, one for BEL, three for U+202E and one for the newline. The last row of the
  // table relies on that count.
  const std::string hostile = "\x1b]0;PWNED\a\u202e\n";
  const std::string shown = "\\x1b]0;PWNED\\x07\\u202e\\n";
  // The 200-byte limit applies to the argument before it is escaped. Of this value's 314 bytes, 14
  // are the hostile part, so 200 - 14 = 186 of the x's remain and "..." follows. Counting the
  // escaped text instead, which is 24 characters long before the x's, would leave fewer of them.
  const std::string long_value = hostile + std::string(300, 'x');
  const struct {
    Invocation invocation;
    // A fragment that has to appear in the first line of the error. It holds both quotes where the
    // message quotes the value alone; the --input row starts inside the quotes, and the list of
    // unexpected arguments has none.
    std::string quoted;
  } cases[] = {
      {{{"scan", "--top", hostile}, {}}, "'" + shown + "'"},
      {{{"scan"}, {"TOP=" + hostile}}, "'" + shown + "'"},
      {{{"scan", "--pretty=" + hostile}, {}}, "'" + shown + "'"},
      {{{"report", "-i", "-" + hostile}, {}}, "--input=-" + shown + "'"},
      {{{"reclaim", "--", hostile}, {}}, "expected: " + shown},
      {{{"scan", "--top", long_value}, {}}, "'" + shown + std::string(200 - 14, 'x') + "...'"},
  };
  for (const auto& c : cases) {
    const CommandLineExit exit = std::get<CommandLineExit>(parse(c.invocation));
    // Cutting at the first newline shows that the newline inside the argument was escaped: a raw
    // one would end this line before the closing quote, and the fragment would not be found.
    const std::string first_line = exit.standard_error.substr(0, exit.standard_error.find('\n'));
    EXPECT_THAT(first_line, HasSubstr(c.quoted)) << describe(c.invocation);
    for (const char byte : exit.standard_error) {
      // The cast matters where char is signed: a byte of 0x80 or more would turn negative and look
      // like a control character. Newlines are let through, since the error and the usage after it
      // take several lines.
      EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << first_line;
    }
    // The byte check above cannot catch this character, because all three bytes of its UTF-8 form
    // are above 0x20, so it is looked for by itself.
    EXPECT_THAT(exit.standard_error, Not(HasSubstr("\u202e"))) << first_line;
  }
}

// An error has to let the user find the mistake, so it quotes the value, names the option or the
// variable it came from, and shows the usage of the subcommand in play and not the general one.
TEST(ParseCommandLine, NamesTheOffendingValueAndSubcommand) {
  const CommandLineExit exit = std::get<CommandLineExit>(parse({{"scan", "--top", "1.5"}, {}}));
  EXPECT_THAT(exit.standard_error, HasSubstr("'1.5'"));
  EXPECT_THAT(exit.standard_error, HasSubstr("--top"));
  EXPECT_THAT(exit.standard_error, HasSubstr("Usage: koru-scanner scan"));

  // No option was typed here, so the message must name the variable; the command line alone would
  // not show where 'no' came from.
  const CommandLineExit from_environment =
      std::get<CommandLineExit>(parse({{"scan"}, {"PRETTY=no"}}));
  EXPECT_THAT(from_environment.standard_error, HasSubstr("PRETTY"));
  EXPECT_THAT(from_environment.standard_error, HasSubstr("'no'"));

  // The text is pinned up to its newline, so nothing may be added to the first line. The upper
  // limit is 2^44 - 1 MiB, the largest whole number of MiB whose count of bytes stays below 2^64.
  EXPECT_THAT(std::get<CommandLineExit>(parse({{"scan", "--tree", "--tree-min-mib", "0"}, {}}))
                  .standard_error,
              StartsWith("Error: invalid value '0' for '--tree-min-mib <TREE_MIN_MIB>': expected "
                         "a whole number of MiB from 1 to 17592186044415\n"));
  // The same bad value as above, this time from the environment, where the message has to add its
  // source.
  EXPECT_THAT(std::get<CommandLineExit>(parse({{"scan", "--tree"}, {"KORU_TREE_MIN_MIB=0"}}))
                  .standard_error,
              HasSubstr("(from the environment variable KORU_TREE_MIN_MIB)"));
  // The value 8 is valid in itself; what is missing is the tree it would cut. The message offers
  // both ways to ask for one, since KORU_TREE=true satisfies the rule as well as --tree does.
  EXPECT_THAT(
      std::get<CommandLineExit>(parse({{"scan", "--tree-min-mib", "8"}, {}})).standard_error,
      StartsWith("Error: '--tree-min-mib <TREE_MIN_MIB>' sets the cut of the tree and needs "
                 "'--tree' (or KORU_TREE=true)\n"));
}

// The list keeps the order of typing and does not group options apart from plain words, so "-x
// --bogus=3 zz" comes back unchanged. The "--" itself is not listed. Arguments that found a place
// are left out: diff takes a and b as its documents and reports only c and d. One leftover gives
// the singular wording.
TEST(ParseCommandLine, ListsUnexpectedArgumentsInCommandLineOrder) {
  const std::vector<std::pair<Invocation, std::string>> cases = {
      {{{"report", "a", "b", "c"}, {}},
       "Error: The following arguments were not expected: a b c\n"},
      {{{"--top", "5"}, {}}, "Error: The following arguments were not expected: --top 5\n"},
      {{{"scan", "-x", "--bogus=3", "zz"}, {}},
       "Error: The following arguments were not expected: -x --bogus=3 zz\n"},
      {{{"scan", "--", "--top", "3"}, {}},
       "Error: The following arguments were not expected: --top 3\n"},
      {{{"--", "scan", "--pretty=false"}, {}},
       "Error: The following arguments were not expected: scan --pretty=false\n"},
      {{{"diff", "--", "a", "b", "c", "d"}, {}},
       "Error: The following arguments were not expected: c d\n"},
      {{{"reclaim", "x"}, {}}, "Error: The following argument was not expected: x\n"},
  };
  // Each expected text ends in a newline, so a match at the start also proves that the list holds
  // nothing further. The usage that follows is left to the test of usage errors.
  for (const auto& [invocation, expected] : cases) {
    const CommandLineExit exit = std::get<CommandLineExit>(parse(invocation));
    EXPECT_THAT(exit.standard_error, StartsWith(expected)) << describe(invocation);
  }
}

// Asking for help wins over other mistakes in the same run: "scan --top 3 --help" succeeds
// although TOP=abc would be refused, and "diff a --help" succeeds although the second document is
// absent. Help asked for before "--" is the general one, even with a subcommand's name after it.
TEST(ParseCommandLine, PrintsHelpOnStandardOutput) {
  const std::vector<std::pair<Invocation, std::string>> cases = {
      {{{"-h"}, {}}, "Usage: koru-scanner [OPTIONS] [SUBCOMMAND]"},
      {{{"--help"}, {}}, "zenlar v25 immutable disk usage scanner"},
      {{{"scan", "-h"}, {}}, "Usage: koru-scanner scan"},
      {{{"scan", "--top", "3", "--help"}, {"TOP=abc"}}, "--threshold-mib"},
      {{{"report", "--help"}, {}}, "-i,--input"},
      {{{"report", "-h"}, {"LANG="}}, "--lang"},
      {{{"-h", "--", "scan"}, {}}, "Usage: koru-scanner [OPTIONS] [SUBCOMMAND]"},
      {{{"--help"}, {}}, "reclaim"},
      {{{"report", "--help"}, {}}, "--format <FORMAT>"},
      {{{"diff", "--help"}, {}}, "Usage: koru-scanner diff [OPTIONS] OLD NEW"},
      {{{"diff", "a", "--help"}, {}}, "--json"},
      {{{"reclaim", "-h"}, {}}, "Usage: koru-scanner reclaim"},
  };
  for (const auto& [invocation, expected] : cases) {
    const CommandLineOutcome outcome = parse(invocation);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(outcome)) << describe(invocation);
    const CommandLineExit& exit = std::get<CommandLineExit>(outcome);
    // Help that was asked for is a success, so the status is 0, unlike the 2 of a usage error that
    // prints its usage unasked.
    EXPECT_EQ(exit.status, 0) << describe(invocation);
    EXPECT_THAT(exit.standard_output, HasSubstr(expected)) << describe(invocation);
    EXPECT_THAT(exit.standard_error, IsEmpty()) << describe(invocation);
  }
}

// Runs with an empty environment. Arguments that parse to a Cli make std::get throw, which fails
// the calling test; a usage error gives an empty string, since its text goes to standard error.
std::string help_of(const std::vector<std::string>& args) {
  return std::get<CommandLineExit>(parse({args, {}})).standard_output;
}

// Splits at newlines and drops them. Empty lines are kept, so "a\n\nb\n" gives "a", "" and "b".
// Text after the last newline is not returned, so callers depend on the help ending in one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The help entries of `help` whose first line starts with `prefix`, each
// with its continuation lines joined to it, every run of spaces after the
// two that indent it made one.
std::vector<std::string> entries_of(const std::string& help, const std::string& prefix) {
  std::vector<std::string> entries;
  bool in_entry = false;
  for (const std::string& line : lines_of(help)) {
    // Tested before the continuation rule, so an entry directly below another starts a new one.
    // With the prefix "  -" the two rules cannot both match, as a continuation line has a space
    // where the prefix has its dash.
    if (line.starts_with(prefix)) {
      entries.push_back(line);
      in_entry = true;
    } else if (in_entry && line.starts_with("    ")) {
      // Adds a space and then the whole line with its indentation. The pass below shrinks the run
      // to one space, so words on either side of a line break end up separated exactly as if the
      // help had not been wrapped.
      entries.back() += ' ';
      entries.back() += line;
    } else {
      // A line that is neither, such as an empty line or a section heading, closes the entry, so
      // that deeper-indented text in a later section is not joined to the last option.
      in_entry = false;
    }
  }
  for (std::string& entry : entries) {
    // The two indenting spaces are copied first, so the expected texts begin with "  -". They also
    // give single.back() a character to look at from the first step of the loop.
    std::string single = entry.substr(0, 2);
    for (std::size_t i = 2; i < entry.size(); ++i) {
      // Drops a space only when the last character kept is a space: "  --top <TOP>     number"
      // becomes "  --top <TOP> number". The expected texts therefore do not depend on the width of
      // the option column.
      if (entry[i] != ' ' || single.back() != ' ') {
        single += entry[i];
      }
    }
    entry = single;
  }
  return entries;
}

// Every option says what it does, its variable when it has one, and its
// default; every subcommand has a description; the main help ends by
// pointing to the manual page; there is no version option.
TEST(ParseCommandLine, HelpExplainsEveryOptionAndSubcommand) {
  for (const std::string subcommand : {"scan", "report", "diff", "reclaim", "browse"}) {
    const std::string help = help_of({subcommand, "--help"});
    int options = 0;
    for (const std::string& entry : entries_of(help, "  -")) {
      // The help switch has no default to show, so it would fail the pattern below, and it is not
      // counted either.
      if (entry.starts_with("  -h,--help")) {
        continue;
      }
      ++options;
      // MatchesRegex must match the whole entry, so the default has to come last. The parts are
      // the option names, an optional placeholder in capitals, a description that starts with a
      // small letter, and the bracketed default. "  --top <TOP> number of entries ... [default:
      // 10]" fits.
      EXPECT_THAT(entry,
                  ::testing::MatchesRegex(R"(  -[^ ]+( <[A-Z_]+>)? [a-z].* \[default: [^]]+\])"))
          << subcommand;
    }
    // Keeps the loop from passing by finding nothing: if the help's layout changed so that no line
    // began with "  -", there would be no entry to check.
    EXPECT_GE(options, 3) << subcommand;
    EXPECT_THAT(help, Not(HasSubstr("version"))) << subcommand;
  }
  const std::vector<std::string> scan = entries_of(help_of({"scan", "-h"}), "  -");
  // The whole entry is pinned, limits included. The "0 means 6" is only explained here: the parser
  // hands a 0 on as 0, as the row with WORKERS=+0 shows, and leaves its meaning to the code that
  // uses the value.
  EXPECT_THAT(scan, ::testing::Contains(
                        "  --workers <WORKERS> number of threads that walk each root "
                        "(1 walks on one thread, best on a spinning disk; 0 means 6; at most 256 "
                        "or 8 per processor, whichever is fewer) "
                        "[env: WORKERS] [default: 6]"));
  EXPECT_THAT(scan, ::testing::Contains("  --top <TOP> number of entries in each top list "
                                        "(0 means 10) [env: TOP] [default: 10]"));
  EXPECT_THAT(entries_of(help_of({"report", "-h"}), "  -"),
              ::testing::Contains("  --format <FORMAT> text, or html for one "
                                  "self-contained page with pictures [default: text]"));
  EXPECT_THAT(scan,
              ::testing::Contains("  --tree keep the directory tree behind the figures: every "
                                  "directory and file of at least the cut [env: KORU_TREE] "
                                  "[default: false]"));
  // Only the start is fixed, so the rest of this description can be reworded without touching the
  // test.
  EXPECT_THAT(scan, ::testing::Contains(
                        HasSubstr("  --tree-min-mib <TREE_MIN_MIB> the cut of --tree in MiB ")));
  EXPECT_THAT(entries_of(help_of({"report", "-h"}), "  -"),
              ::testing::Contains("  --depth <DEPTH> levels below each root shown from a "
                                  "document's tree (scan --tree) [env: KORU_DEPTH] [default: 4]"));
  EXPECT_THAT(help_of({"reclaim", "-h"}), HasSubstr("st_nlink"));
  EXPECT_THAT(help_of({"diff", "-h"}), HasSubstr("  OLD REQUIRED"));

  const std::vector<std::string> main_help = lines_of(help_of({"--help"}));
  // Guards back() on the next line, which is undefined for an empty vector.
  ASSERT_FALSE(main_help.empty());
  EXPECT_THAT(main_help.back(), HasSubstr("man koru-scanner"));
  for (const std::string subcommand : {"scan", "report", "diff", "reclaim", "browse"}) {
    // These are raw lines, not entries with their spaces shrunk, so the pattern allows for any
    // amount of padding between the name and its description.
    EXPECT_THAT(main_help,
                ::testing::Contains(::testing::MatchesRegex("  " + subcommand + " +[a-z].+")))
        << subcommand;
  }
  EXPECT_THAT(help_of({"--help"}), Not(HasSubstr("version")));
  // --version is treated like any unknown option and ends with the status of a usage error.
  EXPECT_EQ(std::get<CommandLineExit>(parse({{"--version"}, {}})).status, 2);
}

// Every help fits a terminal of 80 columns, its wording whole: the words of
// each description and footer are those of the definition, in order.
TEST(ParseCommandLine, HelpLinesFitEightyColumns) {
  const std::vector<std::vector<std::string>> invocations = {
      {"--help"},         {"scan", "--help"},    {"report", "--help"},
      {"diff", "--help"}, {"reclaim", "--help"}, {"browse", "--help"}};
  // args.front() labels a failure with the subcommand, or with "--help" for the main help.
  for (const std::vector<std::string>& args : invocations) {
    const std::string help = help_of(args);
    for (const std::string& line : lines_of(help)) {
      // size() counts bytes, so a character outside ASCII would count as more than one column and
      // make this limit stricter than the terminal's.
      EXPECT_LE(line.size(), 80u) << args.front() << ": " << line;
      EXPECT_THAT(line, Not(::testing::EndsWith(" "))) << args.front() << ": " << line;
    }
  }
  // Wrapped, not cut: the longest descriptions keep every word.
  std::string reclaim;
  for (const std::string& line : lines_of(help_of({"reclaim", "--help"}))) {
    // Strips the indentation and joins the lines with single spaces to undo the wrapping. For an
    // empty line find_first_not_of returns npos, and std::min brings that down to the line's size,
    // where substr gives an empty string; npos itself would make substr throw.
    reclaim += line.substr(std::min(line.size(), line.find_first_not_of(' '))) + " ";
  }
  // Far longer than 80 characters, so it can be found only if wrapping broke the text between
  // words and lost none of them.
  EXPECT_THAT(reclaim,
              HasSubstr("A unit's exclusive bytes are those of the inodes whose links (all "
                        "st_nlink of them) were all found in the walk, inside the unit or inside "
                        "the ostree repository: removing the unit and then cleaning the "
                        "repository frees them. A link found nowhere in the walk (say, under "
                        "/home) keeps an inode out of every unit's exclusive bytes."));
  std::string scan;
  for (const std::string& line : lines_of(help_of({"scan", "--help"}))) {
    scan += line.substr(std::min(line.size(), line.find_first_not_of(' '))) + " ";
  }
  EXPECT_THAT(scan, HasSubstr("walk the system and write where the space went as a JSON document "
                              "(also run, with the defaults, when no subcommand is given)"));
  // Starts at the first word of the description and not at the option's name, because only leading
  // spaces are stripped here and the padding between the two columns remains.
  EXPECT_THAT(scan, HasSubstr("modification layer size in MiB from which its clean-up is "
                              "recommended (0 or less means 200) [env: THRESHOLD_MIB] "
                              "[default: 200]"));
}

}  // namespace
}  // namespace koru
