// The terminal dialogue: the line reader and its macro files, the token
// scanner, the answer readers and the number parser, driven with scripted
// terminal input; and one run through a real pseudo-terminal to show that a
// prompt is seen before the answer is typed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::expect_stop;
using test::read_file;
using test::TempDir;
using test::Terminal;
using test::visible;
using test::write_file;

const std::string BEL = "\a";

class Dialogue : public ::testing::Test {
 protected:
  void SetUp() override { reset_dialogue(); }
  void TearDown() override {
    close_all_units();
    reset_dialogue();
  }
};

std::string line_of(const char* text, std::size_t len = 20) { return fixed_text(text, len); }

// ---------------------------------------------------------------- GETLIN

struct LineCase {
  const char* prompt;
  const char* typed;
  const char* shown;     // terminal output
  const char* returned;  // the line handed back (blank-padded to 20)
};

TEST_F(Dialogue, PromptsAndLines) {
  const LineCase cases[] = {
      {"A|B|C", "x\n", " A\n B\n C >", "x"},
      {"A||C", "x\n", " A\n  \n C >", "x"},
      {"A|B`|C", "x\n", " A\n B >", "x"},
      {" Enter a title for this experiment|", "t\n", "  Enter a title for this experiment\n   >", "t"},
      {"Name`not shown", "x\n", " Name >", "x"},
      {"", "x\n", "   >", "x"},
      {"Q", "5 ! five\n", " Q >", "5"},
      {"Q", "a\tb\tc\n", " Q >", "a b c"},
      {"Q", " @M is text\n", " Q >", " @M is text"},
      {"Q", "a line longer than twenty\n", " Q >", "a line longer than t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt + std::string(" / ") + c.typed);
    reset_dialogue();
    Terminal term(c.typed);
    std::string line = blank_text(20);
    GETLIN(c.prompt, line);
    EXPECT_EQ(visible(term.output()), visible(c.shown));
    EXPECT_EQ(line, line_of(c.returned));
  }
}

TEST_F(Dialogue, EndOfInputOnceIsForgivenTwiceStops) {
  Terminal term("");
  std::string line = blank_text(20);
  const RunStop stop = expect_stop([&] { GETLIN("Q", line); });
  EXPECT_EQ(stop.text, "");
  EXPECT_NE(stop.status, EXIT_NORMAL);
  const std::string out = term.output();
  // The prompt is shown again after the first end of input, then the run ends
  // with the error number and the terminal unit.
  EXPECT_EQ(out.rfind(" Q > Q >", 0), 0u) << visible(out);
  EXPECT_NE(out.find(" -1 on unit  5"), std::string::npos) << visible(out);
}

TEST_F(Dialogue, EndOfAReplayedFileDoesNotCountAsAnEndOfTerminalInput) {
  TempDir dir;
  write_file("mac.txt", "1\n");
  Terminal term("@R\nmac.txt\n");
  std::string line = blank_text(10);
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("1", 10));
  term.clear();
  expect_stop([&] { GETLIN("Q", line); });
  // The file's end hands reading back to the terminal, whose first end of
  // input is still forgiven.
  const std::string out = term.output();
  EXPECT_EQ(out.rfind(" Q > The macro file is empty, reading from the terminal is resumed.\n Q > Q >", 0), 0u)
      << visible(out);
}

// ---------------------------------------------------------------- macro files

TEST_F(Dialogue, RecordingKeepsLinesAsTypedAndLeavesOutCommands) {
  TempDir dir;
  Terminal term("@m\nmac.txt\n5 ! five   \n\tx y\n\n@q\n7\n");
  std::string line = blank_text(20);
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("5"));
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of(" x y"));
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of(""));
  GETLIN("Q", line);  // after "@Q": not recorded
  EXPECT_EQ(line, line_of("7"));
  EXPECT_EQ(macsta.MACOUT, 0);
  EXPECT_EQ(visible(read_file("mac.txt")), visible("5 ! five\n\tx y\n \n"));
  EXPECT_EQ(visible(term.output()), visible(" Q > Enter the name of your macro file:  Q > Q > Q > Q > Q >"));
}

