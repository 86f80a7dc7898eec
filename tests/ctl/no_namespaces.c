/* SPDX-License-Identifier: MIT */
/* Runs a program that cannot create namespaces: a seccomp filter makes
 * unshare(2) fail with EPERM, as on a machine without root or user
 * namespaces. With --no-mount-point first, unshare(2) works and mount(2)
 * fails with EINVAL instead, as it does in a chroot whose root is not a
 * mount point. With --mount-does-nothing, mount(2) answers success and does
 * nothing, as a mount that did not take. Exits 77 where the filter cannot be
 * installed. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NO_NS_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NO_NS_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__)
#define NO_NS_ARCH AUDIT_ARCH_ARM
#elif defined(__i386__)
#define NO_NS_ARCH AUDIT_ARCH_I386
#endif

int main(int argc, char **argv)
{
    const int no_mount_point = argc > 1 && strcmp(argv[1], "--no-mount-point") == 0;
    const int mount_does_nothing = argc > 1 && strcmp(argv[1], "--mount-does-nothing") == 0;
    const int mode = no_mount_point || mount_does_nothing;
    if (argc < 2 + mode) {
        fprintf(stderr,
                "usage: no_namespaces [--no-mount-point | --mount-does-nothing] PROGRAM "
                "[ARG...]\n");
        return 2;
    }
    argv += mode;
#ifdef NO_NS_ARCH
    const unsigned refused = mode ? __NR_mount : __NR_unshare;
    const unsigned error = no_mount_point ? EINVAL : mount_does_nothing ? 0 : EPERM;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NO_NS_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("no_namespaces: seccomp");
        return 77;
    }
    execv(argv[1], argv + 1);
    perror("no_namespaces: exec");
    return 127;
#else
    fprintf(stderr, "no_namespaces: no seccomp filter for this architecture\n");
    return 77;
#endif
}
