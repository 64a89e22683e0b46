// The program as main() runs it: the built binary in a process of its own,
// with its standard streams, environment and exit status as a caller sees
// them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support/temp_tree.h"

namespace koru {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The binary under test, run as a separate process.
std::string binary_path() {
  // The KORU_SCANNER variable picks another binary at run time; unset or empty, the path built
  // into the test is used.
  const char* path = std::getenv("KORU_SCANNER");
  return path != nullptr && *path != '\0' ? path : KORU_SCANNER_BINARY;
}

// The starting status of -1 cannot be mistaken for a real one, since an exit status lies between 0
// and 255.
struct Outcome {
  int status = -1;
  std::string standard_output;
  std::string standard_error;
};

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// Gives each test a scratch directory and run(), which starts the binary there and waits for it.
// Input is written to .stdin beforehand, and output and error are read back from .stdout and
// .stderr after the exit. Tests put their documents in the same directory, so they can name them,
// and the harness's own stream files, by relative paths.
class DriverProcessTest : public ::testing::Test {
 protected:
  // Runs the binary in the scratch directory with exactly `environment`,
  // `input` on standard input and standard output and error captured. With
  // `closed_stdout`, standard output is a pipe whose reading end is closed.
  Outcome run(const std::vector<std::string>& args, std::string_view input = {},
              const std::vector<std::string>& environment = {}, bool closed_stdout = false) {
    const std::filesystem::path in = m_dir / ".stdin";
    const std::filesystem::path out = m_dir / ".stdout";
    const std::filesystem::path err = m_dir / ".stderr";
    write_text(in, input);
    int pipe_ends[2] = {-1, -1};
    if (closed_stdout) {
      EXPECT_EQ(pipe(pipe_ends), 0);
      // The reading end is closed before the fork, so no process holds it and the child's first
      // write to the pipe must fail.
      close(pipe_ends[0]);
    }
    std::vector<std::string> argv_text = {binary_path()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // Pointers are taken only once argv_text is complete, as a later insertion could move the
    // strings they point into.
    std::vector<char*> argv;
    for (std::string& arg : argv_text) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // execve wants writable character pointers, so the const environment is copied. Nothing from
    // the test runner's own environment, such as its LANG, is added.
    std::vector<std::string> env_text = environment;
    std::vector<char*> envp;
    for (std::string& entry : env_text) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // Everything that allocates memory is done before the fork; the child makes only plain system
    // calls until execve.
    const pid_t child = fork();
    if (child == 0) {
      const int in_fd = open(in.c_str(), O_RDONLY);
      const int out_fd =
          closed_stdout ? pipe_ends[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
          dup2(err_fd, 2) < 0 || chdir(m_dir.c_str()) != 0) {
        // _exit skips the exit handlers and buffered streams copied from the test process. Status
        // 125 means the streams or the directory could not be set up, and 126 that execve failed.
        _exit(125);
      }
      // Runs after chdir and without a PATH search, so a relative binary path would be looked up
      // from the scratch directory.
      execve(argv[0], argv.data(), envp.data());
      _exit(126);
    }
    if (closed_stdout) {
      close(pipe_ends[1]);
    }
    Outcome outcome;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, so no test can take a crash for an exit status.
    EXPECT_TRUE(WIFEXITED(status));
    outcome.status = WEXITSTATUS(status);
    // With the pipe, this run writes no .stdout, and one left from an earlier run must not be
    // taken for its output.
    outcome.standard_output = closed_stdout ? "" : read_text(out);
    outcome.standard_error = read_text(err);
    return outcome;
  }

  testing::TempTree m_tree;
  // Built from m_tree, which therefore has to come first.
  const std::filesystem::path m_dir = m_tree.root();
};

// Just enough for report and diff to accept, so a test that uses it sees failures from its
// options, output or other document. An empty object is not enough: it fails on the missing
// timestamp.
constexpr std::string_view kMinimalDocument =
    R"({"timestamp":"x","partitions":[],"categories":[]})";

TEST_F(DriverProcessTest, UsageErrorExitsTwoWithUsageOnStandardError) {
  // A top of 1.5 is not a whole number. Errors in the arguments themselves exit with 2, while the
  // failures met later in these tests exit with 1.
  const Outcome outcome = run({"scan", "--top", "1.5"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_THAT(outcome.standard_output, IsEmpty());
  EXPECT_THAT(outcome.standard_error, HasSubstr("Usage: koru-scanner scan"));
  EXPECT_THAT(outcome.standard_error, HasSubstr("--help"));
}

TEST_F(DriverProcessTest, HelpExitsZeroOnStandardOutput) {
  const Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.standard_output, HasSubstr("zenlar v25 immutable disk usage scanner"));
  EXPECT_THAT(outcome.standard_error, IsEmpty());
}

TEST_F(DriverProcessTest, BadModeFailsBeforeAnyProgressLine) {
  const Outcome outcome = run({"scan", "--mode", "bogus"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.standard_output, IsEmpty());
  // Compared whole, so a progress line before the error would fail the test.
  EXPECT_EQ(outcome.standard_error,
            "Error: unsupported scan mode \"bogus\" (expected: full|immutable)\n");
}

TEST_F(DriverProcessTest, BlankInputFailsWithTheStreamNamed) {
  write_text(m_dir / "blank.json", " \n\t\r\f\n");
  // The last row puts the byte 0xFF right after the 14 characters {"timestamp":" and so expects
  // column 15.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  } cases[] = {
      {{"report"}, "", "Error: stdin is empty\n"},
      {{"report", "-i", "-"}, "\n \n  \n", "Error: stdin is empty\n"},
      // A blank input name means standard input, not a file named by blanks.
      {{"report", "-i", " "}, "", "Error: stdin is empty\n"},
      {{"report", "-i", ""}, "\r\n", "Error: stdin is empty\n"},
      {{"report", "-i", "blank.json"}, "", "Error: input file is empty: blank.json\n"},
      {{"report", "-i", "missing.json"}, "", "Error: No such file or directory (os error 2)\n"},
      {{"report", "-i", "."}, "", "Error: Is a directory (os error 21)\n"},
      {{"report"},
       "{\"timestamp\":\"\xff\"}",
       "Error: input document (standard input): stream did not contain valid UTF-8 at line 1 "
       "column 15\n"},
  };
  for (const auto& test : cases) {
    const Outcome outcome = run(test.args, test.input);
    EXPECT_EQ(outcome.status, 1) << test.error;
    EXPECT_THAT(outcome.standard_output, IsEmpty()) << test.error;
    EXPECT_EQ(outcome.standard_error, test.error);
  }
  // Only ASCII white space makes the input blank; U+00A0 goes on to the reader.
  const Outcome no_break_space = run({"report"}, "\xc2\xa0");
  EXPECT_EQ(no_break_space.status, 1);
  EXPECT_THAT(no_break_space.standard_error, StartsWith("Error: "));
  EXPECT_THAT(no_break_space.standard_error, Not(HasSubstr("empty")));
}

TEST_F(DriverProcessTest, ReportNamesAFileThatIsNotUtf8) {
  write_text(m_dir / "latin1.json", "{\"timestamp\":\n\"caf\xe9\"}");
  const Outcome outcome = run({"report", "-i", "latin1.json"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.standard_error,
            "Error: input document latin1.json: stream did not contain valid UTF-8 at line 2 "
            "column 5\n");
}

TEST_F(DriverProcessTest, LanguageIsExaminedAfterTheDocument) {
  // Both the document and the language are wrong here; only the document's error may be reported.
  const Outcome bad_document = run({"report", "--lang", "fr"}, "{}");
  EXPECT_EQ(bad_document.status, 1);
  EXPECT_THAT(bad_document.standard_error, StartsWith("Error: missing field `timestamp`"));

  const Outcome bad_language = run({"report", "--lang", "fr"}, kMinimalDocument);
  EXPECT_EQ(bad_language.status, 1);
  EXPECT_THAT(bad_language.standard_output, IsEmpty());
  EXPECT_EQ(bad_language.standard_error, "Error: unsupported report language: fr\n");

  // Without --lang the language comes from LANG, and an unsupported value is quoted whole, its
  // encoding suffix included.
  const Outcome locale = run({"report"}, kMinimalDocument, {"LANG=C.UTF-8"});
  EXPECT_EQ(locale.standard_error, "Error: unsupported report language: C.UTF-8\n");
}

TEST_F(DriverProcessTest, ReportGoesToStandardOutputOrToAFileWithItsDirectories) {
  const Outcome printed = run({"report", "--lang", "en"}, kMinimalDocument);
  EXPECT_EQ(printed.status, 0);
  EXPECT_THAT(printed.standard_output, HasSubstr("KORU human readable report"));
  EXPECT_THAT(printed.standard_error, IsEmpty());

  // Neither out nor out/dir exists beforehand; the command has to create both.
  const Outcome nested = run({"report", "--lang", "en", "-o", "out/dir/r.txt"}, kMinimalDocument);
  EXPECT_EQ(nested.status, 0);
  EXPECT_THAT(nested.standard_output, IsEmpty());
  EXPECT_THAT(nested.standard_error, IsEmpty());
  EXPECT_EQ(read_text(m_dir / "out/dir/r.txt"), printed.standard_output);

  // An existing file is replaced; nothing else is created.
  write_text(m_dir / "r.txt", std::string(100000, 'x'));
  // The old file is 100000 bytes long, so any of it left behind the new report would break the
  // comparison.
  const Outcome here = run({"report", "--lang", "en", "-o", "r.txt"}, kMinimalDocument);
  EXPECT_EQ(here.status, 0);
  EXPECT_EQ(read_text(m_dir / "r.txt"), printed.standard_output);

  // A dash as the output means standard output, and LANG=en_US.UTF-8 gives the same report as
  // --lang en.
  const Outcome dash = run({"report", "-o", "-"}, kMinimalDocument, {"LANG=en_US.UTF-8"});
  EXPECT_EQ(dash.standard_output, printed.standard_output);
}

TEST_F(DriverProcessTest, ReportDepthReachesBothForms) {
  // The child a holds 1048576 bytes, exactly the 1 MiB of tree_min_mib, so size does not hide it
  // and only the depth decides whether it is shown.
  constexpr std::string_view kTreeDocument =
      R"({"timestamp":"x","partitions":[],"categories":[],"meta":{"tree_min_mib":1},)"
      R"("tree":[{"path":"/r","physical_bytes":2097152,"logical_bytes":0,"files":1,)"
      R"("dirs":[{"name":"a","physical_bytes":1048576,"logical_bytes":0,"files":1,"dirs":[],)"
      R"("large_files":[]}],"large_files":[]}]})";
  // With no depth given the child is shown, and 0 hides it, whether from --depth or KORU_DEPTH.
  // When both are set the option wins: --depth 1 shows the child in spite of KORU_DEPTH=0.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    bool shows_child;
  } cases[] = {
      {{"report", "--lang", "en"}, {}, true},
      {{"report", "--lang", "en", "--depth", "0"}, {}, false},
      {{"report", "--lang", "en"}, {"KORU_DEPTH=0"}, false},
      {{"report", "--lang", "en", "--depth", "1"}, {"KORU_DEPTH=0"}, true},
      {{"report", "--lang", "en", "--format", "html"}, {}, true},
      {{"report", "--lang", "en", "--format", "html", "--depth=0"}, {}, false},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args, kTreeDocument, c.environment);
    EXPECT_EQ(outcome.status, 0) << outcome.standard_error;
    EXPECT_THAT(outcome.standard_output, HasSubstr("largest at any depth"));
    // The answer above names the largest places whatever the depth; the tree
    // section follows it.
    const std::size_t tree = outcome.standard_output.rfind("largest at any depth");
    // rfind returns npos when the phrase is missing; the searches below start from this position
    // and would then find nothing, which would pass for a hidden child.
    ASSERT_NE(tree, std::string::npos);
    // The child stands by its name under /r: indented in text, its full
    // path on hover in HTML.
    const std::string& out = outcome.standard_output;
    // One pattern fits the text form and the other the HTML form, so either match counts. Both
    // searches start at the tree section, because the answer above may name the same place.
    const bool shows_child = out.find("\n  - a: ", tree) != std::string::npos ||
                             out.find("title=\"/r/a\">a<", tree) != std::string::npos;
    EXPECT_EQ(shows_child, c.shows_child) << c.args.back();
  }
}

TEST_F(DriverProcessTest, HtmlReportTakesTheSameOptionsAndOutput) {
  const Outcome printed = run({"report", "--format", "html", "--lang", "zh"}, kMinimalDocument);
  EXPECT_EQ(printed.status, 0);
  EXPECT_THAT(printed.standard_output, StartsWith("<!DOCTYPE html>\n<html lang=\"zh-CN\">"));
  EXPECT_THAT(printed.standard_output, HasSubstr("<h1>KORU 人类可读报告</h1>"));
  EXPECT_THAT(printed.standard_error, IsEmpty());

  // LANG=zh_CN.UTF-8 must select the same language as --lang zh, since the file is compared with
  // the page printed above.
  const Outcome nested = run({"report", "--format", "html", "-o", "out/dir/r.html"},
                             kMinimalDocument, {"LANG=zh_CN.UTF-8"});
  EXPECT_EQ(nested.status, 0);
  EXPECT_THAT(nested.standard_output, IsEmpty());
  EXPECT_EQ(read_text(m_dir / "out/dir/r.html"), printed.standard_output);

  const Outcome text = run({"report", "--format", "text", "--lang", "zh"}, kMinimalDocument);
  // Naming the text format must change nothing, as it is what report writes by default.
  EXPECT_EQ(text.standard_output,
            run({"report", "--lang", "zh"}, kMinimalDocument).standard_output);

  const Outcome bad_language =
      run({"report", "--format", "html", "--lang", "fr"}, kMinimalDocument);
  EXPECT_EQ(bad_language.status, 1);
  EXPECT_THAT(bad_language.standard_output, IsEmpty());
  EXPECT_EQ(bad_language.standard_error, "Error: unsupported report language: fr\n");
}

// No command overwrites a document it reads: an output that is the input by
// its path, through a symbolic link or a hard link, or by standard output
// redirected onto it, is refused before anything is written, and the
// document stays as it was.
TEST_F(DriverProcessTest, NoCommandReplacesTheDocumentItReads) {
  const std::string document = std::string(kMinimalDocument);
  write_text(m_dir / "doc.json", document);
  // Same content as doc.json but a separate file, so diff may compare the two: files are told
  // apart by identity, not by content.
  write_text(m_dir / "new.json", document);
  // link.json, hard.json and sub/up.json all lead to doc.json, by a symbolic link, a hard link and
  // a link from a subdirectory.
  std::filesystem::create_symlink("doc.json", m_dir / "link.json");
  std::filesystem::create_hard_link(m_dir / "doc.json", m_dir / "hard.json");
  std::filesystem::create_directory(m_dir / "sub");
  std::filesystem::create_symlink("../doc.json", m_dir / "sub/up.json");
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
    std::string error;
  };
  // Each message names the output first and then the document, both spelled as on the command
  // line, so ./sub/../doc.json is not shortened. For diff it also says whether the old or the new
  // document was at risk.
  const std::vector<Case> cases = {
      {{"report", "-i", "doc.json", "-o", "doc.json"},
       "",
       "the output would replace the input document: doc.json is the same file as doc.json"},
      {{"report", "-i", "doc.json", "-o", "link.json"},
       "",
       "the output would replace the input document: link.json is the same file as doc.json"},
      {{"report", "--format", "html", "-i", "link.json", "-o", "hard.json"},
       "",
       "the output would replace the input document: hard.json is the same file as link.json"},
      {{"report", "-i", "./sub/../doc.json", "-o", "sub/up.json"},
       "",
       "the output would replace the input document: sub/up.json is the same file as "
       "./sub/../doc.json"},
      {{"diff", "-o", "hard.json", "doc.json", "new.json"},
       "",
       "the output would replace the old document: hard.json is the same file as doc.json"},
      {{"diff", "--json", "-o", "link.json", "new.json", "doc.json"},
       "",
       "the output would replace the new document: link.json is the same file as doc.json"},
      {{"diff", "doc.json", "doc.json"},
       "",
       "the old and the new document are the same file: doc.json"},
      {{"diff", "link.json", "hard.json"},
       "",
       "the old and the new document are the same file: link.json and hard.json"},
      // The harness opens standard input from .stdin.
      {{"report", "-o", ".stdin"},
       document,
       "the output would replace the input document: .stdin is the same file as standard input"},
      {{"diff", "-", ".stdin"},
       document,
       "the old and the new document are the same file: standard input and .stdin"},
  };
  for (const Case& test : cases) {
    const Outcome outcome = run(test.args, test.input, {"LANG=en"});
    EXPECT_EQ(outcome.status, 1) << test.args.back();
    EXPECT_EQ(outcome.standard_error, "Error: " + test.error + "\n");
    EXPECT_THAT(outcome.standard_output, IsEmpty());
    // Checked after each case, so a damaged document is noticed at the command that damaged it.
    EXPECT_EQ(read_text(m_dir / "doc.json"), document);
    // Replacing the link itself would leave doc.json intact but turn link.json into a plain file.
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir / "link.json"));
  }
  // Standard output redirected onto the document it reads (here by the
  // harness, which truncates it first).
  const Outcome onto_stdout = run({"report", "-i", ".stdout"});
  // The harness has already emptied .stdout, yet the error is about the same file and not about
  // empty input, so identity has to be checked before content.
  EXPECT_EQ(onto_stdout.status, 1);
  EXPECT_EQ(onto_stdout.standard_error,
            "Error: the output would replace the input document: standard output is the same "
            "file as .stdout\n");

  // A copy is another file: it may be written.
  write_text(m_dir / "copy.json", document);
  // copy.json already exists with the same bytes as doc.json, so neither of those may cause a
  // refusal.
  EXPECT_EQ(run({"report", "-i", "doc.json", "-o", "copy.json"}).status, 0);
  EXPECT_EQ(run({"diff", "-o", "copy.json", "doc.json", "new.json"}).status, 0);
}