TEST_F(Dialogue, ReplayEchoesLinesAndReturnsToTheTerminal) {
  TempDir dir;
  write_file("mac.txt", "3 4\n@R\nabc ! c\n");
  Terminal term("@r\nmac.txt\nend\n");
  std::string line = blank_text(20);
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("3 4"));
  GETLIN("Q", line);  // "@R" inside a macro file shows the help block
  EXPECT_EQ(line, line_of("abc"));
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("end"));
  EXPECT_EQ(macsta.INUNIT, 5);
  const std::string dashes(80, '-');
  EXPECT_EQ(visible(term.output()),
            visible(" Q > Enter the name of your macro file:  The commands will be read from " +
                    fixed_text("mac.txt", 80) + "\n Q > 3 4\n Q >\n " + dashes +
                    "\n The commands for creating and reading a macro file are:\n"
                    "  @M - Create a macro file\n"
                    "       The name of a file to hold the macro will be requested\n"
                    "  @Q - Terminate the macro file\n"
                    "  @R - Open and read a Macro file\n"
                    "       The name of the file containing the macro will be requested\n " +
                    dashes + "\n\n Q > abc ! c\n Q > The macro file is empty, reading from the terminal is resumed.\n Q >"));
}

TEST_F(Dialogue, ReplayedLinesAreRecordedToo) {
  TempDir dir;
  write_file("in.txt", "1\n2\n");
  Terminal term("@M\nout.txt\n@R\nin.txt\n0\n@Q\nz\n");
  std::string line = blank_text(10);
  for (int i = 0; i < 3; ++i) GETLIN("Q", line);
  EXPECT_EQ(line, line_of("0", 10));
  GETLIN("Q", line);
  EXPECT_EQ(read_file("out.txt"), "1\n2\n0\n");
}

TEST_F(Dialogue, RecordingStartedFromAMacroFileTakesItsNameFromTheFile) {
  TempDir dir;
  write_file("in.txt", "@M\nrec.txt\n1\n");
  Terminal term("@R\nin.txt\n2\n@Q\n3\n");
  std::string line = blank_text(10);
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("1", 10));
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("2", 10));
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("3", 10));
  EXPECT_EQ(read_file("rec.txt"), "1\n2\n");
}

struct MacroMessageCase {
  const char* name;
  const char* typed;
  const char* expected;  // a piece of the terminal output
  int macout_open;       // 1 when a recording must be running at the end
};

