// Runs a program as the benchmarks time it: ARGV in the current folder, with
// INPUT as its standard input and its output thrown away; returns the CPU
// time (user + system), the wall time, the peak resident memory and the read
// calls and bytes read of that one process (the kernel's counts, taken before
// the ended process is reaped).  built_program names a program of the build
// that holds the benchmark.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  double cpu = 0;       // seconds, user + system
  double wall = 0;      // seconds
  double peak_mb = 0;   // peak resident memory, MB (10^6 bytes)
  int status = -1;      // exit status; -1 when it did not exit
  long read_calls = 0;  // read system calls
  long bytes_read = 0;  // bytes read
};

// The program NAME of this build (e.g. "kivel/kivel"); the benchmark ends
// with a message when it is not built.
inline std::filesystem::path built_program(const std::string& name) {
  const std::filesystem::path p =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / name;
  if (!std::filesystem::exists(p)) {
    std::fprintf(stderr, "not built beside the benchmark: %s\n", p.c_str());
    std::exit(1);
  }
  return p;
}

inline ChildRun run_child(const std::vector<std::string>& argv, const std::string& input) {
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::fflush(in);
  std::rewind(in);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(fileno(in), 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ChildRun r;
  siginfo_t info{};
  if (pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::map<std::string, long> counts;
    for (std::string field; io >> field;) io >> counts[field];
    r.read_calls = counts["syscr:"];
    r.bytes_read = counts["rchar:"];
  }
  int st = 0;
  rusage ru{};
  if (pid > 0 && wait4(pid, &st, 0, &ru) == pid) {
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    r.peak_mb = static_cast<double>(ru.ru_maxrss) * 1024.0 / 1e6;
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  }
  std::fclose(in);
  return r;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace bench
