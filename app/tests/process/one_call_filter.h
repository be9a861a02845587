#pragma once
// A seccomp filter over one system call, for the facility's tests: the filter is the calling
// thread's alone, and every child it forks inherits it.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

#if defined(__x86_64__) || defined(__aarch64__)
#define TAVO_TEST_HAS_CALL_FILTER 1

namespace tavo::process::test_support {

// From now on the calling thread's system call `nr` gets `action` (SECCOMP_RET_ERRNO | errno,
// SECCOMP_RET_USER_NOTIF...). The result of the seccomp call: 0, a listener's descriptor with
// SECCOMP_FILTER_FLAG_NEW_LISTENER, or -1.
inline long filter_one_call(int nr, std::uint32_t action, unsigned flags = 0) {
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &prog);
}

}  // namespace tavo::process::test_support
#endif