TEST_F(Dialogue, MacroCommandMessages) {
  const std::string already = " You are already writing a macro to" + fixed_text("one.mac", 80) + "\n";
  const MacroMessageCase cases[] = {
      {"@Q without a recording", "@Q\nx\n", " You are NOT writing to a macro file!\a\n", 0},
      {"@M while recording", "@M\none.mac\n@m\nx\n", already.c_str(), 1},
      {"@R with a missing file, then QUIT", "@R\nnone.mac\nQUIT\nx\n",
       " File NOT found!!\a Enter \"QUIT\" to resume terminal input\n"
       " Enter the name of your macro file:  Commands will be read from the terminal\n",
       0},
      {"@R with a missing file, then a good one", "@R\nnone.mac\ngood.mac\n",
       " The commands will be read from good.mac", 0},
      {"unknown command", "@X\nx\n", " The commands for creating and reading a macro file are:", 0},
      {"@M naming a file that exists", "@M\ngood.mac\nx\n",
       " The file good.mac already exists; no macro is being written.\n", 0},
      {"@M naming a file in a missing folder", "@M\nno/such/dir/m.mac\nx\n",
       " The file no/such/dir/m.mac cannot be created; no macro is being written.\n", 0},
      // Only a regular file is replayed; a named pipe does not hold the run.
      {"@R with a named pipe", "@R\npipe.mac\nQUIT\nx\n",
       " File pipe.mac is a named pipe (FIFO), not a macro file\a Enter \"QUIT\" to resume terminal input\n", 0},
      {"@R with a folder", "@R\n.\nQUIT\nx\n",
       " File . is a directory, not a macro file\a Enter \"QUIT\" to resume terminal input\n", 0},
      {"@R with a device", "@R\n/dev/zero\nQUIT\nx\n",
       " File /dev/zero is a character device, not a macro file\a Enter \"QUIT\" to resume terminal input\n", 0},
      {"@R with a file whose size reads as 0 although it has content", "@R\n/proc/self/status\nx\n",
       " **** The macro file /proc/self/status cannot be read: file reads past its size"
       " - reading from the terminal is resumed ****\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("good.mac", "x\n");
    ASSERT_EQ(::mkfifo("pipe.mac", 0644), 0);
    reset_dialogue();
    Terminal term(c.typed);
    std::string line = blank_text(10);
    GETLIN("Q", line);
    EXPECT_EQ(line, line_of("x", 10));
    EXPECT_NE(term.output().find(c.expected), std::string::npos) << visible(term.output());
    EXPECT_EQ(macsta.MACOUT > 0, c.macout_open == 1);
    EXPECT_EQ(read_file("good.mac"), "x\n");  // an existing file is never touched
    close_all_units();
  }
}

// A macro file is replayed no further than the size it had when opened: one
// that grows meanwhile (here, by a line added after the first was read) is
// left for the terminal.
TEST_F(Dialogue, MacroFileThatGrowsWhileReplayedIsLeft) {
  TempDir dir;
  write_file("mac.txt", "1\n");
  Terminal term("@R\nmac.txt\nz\n");
  std::string line = blank_text(10);
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("1", 10));
  write_file("mac.txt", "1\n2\n");
  term.clear();
  GETLIN("Q", line);
  EXPECT_EQ(line, line_of("z", 10));
  EXPECT_EQ(visible(term.output()), visible(" Q > **** The macro file mac.txt cannot be read: file reads past its size"
                                            " - reading from the terminal is resumed ****\n Q >"));
}

// A line longer than the dialogue's 255 columns is not taken in part: at the
// terminal it is said and the question asked again; a macro file holding one
// is left for the terminal; a file name typed too long is refused as well.
// Blanks after the 255th column, and the CR of a CR LF line end, are no part
// of a line's length.
TEST_F(Dialogue, LinesLongerThanTheDialogueTakesAreNotTaken) {
  const std::string too_long(256, 'L');
  const std::string not_taken = " **** The line is longer than 255 characters - it is not taken ****\n";
  struct LongCase {
    const char* name;
    std::string macro;   // mac.txt
    std::string typed;
    int lines;           // GETLIN calls made
    std::string returned;
    std::string shown;   // the whole terminal output
  };
  const std::string full(255, 'y');
  const std::vector<LongCase> cases = {
      {"a line too long typed, then a short one", "", too_long + "\n5\n", 1, "5", " Q >" + not_taken + " Q >"},
      {"255 characters, blanks after them and a CR LF line end", "", full + std::string(300, ' ') + "\r\n", 1, full,
       " Q >"},
      {"a line too long in a macro file", "1\n" + too_long + "\n9\n", "@R\nmac.txt\nz\n", 2, "z",
       " Q > Enter the name of your macro file:  The commands will be read from " + fixed_text("mac.txt", 80) +
           "\n Q > 1\n Q > **** The macro file mac.txt has a line longer than 255 characters"
           " - reading from the terminal is resumed ****\n Q >"},
      {"a macro file name too long for @R", "", "@R\n" + too_long + "\nQUIT\nx\n", 1, "x",
       " Q > Enter the name of your macro file: " + not_taken +
           " Enter the name of your macro file:  Commands will be read from the terminal\n Q >"},
      {"a macro file name too long for @M", "", "@M\n" + too_long + "\nx\n", 1, "x",
       " Q > Enter the name of your macro file: " + not_taken + " Q >"},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    reset_dialogue();
    if (!c.macro.empty()) write_file("mac.txt", c.macro);
    Terminal term(c.typed);
    std::string line = blank_text(255);
    for (int i = 0; i < c.lines; ++i) GETLIN("Q", line);
    EXPECT_EQ(line, fixed_text(c.returned, 255));
    EXPECT_EQ(visible(term.output()), visible(c.shown));
    EXPECT_EQ(macsta.MACOUT, 0);
    EXPECT_EQ(macsta.INUNIT, 5);
    close_all_units();
  }
}

