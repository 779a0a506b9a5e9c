/* Syslog listener of the panel simulator: receives datagrams on a unix socket
 * (/dev/log inside the sandbox) and appends one line per message to a file:
 *
 *   <facility>.<level> <message without priority and timestamp>
 *   e.g. "local1.err kvtinstaller: Invalid file"
 *
 * The client's timestamp is dropped so that lines compare exactly. On SIGTERM
 * it drains what is queued before it exits, so no message of a command that
 * has already ended is lost.
 *
 * usage: panelsim-syslogd SOCKET FILE
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static volatile sig_atomic_t stop;

static void on_term(int sig) {
  (void)sig;
  stop = 1;
}

static const char* const facilities[24] = {
    "kern",   "user",   "mail",     "daemon", "auth",   "syslog", "lpr",    "news",
    "uucp",   "cron",   "authpriv", "ftp",    "ntp",    "audit",  "alert",  "clock",
    "local0", "local1", "local2",   "local3", "local4", "local5", "local6", "local7",
};
static const char* const levels[8] = {"emerg",   "alert",  "crit", "err",
                                      "warning", "notice", "info", "debug"};

static int is_timestamp(const char* p, size_t n) {
  /* "Mmm dd hh:mm:ss " as glibc's syslog() writes it */
  return n >= 16 && p[3] == ' ' && p[6] == ' ' && p[9] == ':' && p[12] == ':' && p[15] == ' ';
}

static void write_message(int out, char* msg, size_t n) {
  unsigned pri = 8 | 6; /* user.info when the sender gave none */
  char* p = msg;
  if (n && *p == '<') {
    char* end = memchr(p, '>', n < 6 ? n : 6);
    if (end) {
      pri = (unsigned)strtoul(p + 1, NULL, 10);
      n -= (size_t)(end + 1 - p);
      p = end + 1;
    }
  }
  if (is_timestamp(p, n)) {
    p += 16;
    n -= 16;
  }
  while (n && (p[n - 1] == '\n' || p[n - 1] == '\0')) n--;
  unsigned fac = pri >> 3;
  char line[9000];
  int len = snprintf(line, sizeof line, "%s.%s %.*s\n", fac < 24 ? facilities[fac] : "unknown",
                     levels[pri & 7], (int)n, p);
  if (len < 0) return;
  if ((size_t)len > sizeof line - 1) {
    len = sizeof line - 1;
    line[len - 1] = '\n';
  }
  ssize_t r = write(out, line, (size_t)len);
  (void)r;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SOCKET FILE\n", argv[0]);
    return 2;
  }
  int out = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) {
    perror(argv[2]);
    return 1;
  }
  struct sockaddr_un sa = {.sun_family = AF_UNIX};
  if (strlen(argv[1]) >= sizeof sa.sun_path) {
    fprintf(stderr, "socket path too long\n");
    return 1;
  }
  strcpy(sa.sun_path, argv[1]);
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  unlink(argv[1]);
  if (s < 0 || bind(s, (struct sockaddr*)&sa, sizeof sa)) {
    perror("bind");
    return 1;
  }
  chmod(argv[1], 0666);

  struct sigaction act = {.sa_handler = on_term};
  sigaction(SIGTERM, &act, NULL);
  sigaction(SIGINT, &act, NULL);

  char msg[8192];
  while (!stop) {
    ssize_t n = recv(s, msg, sizeof msg, 0);
    if (n >= 0)
      write_message(out, msg, (size_t)n);
    else if (errno != EINTR)
      break;
  }
  for (;;) {
    ssize_t n = recv(s, msg, sizeof msg, MSG_DONTWAIT);
    if (n < 0) break;
    write_message(out, msg, (size_t)n);
  }
  return 0;
}
