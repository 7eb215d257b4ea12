// Runs a program with one system call failing for real: a seccomp filter
// (no privilege needed) makes every `call` on a descriptor of at least
// `lowest` fail with `errno`, so standard error, say, can still be written.
//
//   fail_call <fsync|write> <errno> <lowest descriptor> <program> [arguments...]
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

struct NamedCall {
  const char* name;
  uint32_t number;
};

const NamedCall kCalls[] = {{"fsync", SYS_fsync}, {"write", SYS_write}};

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "fail_call knows the audit architecture of x86-64 and AArch64 only"
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: fail_call <fsync|write> <errno> <lowest descriptor> <program> [arguments...]\n");
    return 125;
  }
  const NamedCall* call = nullptr;
  for (const NamedCall& known : kCalls) {
    if (strcmp(known.name, argv[1]) == 0) call = &known;
  }
  const uint32_t error = static_cast<uint32_t>(atoi(argv[2]));
  const uint32_t lowest = static_cast<uint32_t>(atoi(argv[3]));
  if (call == nullptr || error == 0 || error > SECCOMP_RET_DATA) {
    fprintf(stderr, "fail_call: no such call or errno\n");
    return 125;
  }
  // The low half of the first argument: a descriptor is an int.
  const uint32_t firstArgument =
      offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call->number, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, firstArgument),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, lowest, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("fail_call: seccomp");
    return 125;
  }
  execv(argv[4], argv + 4);
  perror("fail_call: exec");
  return 127;
}