// Terminal input that is no lines of text (a line that runs on without an
// end, as from a device) ends the run with the terminal's error, as a
// terminal that cannot be read does; it is not collected.
TEST_F(Dialogue, TerminalLineWithoutAnEndEndsTheRun) {
  Terminal term(std::string(std::size_t{1} << 20, 'x'));
  std::string line = blank_text(255);
  const RunStop stop = expect_stop([&] { GETLIN("Q", line); });
  EXPECT_NE(stop.status, EXIT_NORMAL);
  EXPECT_EQ(visible(term.output()),
            visible(" Q > Runtime error number5012 on unit  5: line too long, with no line end\n"));
}

// ---------------------------------------------------------------- NXTTOK

TEST(Tokens, NextToken) {
  struct Case {
    const char* line;
    int ipos;
    const char* token;  // blank-padded to 8
    int ilen;
    int next;
  };
  const Case cases[] = {
      {"12,5      ", 1, "12,", 2, 4},
      {"12,5      ", 4, "5 ", 1, 6},
      {",5        ", 1, ",", 0, 2},
      {"  a\tb    ", 1, "a\t", 1, 5},
      {"x         ", 2, " ", 0, 11},   // blank to the end: the last column, never beyond
      {"x         ", 11, " ", 0, 12},  // already past the end
      {"abc", 1, "abc", 2, 4},         // a token that runs into the last column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " from " + std::to_string(c.ipos));
    int ipos = c.ipos, ilen = -1;
    std::string token = blank_text(8);
    NXTTOK(c.line, ipos, token, ilen);
    EXPECT_EQ(token, fixed_text(c.token, 8));
    EXPECT_EQ(ilen, c.ilen);
    EXPECT_EQ(ipos, c.next);
  }
}

// ---------------------------------------------------------------- answers

// One question of a scripted sequence: R real, I integer, S word, G bounded
// real (0.01 to 1, bounds inclusive).  START is the current value, EXPECT the
// answer, formatted as the check prints it.
struct Ask {
  char kind;
  int mode;
  const char* start;
  const char* expect;
};

std::string ask(const Ask& a) {
  char buf[64];
  switch (a.kind) {
    case 'R': {
      float v = std::strtof(a.start, nullptr);
      ASKREAL("V", a.mode, v);
      std::snprintf(buf, sizeof buf, "%.8g", static_cast<double>(v));
      return buf;
    }
    case 'G': {
      float v = std::strtof(a.start, nullptr);
      ASKRNG("V", a.mode, 0.01f, 1.0f, 0, v);
      std::snprintf(buf, sizeof buf, "%.8g", static_cast<double>(v));
      return buf;
    }
    case 'I': {
      int v = std::atoi(a.start);
      ASKINT("V", a.mode, v);
      return std::to_string(v);
    }
    default: {
      std::string v = fixed_text(a.start, 8);
      ASKSTR("V", a.mode, v);
      return "[" + std::string(trimmed(v)) + "]";
    }
  }
}

struct Script {
  const char* name;
  const char* typed;
  std::vector<Ask> asks;
  int prompts;  // how many times " V >" is shown
};

