// Built in the sanitizer build only and run by CTest: a failed TV_ASSERT
// writes "file:line: assertion failed: condition" to standard error and
// aborts the process. The check runs in a forked child; the parent reads the
// child's standard error and exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "core/assertions.hpp"

int main(int argc, char**) {
  int fds[2];
  if (pipe(fds) != 0) return 2;
  const int line = __LINE__ + 6;  // the line of the TV_ASSERT below
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    TV_ASSERT(argc == 0);
    _exit(0);
  }
  close(fds[1]);
  std::string err;
  char buf[512];
  for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(k));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 2;
  const std::string expected = "assertion_check.cpp:" + std::to_string(line) + ": assertion failed: argc == 0\n";
  const bool aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
  if (!aborted || err.find(expected) == std::string::npos) {
    std::printf("expected an abort with \"...%s\", got status %d and: %s\n", expected.c_str(), status, err.c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
