// The hardcopy files of the plot-output layer: headers, prolog, pages copied
// from the temporary file, trailers.  Used by the page routines.
#pragma once

#include <string_view>

namespace torv {

inline constexpr std::string_view TMPFILE = "PLOTFL.TMP";

// Opens the page's temporary file and writes the page's first line; reports
// a file that cannot be opened and leaves the page without hardcopy.
void open_tmp_file();

// Copies the page in the temporary file into the hardcopy file HCFILE as page
// PAGE, behind the header and prolog when PAGE is 1 (PostScript) and opening
// the file when none is open.  A file that cannot be opened or written is
// reported and the page is not sent; the run goes on, and a printer file
// keeps the pages written before.  Returns true when the page was written.
bool send_page(int page);

// Closes the temporary file with deletion.
void delete_tmp_file();

// Ends the open hardcopy file: the EPS trailer, or the printer PostScript
// trailer with the page count (also for a printer file that was closed after
// a page that could not be written); closes it and sets IOUTU to 0.
void close_eps_file();
void close_ps_file();

}  // namespace torv