TEST_F(Dialogue, AnswerSequences) {
  const std::string long_integer = std::string(100, '1') + "\n7\n";
  const Script scripts[] = {
      {"several values on one line", "5 3 7\n8\n",
       {{'R', 0, "0", "5"}, {'R', 1, "0", "3"}, {'R', 1, "0", "7"}, {'R', 2, "9", "9"}, {'R', 1, "0", "8"}}, 2},
      {"a comma keeps one value", "5,,7\n", {{'R', 0, "0", "5"}, {'R', 1, "2", "2"}, {'R', 1, "0", "7"}}, 1},
      {"a slash keeps the rest of the line", "5/ 8\n6\n",
       {{'R', 0, "0", "5"}, {'R', 1, "2", "2"}, {'I', 2, "3", "3"}, {'R', -1, "4", "8"}, {'R', 0, "1", "6"}}, 2},
      {"a lone slash", "/\n", {{'R', 0, "1.5", "1.5"}, {'I', 1, "4", "4"}}, 1},
      {"fraction, exponent without E, sine, cosine", "1/3 25-2 S30 C-60\n",
       {{'R', 0, "0", "0.33333334"}, {'R', 1, "0", "0.25"}, {'R', 1, "0", "0.5"}, {'R', 1, "0", "-0.5"}}, 1},
      {"an empty line asks again", "\n\n7\n", {{'R', 0, "1", "7"}}, 3},
      {"a bad number asks on a new line, not from the rest of the line", "x 7\n8\n", {{'R', 0, "1", "8"}}, 2},
      {"numbers beyond single precision are bad numbers", "1e39 5\nNaN\n-1E9999\n3\n", {{'R', 0, "1", "3"}}, 4},
      {"integers", "+5 -12\n1.0\n1E3\n9\n", {{'I', 0, "0", "5"}, {'I', 1, "0", "-12"}, {'I', 0, "4", "9"}}, 4},
      {"an integer of 100 digits is refused", long_integer.c_str(), {{'I', 0, "4", "7"}}, 2},
      {"a word on an empty line is blank", "\n", {{'S', 0, "X", "[]"}}, 1},
      {"a word is taken as typed, not folded", "quartz.Exp\n", {{'S', 0, "X", "[quartz.E]"}}, 1},
      {"a lone comma keeps the word", ",\n", {{'S', 0, "X", "[X]"}}, 1},
      {"a word leaves its slash; a word question always takes a new token", "ABC/ 5\n",
       {{'S', 0, "", "[ABC]"}, {'R', 1, "2", "2"}, {'S', 1, "", "[5]"}}, 1},
      {"a lone slash is a word", "/\n", {{'S', 0, "", "[/]"}, {'R', 1, "3", "3"}}, 1},
      {"a comma after a word: word asks again, number keeps", "A,,\nB ,\n",
       {{'S', 0, "", "[A]"}, {'S', 1, "Z", "[B]"}, {'R', 1, "4", "4"}}, 2},
      {"a word of MODE 2 on a used-up line", "A\n", {{'S', 0, "", "[A]"}, {'S', 2, "Z", "[]"}}, 1},
      {"bounds are inclusive", "0.01 1.0\n", {{'G', 0, "0", "0.0099999998"}, {'G', 1, "0", "1"}}, 1},
      {"a refused value asks on a new line each time", "5 0.5\n,\n0.5\n", {{'G', 0, "0", "0.5"}}, 3},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.name);
    reset_dialogue();
    Terminal term(s.typed);
    for (std::size_t i = 0; i < s.asks.size(); ++i) EXPECT_EQ(ask(s.asks[i]), s.asks[i].expect) << "question " << i + 1;
    std::size_t prompts = 0;
    const std::string out = term.output();
    for (std::size_t p = out.find(" V >"); p != std::string::npos; p = out.find(" V >", p + 1)) ++prompts;
    EXPECT_EQ(prompts, static_cast<std::size_t>(s.prompts)) << visible(out);
  }
}

TEST_F(Dialogue, ErrorLinesOfABadAnswer) {
  Terminal term("1.5x\n2\n");
  int v = 7;
  float r = 0;
  ASKREAL("V", 0, r);
  EXPECT_EQ(visible(term.output()),
            visible(" V > Error in the string: " + BEL + "\n 1.5x\n V >"));
  EXPECT_EQ(r, 2.0f);
  reset_dialogue();
  Terminal term2("2.5\n3\n");
  ASKINT("V", 0, v);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(visible(term2.output()), visible(" V > Error in the string: " + BEL + "\n 2.5\n V >"));
}

// Control characters in an answer, typed or replayed from a macro file, reach
// the terminal as blanks: in the echo of a macro line, in the echo of a bad
// number and in a message that names the file typed.
struct ControlAnswerCase {
  const char* what;
  std::string typed;  // the bad answer
  std::string shown;  // its echo after " Error in the string: "
};

