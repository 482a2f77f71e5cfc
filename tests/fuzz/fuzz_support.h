// What every fuzz target shares: a private working folder, a silent terminal,
// one call that runs a piece of the suite as a whole run would (a stop or the
// input/output diagnostic ends it), and the reset that keeps runs independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torv::fuzz {

// Starts one input: enters the private working folder (made under the
// system's temporary folder at the first call, removed at exit), empties it,
// and gives the terminal INPUT as its input; terminal output goes nowhere.
void begin(std::string_view input = {});

// Ends one input: closes every unit, frees the key index slots, resets the
// dialogue and goes back to the folder the process started in (the fuzzer
// reads its corpus by relative names).
void end();

// Runs BODY; a RunStop or IoAbort ends it as it would end the program.
// Returns true when BODY returned normally.
template <class Body>
bool run(Body&& body);

// Reports a broken promise of a routine and aborts, so that the fuzzer keeps
// the input that caused it.
[[noreturn]] void fault(const std::string& what);

// The fuzzer's bytes as a string.
inline std::string bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace torv::fuzz

#include "runtime/stop.h"

template <class Body>
bool torv::fuzz::run(Body&& body) {
  try {
    body();
    return true;
  } catch (const RunStop&) {
  } catch (const IoAbort&) {
  }
  return false;
}
