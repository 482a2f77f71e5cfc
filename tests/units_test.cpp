#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

using namespace torv;
using namespace torv::test;

namespace {

OpenSpec opts(FileStatus status, Access access = Access::Sequential, Form form = Form::Formatted, int recl = 0) {
  OpenSpec s;
  s.status = status;
  s.access = access;
  s.form = form;
  s.recl = recl;
  return s;
}

}  // namespace

TEST(Units, SequentialTextRoundTripAndEndOfFile) {
  TempDir dir;
  ASSERT_EQ(OPEN(11, "a.txt", opts(FileStatus::New)), 0);
  WRITE(11, "(I5,5X,A)", {6, "first"});
  WRITE(11, "(A,$)", {"open line"});
  WRITE(11, "(A)", {" continued"});
  CLOSE(11);
  EXPECT_EQ(read_file("a.txt"), "    6     first\nopen line continued\n");

  // Append access adds after what the file holds.
  ASSERT_EQ(OPEN(13, "a.txt", opts(FileStatus::Old, Access::Append)), 0);
  WRITE(13, "(A)", {"appended"});
  CLOSE(13);
  EXPECT_EQ(read_file("a.txt"), "    6     first\nopen line continued\nappended\n");

  // CR LF line ends and a last line without a line end are both records.
  write_file("b.txt", "one\r\ntwo");
  ASSERT_EQ(OPEN(12, "b.txt", opts(FileStatus::Old)), 0);
  std::string line(10, ' ');
  int ios = 0;
  READ(12, "(A)", {line}, &ios);
  EXPECT_EQ(ios, 0);
  EXPECT_EQ(line, "one       ");
  READ(12, "(A)", {line}, &ios);
  EXPECT_EQ(line, "two       ");
  READ(12, "(A)", {line}, &ios);
  EXPECT_EQ(ios, IOS_EOF);
  // Without a status variable the end of file ends the run with the diagnostic.
  try {
    READ(12, "(A)", {line});
    FAIL() << "no diagnostic";
  } catch (const IoAbort& a) {
    EXPECT_EQ(a.unit, 12);
    EXPECT_EQ(a.file, "b.txt");
    EXPECT_EQ(a.layout, "(A)");
    EXPECT_EQ(a.transfer, "formatted sequential read");
    EXPECT_NE(a.message().find("end of file"), std::string::npos);
  }
}

// Every error number of the unit layer and its layouts has a text of its
// own, not the system's "Unknown error" nor the bare fallback.
TEST(Units, EveryErrorNumberOfTheLayerHasItsOwnText) {
  std::set<std::string> seen;
  for (int code = 5000; code <= 5014; ++code) {
    SCOPED_TRACE(code);
    const std::string text = io_error_text(code);
    EXPECT_NE(text, std::strerror(code));
    EXPECT_NE(text, "error");
    EXPECT_TRUE(seen.insert(text).second) << text << " is the text of another number";
  }
}

TEST(Units, OpenStatusesAndInquiries) {
  TempDir dir;
  write_file("exists.txt", "x\n");
  struct Case {
    const char* file;
    FileStatus status;
    int expect;
  } cases[] = {
      {"exists.txt", FileStatus::New, EEXIST},
      {"missing.txt", FileStatus::Old, ENOENT},
      {"exists.txt", FileStatus::Old, 0},
      {"fresh.txt", FileStatus::Unknown, 0},
  };
  for (const auto& c : cases) {
    int ios = -99;
    OPEN(20, c.file, opts(c.status), &ios);
    EXPECT_EQ(ios, c.expect) << c.file;
    CLOSE(20);
  }
  ASSERT_EQ(OPEN(21, "exists.txt", opts(FileStatus::Old, Access::Direct, Form::Formatted, 82)), 0);
  EXPECT_TRUE(unit_is_open(21));
  EXPECT_EQ(unit_name(21), "exists.txt");
  EXPECT_EQ(unit_access(21), "DIRECT");
  // One file is never open on two units at once.
  int ios = 0;
  OPEN(22, "exists.txt", opts(FileStatus::Old), &ios);
  EXPECT_NE(ios, 0);
  EXPECT_FALSE(unit_is_open(22));
  CLOSE(21, "DELETE");
  EXPECT_FALSE(unit_is_open(21));
  EXPECT_FALSE(file_exists("exists.txt"));
}

