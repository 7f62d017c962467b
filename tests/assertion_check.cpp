// Built in the sanitizer build only (doctest, run by CTest): a failed TV_ASSERT
// writes "file:line: assertion failed: condition" to standard error and aborts
// the process. The check runs in a forked child; the parent reads the child's
// standard error and exit status.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "core/assertions.hpp"

TEST_CASE("a failed TV_ASSERT reports its place and aborts") {
  int fds[2];
  REQUIRE(pipe(fds) == 0);
  const int line = __LINE__ + 6;  // the line of the TV_ASSERT below
  const pid_t pid = fork();
  REQUIRE(pid >= 0);
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    TV_ASSERT(pid != 0);
    _exit(0);
  }
  close(fds[1]);
  std::string err;
  char buf[512];
  for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(k));
  close(fds[0]);
  int status = 0;
  REQUIRE(waitpid(pid, &status, 0) == pid);
  INFO("standard error of the child: ", err);
  CHECK(WIFSIGNALED(status));
  CHECK(WTERMSIG(status) == SIGABRT);
  const std::string expected = "assertion_check.cpp:" + std::to_string(line) + ": assertion failed: pid != 0\n";
  CHECK(err.find(expected) != std::string::npos);
}
