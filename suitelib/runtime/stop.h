// Ends of a run.
//
// A stop is an exception carried to the program's main (run_program), which
// closes every unit, writes "STOP <text> statement executed" to standard error
// when the stop has a text, and exits with the stop's status.  Because stops
// are exceptions, tests call library routines in-process and catch them.
#pragma once

#include <string>
#include <string_view>

namespace torv {

inline constexpr int EXIT_NORMAL = 0;    // a normal end
inline constexpr int EXIT_REFUSED = 1;   // a stop on an error or a refusal
inline constexpr int EXIT_IO_ABORT = 2;  // the input/output diagnostic

struct RunStop {
  std::string text;  // empty: stop without text
  int status;
};

// The input/output diagnostic of an error that no routine handles.
struct IoAbort {
  std::string operation;  // "OPEN", "READ", "WRITE", "CLOSE"
  std::string error;      // what went wrong
  int unit;
  std::string file;
  std::string layout;     // last layout used on the unit
  std::string transfer;   // e.g. "formatted sequential read"
  int code;               // error number
  std::string message() const;
};

// Ends the run.  STOP(EXIT_NORMAL, "KIVEL has finished"); STOP(EXIT_REFUSED,
// "Run terminated in STRTRN"); STOP(EXIT_REFUSED) stops without text.
[[noreturn]] void STOP(int status, std::string_view text = {});

// An output that the run reported it could not write and then went on
// without (an export, a hardcopy page): the run's exit status is then
// EXIT_REFUSED where it would have been EXIT_NORMAL.
void note_failed_output();

// Runs a program's body: opens /dev/null on any of the descriptors 0, 1 and
// 2 that is closed (so that no file the run opens lands on one of them),
// installs the signal handlers, records argument 0,
// catches the stops and the diagnostic, closes every unit (reporting a unit
// whose last data or close failed, with EXIT_IO_ABORT for a run that would
// have ended normally) and returns the exit status for main.
int run_program(int argc, char** argv, void (*body)());

// The command line as run_program received it (argument 0 is the program's
// own file); tests may set it.
void set_command_line(int argc, char** argv);
int command_argc();
std::string command_arg(int n);  // "" past the end

}  // namespace torv