TEST(Units, DirectAccessRecords) {
  TempDir dir;
  ASSERT_EQ(OPEN(11, "d.exp", opts(FileStatus::Unknown, Access::Direct, Form::Formatted, 82)), 0);
  const std::string line = fixed_text("     VERSION    6", 80);
  WRITE_REC(11, 1, "(3A)", {line, "\r", "\n"});
  WRITE_REC(11, 2, "(3A)", {fixed_text("ZZZZZZZZZZZZ  Last EXP file record", 80), "\r", "\n"});
  std::string key(12, ' ');
  READ_REC(11, 2, "(A)", {key});
  EXPECT_EQ(key, "ZZZZZZZZZZZZ");
  int version = 0;
  READ_REC(11, 1, "(12X,I5)", {version});
  EXPECT_EQ(version, 6);
  int ios = 0;
  READ_REC(11, 3, "(A)", {key}, &ios);
  EXPECT_EQ(ios, IOS_EOF);
  CLOSE(11);
  EXPECT_EQ(read_file("d.exp").size(), 164u);

  // A file that ends inside a record: that record cannot be read.
  write_file("short.exp", read_file("d.exp") + "PARTIAL");
  ASSERT_EQ(OPEN(12, "short.exp", opts(FileStatus::Old, Access::Direct, Form::Formatted, 82)), 0);
  READ_REC(12, 3, "(A)", {key}, &ios);
  EXPECT_GT(ios, 0);
  READ_REC(12, 2, "(A)", {key}, &ios);
  EXPECT_EQ(ios, 0);
}

TEST(Units, LinesWithoutALayout) {
  TempDir dir;
  ASSERT_EQ(OPEN(11, "l.txt", opts(FileStatus::New)), 0);
  WRITE_LINE(11, "kept blanks  ");
  WRITE(11, "(A)", {"through the layout"});
  WRITE_LINE(11, "");
  CLOSE(11);
  EXPECT_EQ(read_file("l.txt"), "kept blanks  \nthrough the layout\n\n");

  write_file("r.txt", "one  \r\n\nlast");
  ASSERT_EQ(OPEN(12, "r.txt", opts(FileStatus::Old)), 0);
  std::string line;
  int ios = 0;
  for (const char* want : {"one  ", "", "last"}) {
    READ_LINE(12, line, &ios);
    EXPECT_EQ(ios, 0);
    EXPECT_EQ(line, want);
  }
  READ_LINE(12, line, &ios);
  EXPECT_EQ(ios, IOS_EOF);
  CLOSE(12);
}

TEST(Units, SeveralRecordsInOneWrite) {
  TempDir dir;
  ASSERT_EQ(OPEN(11, "r.bin", opts(FileStatus::New, Access::Direct, Form::Unformatted, 4)), 0);
  WRITE_RAW(11, 1, "AAAA", 4);
  WRITE_RAW_RECORDS(11, 2, "BBBBCCCCDDDD", 3);
  FLUSH(11);
  EXPECT_EQ(read_file("r.bin"), "AAAABBBBCCCCDDDD");
  {
    // The first of the two records would fit: neither stays.
    FileSizeLimit limit(20);
    int ios = 0;
    EXPECT_EQ(WRITE_RAW_RECORDS(11, 5, "EEEEFFFF", 2, &ios), EFBIG);
  }
  EXPECT_EQ(read_file("r.bin"), "AAAABBBBCCCCDDDD");
  CLOSE(11);
}

