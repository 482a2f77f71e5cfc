// Runs a program as the benchmarks time it: ARGV in the current folder, with
// INPUT as its standard input and its output thrown away; returns the CPU
// time (user + system), the wall time and the peak resident memory of that
// one process.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  double cpu = 0;       // seconds, user + system
  double wall = 0;      // seconds
  double peak_mb = 0;   // peak resident memory, MB (10^6 bytes)
  int status = -1;      // exit status; -1 when it did not exit
};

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
