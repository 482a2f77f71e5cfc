// Typed answers: the input is what the user types.  A fixed round of
// questions (reals, integers, ranges and words in every answer mode) is asked
// until the input is used up, which ends the run; every line is also given to
// the number parser directly, with and without implied decimals.
//
// Besides crashes and undefined behaviour, the target checks the parser's
// promises: an error gives 0, and the scan stops within its field.

#include <cstdint>
#include <sstream>
#include <string>

#include "dialogue/dialogue.h"
#include "fuzz_support.h"

namespace {

using torv::fuzz::fault;

void check_numval(const std::string& line) {
  for (int ndec : {0, 2}) {
    for (int start : {1, 3}) {
      for (int nchar : {1, 8, static_cast<int>(line.size()) + 4}) {
        int ipos = start, ierr = -1;
        const float v = torv::NUMVAL(line, ipos, nchar, ndec, 7.0f, ierr);
        if (ierr != 0 && ierr != 1) fault("the number parser gave an error flag other than 0 or 1");
        if (ierr == 1 && v != 0.0f) fault("the number parser gave a value with an error");
        if (ipos < start || ipos > start + nchar) fault("the number parser went outside its field");
      }
    }
  }
}

void ask_round() {
  float x = 1.5f, r = 2.0f;
  int n = 3;
  std::string word(8, ' ');
  for (int round = 0; round < 16; ++round) {
    for (int mode : {0, 1, 2, -1}) {
      torv::ASKREAL("Real value", mode, x);
      torv::ASKINT("Integer|value`", mode, n);
      torv::ASKRNG("Value in range", mode, -1.0f, 10.0f, round & 3, r);
      torv::ASKSTR("Word", mode, word);
      torv::UPCASE(word);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = torv::fuzz::bytes(data, size);
  // Macro files are named by the input: keep them inside the working folder.
  if (input.find('@') != std::string::npos && input.find('/') != std::string::npos) return 0;

  std::istringstream lines(input);
  for (std::string line; std::getline(lines, line);) check_numval(line);

  torv::fuzz::begin(input);
  torv::fuzz::run(ask_round);
  torv::fuzz::end();
  return 0;
}
