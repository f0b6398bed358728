"""The sandbox's syscall filter, compiled by libseccomp from the containers'
default profile (Debian's golang-github-containers-common), as a container
runtime applies it to a process that holds no capability, with the
project's additions (release/README.md names them). Writes the BPF program
that bwrap's --seccomp loads.

Usage: python3 syscall-filter.py PROFILE OUT
"""

import json
import platform
import sys

import seccomp

# The profile's names for this machine's architecture, and the ones a
# 64-bit x86 kernel also runs (the 32-bit Wine, where the kernel allows it).
NATIVE = {"x86_64": "amd64", "aarch64": "arm64", "i686": "x86"}.get(platform.machine(), platform.machine())
ARCHES = {
    "SCMP_ARCH_X86_64": "amd64", "SCMP_ARCH_X86": "x86", "SCMP_ARCH_X32": "x32",
    "SCMP_ARCH_AARCH64": "arm64", "SCMP_ARCH_ARM": "arm",
}
OPERATORS = {
    "SCMP_CMP_EQ": seccomp.EQ, "SCMP_CMP_NE": seccomp.NE, "SCMP_CMP_LT": seccomp.LT, "SCMP_CMP_LE": seccomp.LE,
    "SCMP_CMP_GT": seccomp.GT, "SCMP_CMP_GE": seccomp.GE, "SCMP_CMP_MASKED_EQ": seccomp.MASKED_EQ,
}
CLONE_NEWUSER = 0x10000000

# What the project adds: the keyrings (the caller's session keyring is
# inherited) and any new user namespace, also by clone3, whose flags a
# filter cannot read; glibc then falls back to clone.
REFUSED = ["keyctl", "add_key", "request_key"]
UNAVAILABLE = ["clone3"]


def kernel_at_least(version):
    def numbers(text):
        return tuple(int(part) for part in text.split("-")[0].split(".")[:2])
    return numbers(platform.release()) >= numbers(version)


def applies(rule):
    """A rule applies to a process without capabilities on this machine."""
    includes, excludes = rule.get("includes") or {}, rule.get("excludes") or {}
    if includes.get("caps"):
        return False
    if includes.get("arches") and NATIVE not in includes["arches"]:
        return False
    if NATIVE in (excludes.get("arches") or []):
        return False
    if includes.get("minKernel") and not kernel_at_least(includes["minKernel"]):
        return False
    return True


def action(name, errno):
    if name == "SCMP_ACT_ALLOW":
        return seccomp.ALLOW
    if name == "SCMP_ACT_ERRNO":
        return seccomp.ERRNO(errno)
    raise SystemExit(f"syscall-filter: the profile's action {name} is not one this filter takes")


def known(name):
    try:
        seccomp.resolve_syscall(seccomp.Arch.NATIVE, name)
        return True
    except (ValueError, RuntimeError):
        return False


def main():
    profile_path, out_path = sys.argv[1:3]
    with open(profile_path, encoding="utf-8") as file:
        profile = json.load(file)
    rules = [rule for rule in profile["syscalls"] if applies(rule)]
    overridden = set(REFUSED + UNAVAILABLE)
    refused_errno = 1
    default = action(profile["defaultAction"], profile.get("defaultErrnoRet", 1))
    filter_ = seccomp.SyscallFilter(defaction=default)
    for entry in profile.get("archMap") or []:
        if ARCHES.get(entry["architecture"]) == NATIVE:
            for sub in entry.get("subArchitectures") or []:
                if sub in ARCHES:
                    filter_.add_arch(getattr(seccomp.Arch, sub.removeprefix("SCMP_ARCH_")))
    for rule in rules:
        verdict = action(rule["action"], rule.get("errnoRet", refused_errno))
        arguments = [seccomp.Arg(arg["index"], OPERATORS[arg["op"]], arg["value"], arg.get("valueTwo", 0))
                     for arg in rule.get("args") or []]
        for name in rule["names"]:
            if name in overridden or not known(name):
                continue
            if name in ("clone", "unshare") and verdict == seccomp.ALLOW and not arguments:
                # No new user namespace: the flags are clone's first
                # argument on x86, unshare's only one.
                filter_.add_rule(seccomp.ALLOW, name, seccomp.Arg(0, seccomp.MASKED_EQ, CLONE_NEWUSER, 0))
                filter_.add_rule(seccomp.ERRNO(refused_errno), name,
                                 seccomp.Arg(0, seccomp.MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER))
                continue
            filter_.add_rule(verdict, name, *arguments)
    for name in REFUSED:
        filter_.add_rule(seccomp.ERRNO(refused_errno), name)
    if default != seccomp.ERRNO(38):
        for name in UNAVAILABLE:
            filter_.add_rule(seccomp.ERRNO(38), name)
    with open(out_path, "wb") as out:
        filter_.export_bpf(out)


if __name__ == "__main__":
    main()