// A file read or written whole: every whole record, an error for a record
// cut short or a file that is not of records, and a stream that fails on a
// full disk leaves the file as long as it was.
TEST(Units, WholeFilesOfRecords) {
  TempDir dir;
  const std::string a(10, 'a'), b(10, 'b'), c(10, 'c');
  const struct {
    const char* what;
    std::string bytes;
    std::string read;
    bool error;
  } cases[] = {
      {"empty file", "", "", false},
      {"whole records", a + b, a + b, false},
      {"last record cut short", a + b + "cc", a + b, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    write_file("w.dat", k.bytes);
    ASSERT_EQ(OPEN(11, "w.dat", opts(FileStatus::Old, Access::Direct, Form::Formatted, 10)), 0);
    std::string data = "left over";
    int ios = -5;
    READ_ALL_RECS(11, data, &ios);
    EXPECT_EQ(data, k.read);
    EXPECT_GE(ios, 0) << "the end of the file is no error";
    EXPECT_EQ(ios > 0, k.error) << ios;
    CLOSE(11);
  }
  write_file("seq.txt", a);
  ASSERT_EQ(OPEN(12, "seq.txt", opts(FileStatus::Old)), 0);
  std::string data;
  int ios = 0;
  READ_ALL_RECS(12, data, &ios);
  EXPECT_GT(ios, 0) << "a sequential unit has no records";
  CLOSE(12);

  // Records 2 and 3 over a file of two: the second is replaced, the third added.
  write_file("w.dat", a + b);
  ASSERT_EQ(OPEN(11, "w.dat", opts(FileStatus::Old, Access::Direct, Form::Formatted, 10)), 0);
  EXPECT_EQ(unit_recl(11), 10);
  EXPECT_EQ(WRITE_RECS(11, 2, c + c, "(A)"), 0);
  EXPECT_EQ(read_file("w.dat"), a + c + c);
  WRITE_RECS(11, 1, "not whole", "(A)", &ios);
  EXPECT_GT(ios, 0);
  {
    FileSizeLimit limit(45);
    WRITE_RECS(11, 4, a + b + c, "(A)", &ios);
  }
  EXPECT_EQ(ios, EFBIG);
  EXPECT_EQ(read_file("w.dat"), a + c + c) << "the part written is cut off again";
  CLOSE(11);
  // The diagnostic names the layout the records were made with.
  ASSERT_EQ(OPEN(11, "w.dat", opts(FileStatus::Old, Access::Direct, Form::Formatted, 10)), 0);
  try {
    FileSizeLimit limit(45);
    WRITE_RECS(11, 4, a + b, "(3A)");
    ADD_FAILURE() << "the write went through";
  } catch (const IoAbort& e) {
    EXPECT_EQ(e.operation, "WRITE");
    EXPECT_EQ(e.file, "w.dat");
    EXPECT_EQ(e.layout, "(3A)");
  }
  CLOSE(11);
}

TEST(Units, UnformattedRecords) {
  TempDir dir;
  ASSERT_EQ(OPEN(11, "s.bin", opts(FileStatus::New, Access::Sequential, Form::Unformatted)), 0);
  const float values[3] = {1.5f, -2.0f, 3.25f};
  WRITE_SEQ(11, values, sizeof values);
  WRITE_SEQ(11, "abc", 3);
  CLOSE(11);
  const std::string bytes = read_file("s.bin");
  ASSERT_EQ(bytes.size(), 4u + 12 + 4 + 4 + 3 + 4);
  EXPECT_EQ(bytes[0], 12);
  EXPECT_EQ(bytes[16], 12);

  ASSERT_EQ(OPEN(11, "s.bin", opts(FileStatus::Old, Access::Sequential, Form::Unformatted)), 0);
  std::vector<unsigned char> rec;
  READ_SEQ(11, rec);
  ASSERT_EQ(rec.size(), 12u);
  float back[3];
  std::memcpy(back, rec.data(), 12);
  EXPECT_EQ(back[2], 3.25f);
  READ_SEQ(11, rec);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), "abc");
  int ios = 0;
  READ_SEQ(11, rec, &ios);
  EXPECT_EQ(ios, IOS_EOF);
  CLOSE(11);

  // A record cut short by a damaged file, or a marker claiming more than the
  // file holds, is an error, not a read past the end or a huge allocation.
  for (const std::string& damaged : {bytes.substr(0, 10), std::string("\xff\xff\xff\x7f") + bytes}) {
    write_file("cut.bin", damaged);
    ASSERT_EQ(OPEN(12, "cut.bin", opts(FileStatus::Old, Access::Sequential, Form::Unformatted)), 0);
    READ_SEQ(12, rec, &ios);
    EXPECT_GT(ios, 0);
    EXPECT_LT(rec.capacity(), 1u << 20);
    CLOSE(12);
  }

  ASSERT_EQ(OPEN(13, "m.map", opts(FileStatus::New, Access::Direct, Form::Unformatted, 16)), 0);
  const int words[2] = {7, 9};
  WRITE_RAW(13, 2, words, sizeof words);
  int back_words[4] = {1, 1, 1, 1};
  READ_RAW(13, 2, back_words, sizeof back_words);
  EXPECT_EQ(back_words[0], 7);
  EXPECT_EQ(back_words[1], 9);
  EXPECT_EQ(back_words[2], 0);
  READ_RAW(13, 1, back_words, sizeof back_words);
  EXPECT_EQ(back_words[0], 0);
}

