// Two runs' editors: two KIVEL runs on one experiment with a stored drawing,
// each driven through a fifo: every step waits for the run's next prompt
// before the other run acts.  Run B stores an edit of one editor's set; run A
// opens the same editor after that, or before it (so that its editor is open
// meanwhile), and leaves it with X with or without an edit of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/kivel_fixture.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

// The command line of a KIVEL run on RUTILE.
std::vector<std::string> kivel_on_rutile() { return {built_program("kivel/kivel"), "RUTILE"}; }

TEST(TwoRunsEditors, NothingTheOtherRunStoredIsReplacedUnseen) {
  if (!kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library)";
  const std::string kivel_prompt = "Enter KIVEL command";
  const std::string ask = "(Y/<N>)?";
  // The drawing records of rutile_drawing().
  const Live drawing = {{"KVL1   NATOM", "    4"},
                        {"KVL1  ATM  1", "    155501    255501    255503    255506"},
                        {"KVL1   NBOND", "    1"},
                        {"KVL1  BOND 1", "    1    1    2    2    1    1.8000    2.1000    0.0500"}};
  const std::string bond_b = "    2    2    2    2    1    2.4000    2.6000    0.0300",
                    bond_a = "    1    2    1    2    1    1.8000    2.1000    0.0500";
  const struct {
    std::string title, command, prompt, what;
    std::string edit_a, edit_b;  // typed at the editor's prompt
    Live by_a, by_b, by_both;    // the records the edits change: A's alone, B's alone, A's after B's
  } editors[] = {
      {"model editor", "M\n", "Enter model building command", "drawing array", "A 155502 0\n", "A 255502 0\n",
       {{"KVL1   NATOM", "    5"}, {"KVL1  ATM  1", "    155501    255501    255503    255506    155502"}},
       {{"KVL1   NATOM", "    5"}, {"KVL1  ATM  1", "    155501    255501    255503    255506    255502"}},
       {{"KVL1   NATOM", "    6"}, {"KVL1  ATM  1", "    155501    255501    255503    255506    255502    155502"}}},
      {"bond editor", "B\n", "Enter bond selection command", "bond selection controls", "I 1 2 1 2 1 1.8 2.1 0.05\n",
       "I 2 2 2 2 1 2.4 2.6 0.03\n",
       {{"KVL1   NBOND", "    2"}, {"KVL1  BOND 2", bond_a}},
       {{"KVL1   NBOND", "    2"}, {"KVL1  BOND 2", bond_b}},
       {{"KVL1   NBOND", "    3"}, {"KVL1  BOND 2", bond_b}, {"KVL1  BOND 3", bond_a}}},
  };
  enum class Kept { A, B, Both };
  enum class Edit { None, Own, Same };  // A's edit: none, its own, or the one B makes
  const struct {
    std::string title;
    bool b_first;                       // B stores before A opens its editor
    Edit a_edit;                        // what A changes before its X
    std::optional<std::string> answer;  // A's answer to the question; none: A's input ends there
    Kept kept;                          // whose edit the file holds at the end
  } cases[] = {
      {"B stores, then A opens and leaves without an edit", true, Edit::None, "", Kept::B},
      {"B stores, then A opens and stores an edit", true, Edit::Own, "", Kept::Both},
      {"both open, B stores, A leaves without an edit", false, Edit::None, "", Kept::B},
      {"both open, both store the same edit", false, Edit::Same, "", Kept::B},
      {"both open, both store, A keeps B's set (the default)", false, Edit::Own, "\n", Kept::B},
      {"both open, both store, A stores its own", false, Edit::Own, "Y\n", Kept::A},
      {"both open, both store, A's input ends at the question", false, Edit::Own, std::nullopt, Kept::B},
  };
  test::TempDir top;
  const TracedRunEnvironment env;  // the headless plot device
  const std::string start = "Z\nB\n\n";  // screen and hardcopy options, then the automatic sequence
  // One case of one editor (a failed step ends the case only).
  auto run_case = [&](const auto& e, const auto& c) {
    const fs::path dir = fresh_folder(top.path(), "runs", [] { write_exp("RUTILE.EXP", rutile_drawing()); });
    const fs::path sa = top.path() / "streams-a", sb = top.path() / "streams-b";
    fs::create_directories(sa);
    fs::create_directories(sb);
    DrivenRun a(dir, sa, kivel_on_rutile()), b(dir, sb, kivel_on_rutile());
    ASSERT_EQ(a.send(start, {kivel_prompt}), kivel_prompt) << a.output();
    ASSERT_EQ(b.send(start, {kivel_prompt}), kivel_prompt) << b.output();
    auto b_stores = [&] {
      ASSERT_EQ(b.send(e.command, {e.prompt}), e.prompt) << b.output();
      ASSERT_EQ(b.send(e.edit_b, {e.prompt}), e.prompt) << b.output();
      ASSERT_EQ(b.send("X\n", {kivel_prompt}), kivel_prompt) << b.output();
    };
    if (c.b_first) b_stores();
    ASSERT_EQ(a.send(e.command, {e.prompt}), e.prompt) << a.output();
    if (!c.b_first) b_stores();
    if (c.a_edit != Edit::None) {
      ASSERT_EQ(a.send(c.a_edit == Edit::Own ? e.edit_a : e.edit_b, {e.prompt}), e.prompt) << a.output();
    }
    const std::string before_x = read_file(dir / "RUTILE.EXP");
    const bool asked = c.a_edit == Edit::Own && !c.b_first;
    ASSERT_EQ(a.send("X\n", {kivel_prompt, ask}), asked ? ask : kivel_prompt) << a.output();
    if (c.a_edit != Edit::Own) {
      EXPECT_EQ(read_file(dir / "RUTILE.EXP"), before_x) << "an X that leaves the file as it stands writes";
    }
    if (asked && !c.answer) {
      // The question ends the run on the end of input, as every question does.
      EXPECT_EQ(a.finish().status, 1) << a.output();
    } else {
      if (asked) {
        ASSERT_EQ(a.send(*c.answer, {kivel_prompt}), kivel_prompt) << a.output();
      }
      a.send("Q\n", {});
      EXPECT_EQ(a.finish().status, 0) << a.output();
    }
    b.send("Q\n", {});
    EXPECT_EQ(b.finish().status, 0) << b.output();

    const std::string said = a.output();
    auto count = [&](const std::string& line) {
      int n = 0;
      for (std::size_t p = said.find(line); p != std::string::npos; p = said.find(line, p + 1)) ++n;
      return n;
    };
    const std::string of = "the " + e.what + " of phase 1";
    EXPECT_EQ(count(" **** Another run has stored " + of + " - the editor starts from what it stored ****\n"),
              c.b_first ? 1 : 0)
        << said;
    EXPECT_EQ(count(" **** Another run has stored " + of + " while this editor was open ****\n Store the " + e.what +
                    " edited here in place of the other run's (Y/<N>)? >"),
              asked ? 1 : 0)
        << said;
    EXPECT_EQ(count(" Kept and loaded: the " + e.what + " stored by the other run\n"),
              asked && c.answer && c.kept == Kept::B ? 1 : 0)
        << said;
    Live want = drawing;
    for (const auto& [key, text] : c.kept == Kept::A ? e.by_a : c.kept == Kept::B ? e.by_b : e.by_both)
      want[key] = text;
    Live got;
    for (const auto& [key, text] : live_records(dir / "RUTILE.EXP"))
      if (key.starts_with("KVL")) got[key] = text;
    EXPECT_EQ(got, want) << difference(got, want);
    EXPECT_FALSE(fs::exists(dir / "RUTILE.NEW"));
  };
  for (const auto& e : editors)
    for (const auto& c : cases) {
      SCOPED_TRACE(e.title + ": " + c.title);
      run_case(e, c);
    }
}