// An export that is standard output, by its name, through /dev/stdout or
// /proc/self/fd/1, or through a link, is refused before the scan starts: it
// would replace the document.
TEST_F(DriverProcessTest, ScanRefusesAnExportOntoStandardOutput) {
  // The harness directs standard output to .stdout in the scratch directory, so this link, like
  // the other three names in the loop, reaches the program's own standard output.
  std::filesystem::create_symlink(".stdout", m_dir / "out-link.json");
  for (const std::string name : {".stdout", "/dev/stdout", "/proc/self/fd/1", "out-link.json"}) {
    // Both the mode and the export are bad in this run, and the mode must be the one reported.
    const Outcome outcome = run({"scan", "--mode", "bogus-is-checked-first", "--export", name});
    EXPECT_EQ(outcome.status, 1) << name;
    EXPECT_THAT(outcome.standard_error, HasSubstr("bogus-is-checked-first")) << name;
    const Outcome refused = run({"scan", "--export", name}, "", {"PROGRESS=false"});
    EXPECT_EQ(refused.status, 1) << name;
    // The export is named as given, not by the file it resolves to, so /dev/stdout stays
    // /dev/stdout in the message.
    EXPECT_EQ(refused.standard_error, "Error: the export would replace the document: " + name +
                                          " is the same file as standard output\n");
    EXPECT_THAT(refused.standard_output, IsEmpty());
  }
}

