// Banner, listing pages and small platform services: the program file's date,
// the current date and time, environment variables and the platform text.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace torv {

// Listing-page state for the run.  PAGE and LINES are indexed by the unit
// number (1 to 99); index 0 collects units outside that range.
struct LSTPAG {
  std::string PGTITL = std::string(66, ' ');  // page title; nothing sets it
  std::string PRGNAM = std::string(8, ' ');   // program name, set by BANNER
  std::string VERSN = std::string(6, ' ');    // version text, set by BANNER
  int PAGE[100] = {};                         // page last started on unit u
  int LINES[100] = {};                        // lines used on the current page of unit u
  int PAGLEN = 0;                             // lines per page, set by BANNER
  static constexpr int IVERS = 6;             // current experiment-file version
};
extern LSTPAG lstpag;

// Writes the banner box of program PROGNM with description DESCR ("|" starts
// a new line) and the fixed box to IUNIT, and sets the page length.
void BANNER(int IUNIT, std::string_view PROGNM, std::string_view DESCR);

// Counts N lines on IUNIT; starts a new page first when they do not fit.
// NEWPG is 1 when a page was started, else 0.
void LINCNT(int IUNIT, int N, int& NEWPG);

// Starts a new page on IUNIT with its header line.
void PAGHDR(int IUNIT);

// The modification date of the program's own file, 24 characters
// ("Www Mmm dd hh:mm:ss yyyy"), or blank when the file cannot be found.
void PRGDAT(std::string& DATE);

// The current date and time, 20 characters ("Mmm dd hh:mm:ss yyyy").
void DATTIM(std::string& DATE);

// VALUE receives the environment variable NAME (up to its first blank), cut or
// blank-padded; returns VALUE's length when it is not blank, else 0.
int ENVVAL(std::string_view NAME, std::string& VALUE);

// TEXT receives the platform text, cut or blank-padded.
void PLATFM(std::string& TEXT);

// The 24-character local date text of T ("Www Mmm dd hh:mm:ss yyyy", the day
// blank-padded), as PRGDAT and DATTIM give it.
std::string date_text(std::time_t t);

}  // namespace torv