TEST_F(Dialogue, ControlCharactersOfAnAnswerAreShownAsBlanks) {
  const ControlAnswerCase cases[] = {
      {"clear screen", "1\x1b[2J", "1 [2J"},
      {"window title", "2\x1b]0;owned\a", "2 ]0;owned"},
      {"carriage return inside", "3.5\rx", "3.5 x"},
      {"8-bit escape start", "4\x9b" "2J", "4 2J"},
      {"C1 control in UTF-8", "5\xc2\x9b" "1m", "5  1m"},
      {"DEL and backspace", "6\x7f\b", "6"},
  };
  for (const ControlAnswerCase& c : cases) {
    for (const bool from_macro : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (from_macro ? ", from a macro file" : ", typed"));
      TempDir dir;
      reset_dialogue();
      write_file("mac.txt", c.typed + "\n7\n");
      Terminal term(from_macro ? "@R\nmac.txt\n" : c.typed + "\n7\n");
      float r = 0;
      ASKREAL("V", 0, r);
      EXPECT_EQ(r, 7.0f);
      const std::string out = term.output();
      EXPECT_EQ(test::terminal_controls(out), "") << visible(out);
      EXPECT_NE(out.find(" Error in the string: " + BEL + "\n " + c.shown + "\n V >"), std::string::npos)
          << visible(out);
      close_all_units();
    }
  }
  // A macro file name typed with an escape sequence in it.
  TempDir dir;
  reset_dialogue();
  write_file("a\x1b[2J.mac", "x\n");
  Terminal term("@M\na\x1b[2J.mac\nx\n");
  std::string line = blank_text(10);
  GETLIN("Q", line);
  EXPECT_EQ(test::terminal_controls(term.output()), "") << visible(term.output());
  EXPECT_NE(term.output().find(" The file a [2J.mac already exists"), std::string::npos) << visible(term.output());
}

