/*
 * Takes work arrays from the heap and gives them back. ALLOCC reports failure with a status of 1,
 * and ALLOCW turns that status into a message and a stop of the run.
 */
#include "work/work_arrays.h"

#include <cstdlib>
#include <string>

#include "runtime/stop.h"
#include "runtime/units.h"

namespace torv {

int ALLOCC(WorkHandle& P, std::int64_t N) {
  P = 0;
  // A block of no bytes is still a distinct, releasable block.
  const std::int64_t size = N > 0 ? N : 1;
  // N of 0 asks malloc for 1 byte. A negative N, or one too big for size_t, fails with P still 0.
  if (N < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return 1;
  void* block = std::malloc(static_cast<std::size_t>(size));
  if (block == nullptr) return 1;
  P = reinterpret_cast<WorkHandle>(block);
  return 0;
}

int FREEC(WorkHandle P) {
  std::free(reinterpret_cast<void*>(P));
  return 0;
}

void ALLOCW(WorkHandle& IPTR, std::int64_t NBYTES) {
  // A failed request is reported with NBYTES as given, so a request of -5 prints "-5 bytes".
  if (ALLOCC(IPTR, NBYTES) != 0) {
    const std::string size = std::to_string(NBYTES);
    WRITE(TERMINAL_OUT, "(3A)", {" **** Not enough memory for a work array of ", size, " bytes ****"});
    STOP(EXIT_REFUSED, "Run terminated in ALLOCW");
  }
}

void FREEW(WorkHandle IPTR) { FREEC(IPTR); }

}  // namespace torv
