// The hardcopy files of the plot-output layer: headers, prolog, pages copied
// from the temporary file, trailers.  Used by the page routines.
//
// A printer PostScript or HP-GL file is the run's own document, held by the
// descriptor of the file the run put under its name.  Every page sent makes
// the whole document anew beside it (the pages before, the new page and,
// for PostScript, the trailer), writes it to the disk and renames it over
// the name, after checking that the name still leads to the run's document.
// So the file under the name is always one run's whole document, and nothing
// else that stands there (a link, another run's file) is written through,
// cut or removed; a run whose document was replaced says so.
#pragma once

namespace torv {

// Opens the page's temporary file, a file without a name in the current
// folder, and writes the page's first line; reports a file that cannot be
// opened and leaves the page without hardcopy.
void open_tmp_file();

// Sends the page in the temporary file to the hardcopy file HCFILE as page
// PAGE: a new EPS file, or the run's printer or HP-GL file with this page
// added.  A page that cannot be written is reported, and the file under the
// name keeps the pages written before; the run goes on.  Returns true when
// the page was written.
bool send_page(int page);

// Closes the temporary file with deletion.
void delete_tmp_file();

// Ends the EPS file with its trailer, puts it in place and sets IOUTU to 0.
void close_eps_file();

// At the end of plotting: says so when the printer or HP-GL file under
// HCFILE is no longer the one this run wrote its pages to.
void check_hardcopy_file();

// Closes the descriptor of the run's printer or HP-GL file (a new run).
void forget_hardcopy_file();

}  // namespace torv