TEST_F(Dialogue, RangeMessages) {
  struct Case {
    int iflag;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {0, "0.5\n", " V >"},
      {3, "0.01\n1\n0.5\n", " V > Value 0.010 too small\n V > Value 1.000 too large\n V >"},
      {1, "0.01\n1\n", " V > Value 0.010 too small\n V >"},
      {2, "1\n0.01\n", " V > Value 1.000 too large\n V >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    reset_dialogue();
    Terminal term(c.typed);
    float v = 0.3f;
    ASKRNG("V", 0, 0.01f, 1.0f, c.iflag, v);
    EXPECT_EQ(visible(term.output()), visible(c.shown));
    EXPECT_GT(v, 0.0f);
  }
}

// ---------------------------------------------------------------- NUMVAL

TEST(Numbers, NumberParser) {
  struct Case {
    const char* text;
    int nchar;  // 0: the whole text
    int ndec;
    float value;
    int ierr;
    int ipos;  // IPOS after the call, from 1
  };
  const float sin30 = 0.5f, cos60 = 0.5f;
  const Case cases[] = {
      {"1/3", 0, 0, 1.0f / 3.0f, 0, 4},
      {"2.5E-1", 0, 0, 0.25f, 0, 7},
      {"2.5e-1", 0, 0, 0.25f, 0, 7},
      {"25-2", 0, 0, 0.25f, 0, 5},
      {"1/0", 0, 0, 0.0f, 1, 4},
      {"1.5/2", 0, 0, 0.0f, 1, 5},
      {"E5", 0, 0, 0.0f, 1, 2},
      {"-", 0, 0, 9.0f, 0, 2},
      {"", 0, 0, 9.0f, 0, 1},
      {"   ", 0, 0, 9.0f, 0, 4},
      {"/3", 0, 0, 9.0f, 0, 3},
      {"1234", 0, 2, 12.34f, 0, 5},
      {"12.34", 0, 2, 12.34f, 0, 6},
      {"1234E0", 0, 2, 1234.0f, 0, 7},
      {"S30", 0, 0, sin30, 0, 4},
      {"-C60", 0, 0, -cos60, 0, 5},
      {"C-60", 0, 0, -cos60, 0, 5},
      {" S30", 0, 0, sin30, 0, 5},
      {"T45", 0, 0, 1.0f, 0, 4},
      {"30S", 0, 0, 0.0f, 1, 4},
      {"SC30", 0, 0, 0.0f, 1, 3},
      {"S", 0, 0, 0.0f, 1, 2},
      {"12 34", 5, 0, 12.0f, 0, 4},
      {"5,7", 0, 0, 5.0f, 0, 3},
      {"1*2", 0, 0, 0.0f, 1, 3},
      {"1x", 0, 0, 0.0f, 1, 3},
      {"1.2.3", 0, 0, 0.0f, 1, 5},
      {"--1", 0, 0, 0.0f, 1, 3},
      {"+7", 0, 0, 7.0f, 0, 3},
      {".5", 0, 0, 0.5f, 0, 3},
      {"0E99999999999", 0, 0, 0.0f, 0, 14},  // a long exponent neither overflows nor gives NaN
      // Nothing beyond single precision comes back as infinity or NaN.
      {"1e39", 0, 0, 0.0f, 1, 5},
      {"-1E9999", 0, 0, 0.0f, 1, 8},
      {"1E99999999999", 0, 0, 0.0f, 1, 14},
      {"3.5E38", 0, 0, 0.0f, 1, 7},
      {"3.4E38", 0, 0, 34.0f * static_cast<float>(1e37), 0, 7},
      {"1E-9999", 0, 0, 0.0f, 0, 8},
      {"1234567890123456789012345678901234567890", 0, 0, 0.0f, 1, 41},
      {"S1E39", 0, 0, 0.0f, 1, 6},
      {"T90", 0, 0, TANDEG(90.0f), 0, 4},
      {"nan", 0, 0, 0.0f, 1, 2},
      {"inf", 0, 0, 0.0f, 1, 2},
      {"-Infinity", 0, 0, 0.0f, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    int ipos = 1, ierr = -1;
    const int nchar = c.nchar ? c.nchar : static_cast<int>(text.size());
    const float v = NUMVAL(text, ipos, nchar, c.ndec, 9.0f, ierr);
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(ipos, c.ipos);
  }
}

TEST(Numbers, UpcaseFoldsLettersOnly) {
  std::string s = "aBz09,./!@[`{~ q";
  UPCASE(s);
  EXPECT_EQ(s, "ABZ09,./!@[`{~ Q");
}

// ---------------------------------------------------------------- real terminal

// Child side: ask through the real terminal and print what was read.  Runs
// before the tests, inside main, when the parent test starts this executable
// with TORV_DIALOGUE_PTY_DRIVER set.
class PtyDriver : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("TORV_DIALOGUE_PTY_DRIVER")) return;
    set_terminal(nullptr, nullptr);
    float v = 1.0f;
    ASKREAL("First line|Enter a value", 0, v);
    WRITE(TERMINAL_OUT, "(A,F6.2)", {" VALUE", v});
    close_all_units();
    std::_Exit(0);
  }
};
[[maybe_unused]] const auto* const pty_driver = ::testing::AddGlobalTestEnvironment(new PtyDriver);

// Reads from FD until OUT contains WANT; false after 30 s without it.
bool read_until(int fd, std::string& out, const std::string& want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.find(want) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(RealTerminal, PromptIsSeenBeforeTheAnswerIsTyped) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TORV_DIALOGUE_PTY_DRIVER", "1", 1);
    execl("/proc/self/exe", "dialogue_test", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  std::string out;
  // Nothing has been typed yet: the prompt must already be on the screen,
  // without a line end after it.
  const bool prompted = read_until(master, out, " Enter a value >");
  EXPECT_TRUE(prompted) << visible(out);
  if (prompted) {
    EXPECT_EQ(visible(out.substr(out.find(" First line"))), visible(" First line\r\n Enter a value >"));
    const std::string answer = "2.5\r";
    ASSERT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    EXPECT_TRUE(read_until(master, out, " VALUE  2.50")) << visible(out);
  }
  int status = 0;
  if (!prompted) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace torv
