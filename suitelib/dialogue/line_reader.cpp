// The terminal line reader with its macro files, and the token scanner.
#include <cerrno>
#include <string>
#include <string_view>

#include "dialogue/dialogue.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

DLGBUF dlgbuf;
MACSTA macsta;

void reset_dialogue() {
  dlgbuf = DLGBUF{};
  macsta = MACSTA{};
}

namespace {

constexpr char BEL = '\a';
constexpr std::size_t PROMPT_WIDTH = 132;

// Writes the lines of PROMPT before its last one and returns the last one.
std::string prompt_lines(std::string_view PROMPT) {
  std::string prmbuf;
  for (char c : PROMPT) {
    if (c == '`') break;  // a grave accent ends the prompt
    if (c == '|') {
      WRITE(TERMINAL_OUT, "(1X,A)", {prmbuf.empty() ? std::string(" ") : prmbuf});
      prmbuf.clear();
    } else if (prmbuf.size() < PROMPT_WIDTH) {
      prmbuf += c;
    }
  }
  if (prmbuf.empty()) prmbuf = " ";
  return prmbuf;
}

void macro_help() {
  WRITE(TERMINAL_OUT, "(/1X,80(1H-))");
  WRITE(TERMINAL_OUT, "(A)", {" The commands for creating and reading a macro file are:"});
  WRITE(TERMINAL_OUT, "(A)", {"  @M - Create a macro file"});
  WRITE(TERMINAL_OUT, "(A)", {"       The name of a file to hold the macro will be requested"});
  WRITE(TERMINAL_OUT, "(A)", {"  @Q - Terminate the macro file"});
  WRITE(TERMINAL_OUT, "(A)", {"  @R - Open and read a Macro file"});
  WRITE(TERMINAL_OUT, "(A)", {"       The name of the file containing the macro will be requested"});
  WRITE(TERMINAL_OUT, "(1X,80(1H-)/)");
}

// "@M": start recording into a new file.  A name that exists or cannot be
// created draws a message and records nothing; an existing file is never
// touched.
void start_recording() {
  if (macsta.MACOUT > 0) {
    WRITE(TERMINAL_OUT, "(A)", {" You are already writing a macro to" + controls_blanked(macsta.MACNAM)});
    return;
  }
  WRITE(TERMINAL_OUT, "(A,$)", {" Enter the name of your macro file: "});
  if (int ios = 0; READ(macsta.INUNIT, "(A)", {macsta.MACNAM}, &ios) != 0) {
    if (ios != IOS_LONG_LINE) io_abort(macsta.INUNIT, false, ios);
    say_long_line();
    return;
  }
  const std::string name(trimmed(macsta.MACNAM));
  if (!name.empty() && file_exists(name)) {
    WRITE(TERMINAL_OUT, "(A)", {" The file " + controls_blanked(name) + " already exists; no macro is being written."});
    return;
  }
  int unit = 40;
  FREEUNIT(unit);
  OpenSpec opts;
  opts.status = FileStatus::New;
  int ios = 0;
  OPEN(unit, name, opts, &ios);
  if (ios == 0) {
    macsta.MACOUT = unit;
    return;
  }
  WRITE(TERMINAL_OUT, "(A)",
        {" The file " + controls_blanked(name) + " cannot be created; no macro is being written."});
}

void stop_recording() {
  if (macsta.MACOUT > 0) {
    CLOSE(macsta.MACOUT);
    macsta.MACOUT = 0;
  } else {
    WRITE(TERMINAL_OUT, "(A)", {std::string(" You are NOT writing to a macro file!") + BEL});
  }
}

// "@R" at the terminal: ask for a macro file until one opens or QUIT is typed.
void start_replay() {
  bool opened = false;
  for (;;) {
    WRITE(TERMINAL_OUT, "(A,$)", {" Enter the name of your macro file: "});
    if (int ios = 0; READ(macsta.ITTYIN, "(A)", {macsta.MACNAM}, &ios) != 0) {
      if (ios != IOS_LONG_LINE) io_abort(macsta.ITTYIN, false, ios);
      say_long_line();
      continue;
    }
    if (macsta.MACNAM.compare(0, 4, "QUIT") == 0) break;
    int unit = 30;
    FREEUNIT(unit);
    // A macro file is read as the terminal is, a line at a time, from a
    // regular file only: a named pipe or a device would hold the run.
    const std::string name(trimmed(macsta.MACNAM));
    int ios = 0;
    OPEN(unit, name, text_input(TERMINAL_LINE), &ios);
    if (ios == 0) {
      macsta.INUNIT = unit;
      opened = true;
      break;
    }
    const std::string why = ios == IOS_NOT_REGULAR || ios == EISDIR
                                ? " File " + controls_blanked(name) + " is " + file_kind(name) + ", not a macro file"
                                : std::string(" File NOT found!!");
    WRITE(TERMINAL_OUT, "(A)", {why + BEL + " Enter \"QUIT\" to resume terminal input"});
    macsta.INUNIT = macsta.ITTYIN;
  }
  if (opened)
    WRITE(TERMINAL_OUT, "(A)", {" The commands will be read from " + controls_blanked(macsta.MACNAM)});
  else
    WRITE(TERMINAL_OUT, "(A)", {" Commands will be read from the terminal"});
}

void macro_command(std::string& LINE) {
  std::string head = LINE.substr(0, 2);
  UPCASE(head);
  LINE.replace(0, head.size(), head);
  if (head == "@M") {
    start_recording();
  } else if (head == "@Q") {
    stop_recording();
  } else if (head == "@R" && macsta.INUNIT == macsta.ITTYIN) {
    start_replay();
  } else {
    macro_help();
  }
}

}  // namespace

