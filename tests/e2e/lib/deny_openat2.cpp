// Runs a command with the openat2 system call refused by a seccomp filter, as
// kernels before 5.6 (ENOSYS) or container sandboxes (EPERM) refuse it:
//
//   deny_openat2 EPERM|ENOSYS COMMAND [ARGUMENT...]
//
// The filter is inherited across exec, so COMMAND runs without openat2.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture value for this machine"
#endif

int main(int argc, char** argv) {
  const int refusal = argc < 3                         ? 0
                      : strcmp(argv[1], "EPERM") == 0  ? EPERM
                      : strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS
                                                       : 0;
  if (refusal == 0) {
    fprintf(stderr, "usage: deny_openat2 EPERM|ENOSYS COMMAND [ARGUMENT...]\n");
    return 2;
  }
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(refusal) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("deny_openat2: installing the seccomp filter");
    return 2;
  }
  // The filter must hold before the command runs, or the test proves nothing.
  struct open_how how = {};
  how.flags = O_PATH | O_CLOEXEC;
  if (syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) != -1 || errno != refusal) {
    fprintf(stderr, "deny_openat2: openat2 was not refused\n");
    return 2;
  }
  execvp(argv[2], argv + 2);
  perror("deny_openat2: exec");
  return 127;
}
