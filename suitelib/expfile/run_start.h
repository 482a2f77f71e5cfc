// The start of a run: which experiment, its file opened, checked and reopened,
// and the listing unit.
#pragma once

#include <string>
#include <string_view>

namespace torv {

// The first call of every program.  A file that cannot be opened is named
// with the cause; one that is no regular file (a directory, a named pipe, a
// device) is refused in one line.  PROGNM names the program (prompt; "VARMIK"
// and "BOSTRA" get special checks).  MODE: "NEW" offers to create a missing
// file, "READ" and "NOTNEEDED" leave the file as opened (an old version only
// warned), "COPY" compacts it at once, anything else ("SHARED") reopens it for
// updating, converting an old version.  LSTMOD "LIST" sends the listing to
// NAME.LST when the name came from the command line.  IEXP and ILIST are the
// units to start the free-unit search from; they return the experiment file's
// unit and the listing unit; ITERM returns the terminal output unit 6.
void STRTRN(std::string_view PROGNM, std::string_view MODE, std::string_view LSTMOD, int& IEXP,
            int& ILIST, int& ITERM);

// The experiment name, upper case, from command-line argument 1 (a trailing
// ".EXP" dropped) or, when there is none and LNAM is 0, asked at the terminal.
// A name is never cut: an argument with a blank (or longer than NAME) stops
// the run with "Run terminated in STRTRN", and an answer of more than one
// word is refused and asked again; the line that says so quotes the name.
// NAME and DIR are 255-character texts; LNAM and LDIR their lengths; IPRMT is 0
// for a name from the command line, else 1.
void EXPNAM(std::string_view PROGNM, std::string& NAME, int& LNAM, std::string& DIR, int& LDIR,
            int& IPRMT);

}  // namespace torv