void GETLIN(std::string_view PROMPT, std::string& LINE) {
  const std::string last = prompt_lines(PROMPT);
  int neof = 0;
  for (;;) {
    WRITE(TERMINAL_OUT, "(A,$)", {" " + last + " >"});
    int ios = 0;
    READ(macsta.INUNIT, "(A)", {LINE}, &ios);
    if (ios == IOS_LONG_LINE && macsta.INUNIT == macsta.ITTYIN) {
      // A line too long for the dialogue (pasted by mistake, say) is not
      // taken in part: the question is asked again.
      say_long_line();
      continue;
    }
    if (ios != 0) {
      // A second end of the terminal input, or a terminal that cannot be
      // read at all (or whose line never ends), ends the run.
      if (neof > 0 || (ios > 0 && macsta.INUNIT == macsta.ITTYIN)) ERRSTP(ios, macsta.ITTYIN);
      if (macsta.INUNIT == macsta.ITTYIN) {
        ++neof;
      } else {
        // A macro file that cannot be read on is left for the terminal.
        const std::string name = controls_blanked(trimmed(unit_name(macsta.INUNIT)));
        CLOSE(macsta.INUNIT);
        macsta.INUNIT = macsta.ITTYIN;
        if (ios == IOS_EOF)
          WRITE(TERMINAL_OUT, "(A)", {" The macro file is empty, reading from the terminal is resumed."});
        else if (ios == IOS_LONG_LINE || ios == IOS_NO_LINE_END)
          WRITE(TERMINAL_OUT, "(A,I4,A)", {" **** The macro file " + name + " has a line longer than", TERMINAL_LINE,
                                           " characters - reading from the terminal is resumed ****"});
        else
          WRITE(TERMINAL_OUT, "(5A)", {" **** The macro file ", name, " cannot be read: ", io_error_text(ios),
                                       " - reading from the terminal is resumed ****"});
      }
      continue;  // ask again; the failed read's stale text is not looked at
    }
    if (!LINE.empty() && LINE[0] == '@') {
      macro_command(LINE);
      continue;
    }
    if (macsta.MACOUT > 0 || macsta.INUNIT != macsta.ITTYIN) {
      const std::size_t l = std::max<std::size_t>(len_trim(LINE), 1);
      const std::string_view text = std::string_view(LINE).substr(0, l);
      if (macsta.MACOUT > 0) WRITE(macsta.MACOUT, "(A)", {text});
      if (macsta.INUNIT != macsta.ITTYIN) WRITE(TERMINAL_OUT, "(1X,A)", {controls_blanked(text)});
    }
    break;
  }
  const std::size_t bang = LINE.find('!');
  if (bang != std::string::npos) LINE.replace(bang, std::string::npos, LINE.size() - bang, ' ');
  for (char& c : LINE)
    if (c == '\t') c = ' ';
}

void NXTTOK(std::string_view LINE, int& IPOS, std::string& TOKEN, int& ILEN) {
  assign(TOKEN, "");
  const int ll = static_cast<int>(LINE.size());
  if (IPOS > ll || ll == 0) {
    ILEN = 0;
    ++IPOS;
    return;
  }
  auto at = [&](int col) { return LINE[static_cast<std::size_t>(col - 1)]; };
  int i = IPOS < 1 ? 1 : IPOS;
  while (i < ll && (at(i) == ' ' || at(i) == '\t')) ++i;
  const int s = i;
  while (i < ll && at(i) != ' ' && at(i) != '\t' && at(i) != ',') ++i;
  assign(TOKEN, LINE.substr(static_cast<std::size_t>(s - 1), static_cast<std::size_t>(i - s + 1)));
  ILEN = i - s;
  IPOS = i + 1;
}

void say_long_line() {
  WRITE(TERMINAL_OUT, "(A,I4,A)", {" **** The line is longer than", TERMINAL_LINE, " characters - it is not taken ****"});
}

}  // namespace torv
