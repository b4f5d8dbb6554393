#!/usr/bin/env python3
"""CPU time of every ctest test of a build, ranked.

    bench/suite_cpu.py BUILD_DIR OUT.tsv [-j 8] [-R REGEX] [--env NAME=VALUE]...

Runs each test that `ctest --show-only=json-v1` lists (its command, working directory, environment
and timeout), J at a time, and takes the user and system time of the test and of every process
under it that was waited for (os.wait4). OUT.tsv: name, user s, sys s, wall s, exit code, most
expensive first; the totals go to stderr. Pin it like any measurement
(`taskset -c 0-11 bench/suite_cpu.py build/dev cpu.tsv`) and compare two builds by running them
one after the other, alternating, on the same cores: the load of a shared machine moves the
figures of compute-bound tests by tens of percent.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("-j", type=int, default=8)
    ap.add_argument("-R", default=None, help="only tests whose name matches")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE added to every test")
    a = ap.parse_args()
    info = json.loads(subprocess.check_output(["ctest", "--show-only=json-v1"], cwd=a.build))
    tests = []
    for t in info["tests"]:
        if a.R and not re.search(a.R, t["name"]):
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        env = dict(os.environ)
        for kv in props.get("ENVIRONMENT", []) + a.env:
            k, _, v = kv.partition("=")
            env[k] = v
        tests.append((t["name"], t["command"], props.get("WORKING_DIRECTORY", a.build), env,
                      float(props.get("TIMEOUT", 1500))))
    results = []
    lock = threading.Lock()
    queue = list(reversed(tests))

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                name, cmd, cwd, env, timeout = queue.pop()
            start = time.monotonic()
            p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
            # A test past its timeout is ended with everything it started, as ctest does.
            timer = threading.Timer(timeout, lambda: os.killpg(p.pid, 9))
            timer.start()
            _, status, usage = os.wait4(p.pid, 0)
            timer.cancel()
            p.returncode = os.waitstatus_to_exitcode(status)
            with lock:
                results.append((name, usage.ru_utime, usage.ru_stime, time.monotonic() - start,
                                p.returncode))

    start = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(max(1, a.j))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    results.sort(key=lambda r: -(r[1] + r[2]))
    with open(a.out, "w") as f:
        for r in results:
            f.write("%s\t%.3f\t%.3f\t%.3f\t%d\n" % r)
    user = sum(r[1] for r in results)
    system = sum(r[2] for r in results)
    failed = [r[0] for r in results if r[4] != 0]
    print("tests %d user %.1f sys %.1f cpu %.1f wall %.1f failed %d %s" %
          (len(results), user, system, user + system, wall, len(failed), " ".join(failed[:20])),
          file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
