// Runs a command and prints "WALL_SECONDS PEAK_RSS_KIB EXIT CPU_SECONDS" on
// stdout, so run.sh can time cp and repair-file the same way. CPU_SECONDS is
// the processor time of the command and its threads (user + system).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: measure COMMAND [ARGS...]\n");
    return 64;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return 70;
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0) return 70;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  const double cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  std::printf("%.3f %ld %d %.3f\n", secs, ru.ru_maxrss, code, cpu);
  return 0;
}
