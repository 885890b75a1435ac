// tessaro-pid-namespace-init: the process 1 of the PID namespace in which
// tests and the demo run the agent, so that the agent's reboot request (the
// terminate signal to process 1) reaches this stub instead of the machine's
// init.
//
//   unshare --pid --fork --mount-proc tessaro-pid-namespace-init RECORD PROGRAM [ARG...]
//   tessaro-pid-namespace-init --help | --version
//
// It starts PROGRAM as its child. A signal sent from outside the namespace
// (its sender is invisible here, so the sender's pid reads 0) is forwarded
// to every other process of the namespace; a signal sent from inside it is
// a request to this "init" and is only appended to the file RECORD as
// "signal <number> from <pid>". It reaps every process that ends and exits,
// once none is left, with PROGRAM's exit status (128 + the signal number
// when PROGRAM was killed by a signal). Ending process 1 ends the namespace.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1, SIGUSR2, SIGPIPE};

void Record(const char* path, int signal, pid_t sender) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int length =
      std::snprintf(line, sizeof line, "signal %d from %d\n", signal, static_cast<int>(sender));
  if (length > 0) {
    ssize_t written = write(fd, line, static_cast<size_t>(length));
    static_cast<void>(written);
  }
  close(fd);
}

// An init process gets a signal from inside its namespace only when it has
// a handler; the signals are taken by sigwaitinfo, so the handler never runs.
void Ignore(int) {}

// Reaps what has ended; true once no process is left. Records the exit
// status of `child` when it ends.
bool Reap(pid_t child, int& status) {
  for (;;) {
    int wait_status = 0;
    const pid_t pid = waitpid(-1, &wait_status, WNOHANG);
    if (pid == 0) return false;
    if (pid < 0) return errno == ECHILD;
    if (pid != child) continue;
    if (WIFEXITED(wait_status)) status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) status = 128 + WTERMSIG(wait_status);
  }
}

// What --help prints; its manual page is made from it (help2man).
const char kHelp[] =
    "Usage: tessaro-pid-namespace-init RECORD PROGRAM [ARG...]\n"
    "Process 1 of a PID namespace made for PROGRAM, so that a terminate signal\n"
    "sent to process 1 from inside the namespace is recorded instead of reaching\n"
    "the machine's init.\n"
    "\n"
    "  RECORD     file to which each signal sent to this process from inside the\n"
    "             namespace is appended as \"signal <number> from <pid>\"\n"
    "  PROGRAM    path of the program to start (PATH is not searched), then its\n"
    "             arguments\n"
    "\n"
    "      --help       give this help list\n"
    "      --version    print program version\n";

}  // namespace

int main(int argc, char** argv) {
  // Only alone: with RECORD and PROGRAM, every argument is theirs.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts(TESSARO_VERSION);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RECORD PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  sigset_t watched, previous;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = Ignore;
  for (int signal : kSignals) {
    sigaddset(&watched, signal);
    sigaction(signal, &action, nullptr);
  }
  sigaction(SIGCHLD, &action, nullptr);
  sigprocmask(SIG_BLOCK, &watched, &previous);

  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    // The program starts with the usual dispositions and mask.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    for (int signal : kSignals) sigaction(signal, &action, nullptr);
    sigaction(SIGCHLD, &action, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    execv(argv[2], argv + 2);
    std::perror("execv");
    _exit(127);
  }

  int status = 127;
  for (;;) {
    siginfo_t info;
    const int signal = sigwaitinfo(&watched, &info);
    if (signal < 0) continue;
    if (signal == SIGCHLD) {
      if (Reap(child, status)) return status;
    } else if (info.si_pid == 0) {
      kill(-1, signal);  // every process of the namespace but this one
    } else {
      Record(argv[1], signal, info.si_pid);
    }
  }
}
