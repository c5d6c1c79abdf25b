#!/usr/bin/env python3
# Tests of the deltas publish makes: from each of the last N packages
# published for a channel, product and type a patch to the new package,
# applied again with the updater's own code, kept only when smaller than half
# the package, stored digest-addressed and served by nginx with ranges; none
# with --deltas 0; the rest of the answer as an updater that ignores the
# member sees it.
#   publish_deltas_test.py BUILD_DIR
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from desktop import free_port, start_update_nginx, stop_process  # noqa: E402

PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish")
KEYS = os.path.join(SOURCE_DIR, "tools", "sample_release")
BUILD_DIR = None
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def next_release(data, seed):
    """data with a few stretches rewritten and a block inserted."""
    rng = random.Random(seed)
    out = bytearray(data)
    for _ in range(4):
        at = rng.randrange(0, len(out) - 4096)
        out[at:at + 4096] = rng.randbytes(4096)
    at = rng.randrange(0, len(out))
    out[at:at] = rng.randbytes(8192)
    return bytes(out)


class PublishDeltas(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tamsa-deltas-")
        self.root = os.path.join(self.work, "tree")
        self.port = free_port()
        self.base_url = f"http://127.0.0.1:{self.port}"
        rng = random.Random(7)
        self.releases = {"1.0.0": rng.randbytes(512 * 1024)}
        self.releases["1.1.0"] = next_release(self.releases["1.0.0"], 8)
        self.releases["1.2.0"] = next_release(self.releases["1.1.0"], 9)
        self.releases["1.3.0"] = rng.randbytes(512 * 1024)  # shares nothing with the others
        # publish checks the copy served at --base-url: the tree is served there.
        self.nginx = start_update_nginx(self.root, os.path.join(self.work, "nginx"), self.port)

    def tearDown(self):
        stop_process(self.nginx)
        shutil.rmtree(self.work, ignore_errors=True)

    def publish(self, version, *extra):
        installer = os.path.join(self.work, f"setup-{version}.exe")
        with open(installer, "wb") as f:
            f.write(self.releases[version])
        done = subprocess.run(
            [PUBLISH, "--root", self.root, "--installer", installer, "--version", version, "--product", "Sample",
             "--channel", "sample", "--type", "1", "--base-url", self.base_url,
             "--secret-key", os.path.join(KEYS, "demo_release.key"),
             "--public-key", os.path.join(KEYS, "demo_release.pub"),
             "--package-fetch", os.path.join(BUILD_DIR, "package_fetch"), *extra],
            capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def entry(self):
        with open(os.path.join(self.root, "answers", "sample", "Sample", "1.json"), encoding="utf-8") as f:
            return json.load(f)["data"]["blockurl"][0]

    def sha256(self, version):
        import hashlib
        return hashlib.sha256(self.releases[version]).hexdigest()

    def test_deltas_from_the_last_releases_give_the_package_back(self):
        for version in ("1.0.0", "1.1.0"):
            self.publish(version)
        out = self.publish("1.2.0", "--deltas", "2")
        entry = self.entry()
        deltas = entry.get("deltas", [])
        self.assertEqual([d["from"] for d in deltas], [self.sha256("1.1.0"), self.sha256("1.0.0")], out)
        target = self.releases["1.2.0"]
        for delta in deltas:
            self.assertEqual(delta["target_size"], len(target))
            self.assertLess(2 * delta["size"], len(target))
            path = os.path.join(self.root, delta["url"][len(self.base_url) + 1:])
            self.assertEqual(os.path.getsize(path), delta["size"])
            self.assertTrue(path.endswith(f"/packages/{delta['sha256']}/from-{delta['from'][:16]}.zst"), path)
            # Applied by the updater's own code against the base in the tree, it is the package.
            base = [v for v in self.releases if self.sha256(v) == delta["from"]][0]
            base_path = os.path.join(self.work, "base-" + base)
            with open(base_path, "wb") as f:
                f.write(self.releases[base])
            out_path = os.path.join(self.work, "applied-" + base)
            subprocess.run([os.path.join(BUILD_DIR, "delta_apply"), base_path, path, out_path, str(len(target))],
                           check=True, capture_output=True, timeout=60)
            with open(out_path, "rb") as f:
                self.assertEqual(f.read(), target)
        self.assertIn("applied again and compared", out)

        # Served by nginx as packages are: ranges and a long cache lifetime.
        request = urllib.request.Request(deltas[0]["url"], headers={"Range": "bytes=0-99"})
        with OPENER.open(request, timeout=10) as response:
            self.assertEqual(response.status, 206)
            self.assertEqual(len(response.read()), 100)
            self.assertIn("immutable", response.headers["Cache-Control"])

    def test_a_delta_not_smaller_than_half_is_left_out(self):
        self.publish("1.2.0")
        out = self.publish("1.3.0")
        self.assertNotIn("deltas", self.entry())
        self.assertIn("not smaller than half the package; left out", out)

    def test_no_deltas_asked_leaves_the_answer_as_before(self):
        self.publish("1.1.0")
        self.publish("1.2.0", "--deltas", "0")
        without = self.entry()
        self.assertNotIn("deltas", without)
        # The same release published with deltas into another tree: the
        # entry differs only by the new member, so an updater that ignores
        # it fetches exactly what it fetched before.
        # (That tree is not served: its staged copy is checked.)
        first_root, self.root = self.root, os.path.join(self.work, "tree2")
        self.publish("1.1.0", "--staged-only")
        self.publish("1.2.0", "--staged-only")
        with_deltas = self.entry()
        self.assertIn("deltas", with_deltas)
        del with_deltas["deltas"]
        self.assertEqual(with_deltas, without)
        self.assertNotEqual(first_root, self.root)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