// A set that run A has not opened, stored by B and read in by A when it
// leaves its other editor, is still said when A opens its editor.
TEST(TwoRunsEditors, AnotherRunsSetReadInAtTheOtherEditorsXIsStillSaid) {
  if (!kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library)";
  test::TempDir top;
  const TracedRunEnvironment env;  // the headless plot device
  // No positions stored: the automatic sequence stays in the model editor,
  // and the bond editor is not opened.
  const std::string bond_1 = "    1    1    2    2    1    1.8000    2.1000    0.0500";
  const fs::path dir =
      fresh_folder(top.path(), "runs", [&] { write_exp("RUTILE.EXP", rutile_with_drawing({}, {bond_1})); });
  const fs::path sa = top.path() / "streams-a", sb = top.path() / "streams-b";
  fs::create_directories(sa);
  fs::create_directories(sb);
  const std::string model = "Enter model building command", bonds = "Enter bond selection command",
                    kivel = "Enter KIVEL command";
  DrivenRun a(dir, sa, kivel_on_rutile()), b(dir, sb, kivel_on_rutile());
  ASSERT_EQ(a.send("Z\nB\n\n", {model}), model) << a.output();
  ASSERT_EQ(b.send("Z\nB\n\n", {model}), model) << b.output();
  ASSERT_EQ(b.send("A 155501 0\nX\nB\n", {bonds}), bonds) << b.output();
  ASSERT_EQ(b.send("I 2 2 2 2 1 2.4 2.6 0.03\nX\n", {kivel}), kivel) << b.output();
  // A makes B's edit of the array: the file holds it, and A is not asked.
  ASSERT_EQ(a.send("A 155501 0\nX\n", {kivel}), kivel) << a.output();
  ASSERT_EQ(a.send("B\n", {bonds}), bonds) << a.output();
  const std::string said = a.output();
  EXPECT_NE(said.find(" **** Another run has stored the bond selection controls of phase 1 - the editor starts from "
                      "what it stored ****\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("drawing array of phase 1"), std::string::npos) << said;
  a.send("X\nQ\n", {});
  EXPECT_EQ(a.finish().status, 0) << a.output();
  b.send("Q\n", {});
  EXPECT_EQ(b.finish().status, 0) << b.output();
  Live got;
  for (const auto& [key, text] : live_records(dir / "RUTILE.EXP"))
    if (key.starts_with("KVL")) got[key] = text;
  const Live want = {{"KVL1   NATOM", "    1"},
                     {"KVL1  ATM  1", "    155501"},
                     {"KVL1   NBOND", "    2"},
                     {"KVL1  BOND 1", bond_1},
                     {"KVL1  BOND 2", "    2    2    2    2    1    2.4000    2.6000    0.0300"}};
  EXPECT_EQ(got, want) << difference(got, want);
}

}  // namespace
}  // namespace torv::test