// Which document failed and where, before what went wrong with it.
TEST_F(DriverProcessTest, DiffErrorsNameTheDocumentAndItsFile) {
  write_text(m_dir / "doc.json", kMinimalDocument);
  write_text(m_dir / "blank.json", " \n");
  write_text(m_dir / "text.txt", "root:x:0:0\n");
  write_text(m_dir / "binary.json", "\xff");
  // Where the new document is the bad one, the old one is valid, so the error can only come from
  // the document it names. The dash row reads standard input, which is empty when run() gets no
  // input. The last row also has an unsupported language, and the document's error still comes
  // first.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"diff", "nope.json", "doc.json"},
       "old document nope.json: No such file or directory (os error 2)"},
      {{"diff", "doc.json", "text.txt"},
       "new document text.txt: not a scan document (expected value at line 1 column 1)"},
      {{"diff", "doc.json", "binary.json"},
       "new document binary.json: not a scan document (stream did not contain valid UTF-8 at line "
       "1 column 1)"},
      {{"diff", "blank.json", "doc.json"}, "old document blank.json: the document is empty"},
      {{"diff", "doc.json", "-"}, "new document (standard input): the document is empty"},
      {{"diff", "--lang", "fr", "text.txt", "doc.json"},
       "old document text.txt: not a scan document (expected value at line 1 column 1)"},
  };
  for (const auto& [args, error] : cases) {
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 1) << error;
    EXPECT_EQ(outcome.standard_error, "Error: " + error + "\n");
  }
}

TEST_F(DriverProcessTest, OutputUnderAFileFailsWithTheSystemError) {
  // A plain file stands where a directory is needed, so file/sub cannot be created. Only the form
  // of the system error is checked, not its number.
  write_text(m_dir / "file", "");
  const Outcome outcome = run({"report", "-o", "file/sub/r.txt"}, kMinimalDocument);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.standard_error, StartsWith("Error: "));
  EXPECT_THAT(outcome.standard_error, HasSubstr("(os error "));
}

TEST_F(DriverProcessTest, ClosedPipeIsAnOrdinaryWriteError) {
  // The last argument closes the reading end of standard output. The program has to outlive the
  // failed write and report it: death by SIGPIPE would fail the WIFEXITED check in run().
  const Outcome outcome = run({"report", "--lang", "en"}, kMinimalDocument, {}, true);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.standard_error, "Error: Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace koru