TEST(Units, PromptIsShownBeforeTheAnswerIsRead) {
  Terminal term("answer\n");
  WRITE(TERMINAL_OUT, "(A,$)", {" Name >"});
  std::string reply(8, ' ');
  READ(TERMINAL_IN, "(A)", {reply});
  EXPECT_EQ(term.output(), " Name >");
  EXPECT_EQ(reply, "answer  ");
  int ios = 0;
  READ(TERMINAL_IN, "(A)", {reply}, &ios);
  EXPECT_EQ(ios, IOS_EOF);
}

// A terminal write that fails names the error of the failed write, also for
// the writes after it, which the failed stream refuses without trying.
TEST(Units, FailedTerminalWriteNamesItsError) {
  std::ofstream full("/dev/full");
  ASSERT_TRUE(full.is_open());
  std::istringstream in;
  set_terminal(&in, &full);
  int first = 0, second = 0;
  WRITE(TERMINAL_OUT, "(A)", {" a line"}, &first);
  WRITE(TERMINAL_OUT, "(A)", {" another"}, &second);
  std::string message;
  try {
    WRITE(TERMINAL_OUT, "(A)", {" the last"});
  } catch (const IoAbort& e) {
    message = e.message();
  }
  set_terminal(nullptr, nullptr);
  EXPECT_EQ(first, ENOSPC);
  EXPECT_EQ(second, ENOSPC);
  EXPECT_NE(message.find("Input/output error in WRITE: No space left on device"), std::string::npos) << message;
  EXPECT_NE(message.find("file \"(standard output)\""), std::string::npos) << message;
}

TEST(Units, InternalFiles) {
  std::string layout(8, ' ');
  WRITE_TEXT(layout, "('(',I2,'X,A)')", {4});
  EXPECT_EQ(layout, "( 4X,A) ");
  int n = 0;
  int ios = 0;
  READ_TEXT("12x", "(I3)", {n}, &ios);
  EXPECT_GT(ios, 0);
  EXPECT_THROW(READ_TEXT("12x", "(I3)", {n}), IoAbort);
}

namespace {

struct RunResult {
  int status;
  std::string err;
};

RunResult run_driver(const std::string& how) {
  const std::string cmd =
      test::shell_quoted(TORV_BINARY_DIR "/tests/drivers/runtime_driver") + " " + how + " 2>err.txt";
  const int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file("err.txt")};
}

}  // namespace

TEST(RunEnds, StatusStopLineAndFilesWritten) {
  struct Case {
    const char* how;
    int status;
    const char* err;  // exact standard error, or a prefix ending in '*'
  } cases[] = {
      {"normal", 0, ""},
      {"stop-normal", 0, "STOP DRIVER has finished statement executed\n"},
      {"stop-text", 1, "STOP Run terminated in DRIVER statement executed\n"},
      {"stop-plain", 1, ""},
      {"io", 2, "Input/output error in OPEN*"},
      {"interrupt", 1, "Interrupt\n"},
      {"terminate", 1, "Killed\n"},
      {"abort", 128 + 6, "IOT Trap\n"},
      {"fpe", 128 + 8, "Floating Exception\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult r = run_driver(c.how);
    EXPECT_EQ(r.status, c.status) << c.how;
    const std::string want = c.err;
    if (!want.empty() && want.back() == '*')
      EXPECT_EQ(r.err.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << c.how << ": " << r.err;
    else
      EXPECT_EQ(r.err, want) << c.how;
    // Whatever the end, what was written before it is in the file.
    EXPECT_EQ(read_file("out.txt"), "written before the end\n") << c.how;
  }
}

TEST(RunEnds, DiagnosticNamesUnitFileLayoutAndTransfer) {
  TempDir dir;
  write_file("numbers.txt", "  1x3\n");
  const RunResult r = run_driver("io");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Input/output error in READ: bad value in a field"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unit 12, file \"numbers.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("last layout: (I5)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("transfer: formatted sequential read"), std::string::npos) << r.err;
}
