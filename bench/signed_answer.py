#!/usr/bin/env python3
"""What checking the answer's signature adds to an update check: the time
from the updater's start to its hint window, for the keyed updater
(build/signed/TamsaUpdate) and the same built with signed answers
(build/signed_answers/TamsaUpdate), each against the release published with
tools/publish and served by nginx on loopback, on a private X display.
Alternating runs; prints the medians, their difference and the size of the
signature the second request brings.
  bench/signed_answer.py [BUILD_DIR] [RUNS]     (default build, 7)
"""
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from desktop import PRODUCT, Desktop, make_scratch, remove_scratch  # noqa: E402
from run_outcomes import HINT, Run  # noqa: E402


def start_to_hint(build, work, desktop, signed_answers):
    """Seconds from the updater's start to its visible hint window; the hint is then declined."""
    with Run(build, work, desktop, sign="published", signed_answers=signed_answers) as run:
        started = time.monotonic()
        run.start_updater()
        while not run.find_windows(HINT):
            if time.monotonic() - started > 30:
                raise SystemExit(f"no hint window after 30 s:\n{run.log_text()}")
            time.sleep(0.005)
        elapsed = time.monotonic() - started
        run.click_control(HINT, "HintUpdateWnd.xml", "cancelbtn")
        run.finish(timeout=20)
        signature = os.path.join(run.service.tree, "answers", "sample", PRODUCT, "1.json.minisig")
        return elapsed, os.path.getsize(signature)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    times = {False: [], True: []}
    size = 0
    work = make_scratch("tamsa-bench-answer-")
    try:
        with Desktop(work) as desktop:
            for i in range(runs):
                for signed_answers in (False, True) if i % 2 == 0 else (True, False):
                    folder = os.path.join(work, f"run-{i}-{int(signed_answers)}")
                    os.makedirs(folder)
                    elapsed, size = start_to_hint(build, folder, desktop, signed_answers)
                    times[signed_answers].append(elapsed)
    finally:
        remove_scratch(work)
    plain, checked = statistics.median(times[False]), statistics.median(times[True])
    print(f"start to hint window, median of {runs}: keyed {plain * 1000:.0f} ms, with signed answers "
          f"{checked * 1000:.0f} ms, difference {(checked - plain) * 1000:+.0f} ms")
    print(f"the second request brings {size} bytes (the answer's signature)")


if __name__ == "__main__":
    main()
