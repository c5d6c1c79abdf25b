#!/usr/bin/env python3
# Tests of publishing: tools/publish writes a signed release into a static
# tree and refuses bad input and releases that are not newer, leaving the
# tree as it was; nginx with the service's configuration answers the
# update query from that tree, serves packages with ranges, strong
# validators and cache headers, and answers 404 to any channel, product or
# type that could name a path outside it. The keyed package_fetch takes
# what it serves.
#   publish_service_test.py BUILD_DIR
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from desktop import free_port, start_update_nginx, stop_process  # noqa: E402

PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish")
KEYS = os.path.join(SOURCE_DIR, "tools", "sample_release")
SECRET = os.path.join(KEYS, "demo_release.key")
PUBLIC = os.path.join(KEYS, "demo_release.pub")
BUILD_DIR = None
# Requests to 127.0.0.1 never go through a proxy of the environment.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def tree_state(root):
    """Every file under root (the publisher's lock aside) with its bytes."""
    state = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if name != ".publish.lock":
                with open(path, "rb") as f:
                    state[os.path.relpath(path, root)] = f.read()
    return state


def get(url, headers=None, method="GET"):
    """Status, headers and body of one request; errors are answers too."""
    request = urllib.request.Request(url, headers=headers or {}, method=method)
    try:
        with OPENER.open(request, timeout=10) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


class PublishCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tamsa-publish-")
        self.root = os.path.join(self.work, "tree")
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.installer = self.make_installer("setup-2.0.0.exe", 300 * 1024)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def make_installer(self, name, size):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def publish(self, version, *extra, product="Sample Product", channel="sample", type_="1", installer=None,
                secret=SECRET):
        args = [PUBLISH, "--root", self.root, "--installer", installer or self.installer, "--version", version,
                "--product", product, "--channel", channel, "--type", type_, "--base-url", self.base,
                "--secret-key", secret, "--public-key", PUBLIC,
                "--package-fetch", os.path.join(BUILD_DIR, "package_fetch"), *extra]
        return subprocess.run(args, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)

    def published(self, *args, **kwargs):
        done = self.publish(*args, **kwargs)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done

    def answer(self, channel="sample", product="Sample%20Product", type_="1"):
        with open(os.path.join(self.root, "answers", channel, product, type_ + ".json")) as f:
            return json.load(f)

    def assert_refused(self, done, message, before):
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn(message, done.stderr)
        self.assertEqual(tree_state(self.root), before, "the tree changed on a refusal")
        leftovers = [n for n in os.listdir(self.root) if n.startswith(".publish-")] if os.path.isdir(self.root) else []
        self.assertEqual(leftovers, [])


class PublishTest(PublishCase):
    def test_answer_and_package_as_the_updater_expects(self):
        done = self.published("2.0.0", "--min-ver", "1.2.0", "--rollout-days", "7", "--rollout-start",
                              "2026-12-01T00:00:00Z")
        self.assertIn("published Sample Product 2.0.0 (channel sample, type 1)", done.stdout)
        data = self.answer()["data"]
        self.assertEqual(self.answer()["code"], 0)
        self.assertEqual(data["version"], "2.0.0")
        self.assertEqual(data["min_ver"], "1.2.0")
        self.assertEqual(data["rollout"], {"start": "2026-12-01T00:00:00Z", "days": 7})
        [entry] = data["blockurl"]
        self.assertEqual(entry["ver_range"], "2.0.0-2.0.0")
        match = re.fullmatch(re.escape(self.base) + r"/packages/([0-9a-f]{64})/setup-2\.0\.0\.exe", entry["url"])
        self.assertTrue(match, entry["url"])
        package = os.path.join(self.root, "packages", match.group(1), "setup-2.0.0.exe")
        with open(package, "rb") as f, open(self.installer, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertIn("trusted comment: version=2.0.0 product=Sample%20Product\n", entry["signature"])

    def test_only_newer_versions_are_published(self):
        self.published("2.0.0")
        # Dotted numbers: 1.10.0 is older than 2.0.0, 2.0 equals 2.0.0, 10.0 is newer.
        for version in ("2.0.0", "2.0", "1.10.0", "02.0.0"):
            with self.subTest(version=version):
                before = tree_state(self.root)
                self.assert_refused(self.publish(version), "not newer than 2.0.0", before)
        self.published("10.0")
        self.assertEqual(self.answer()["data"]["version"], "10.0")
        # Another channel, product or type has releases of its own.
        self.published("1.0.0", channel="beta")
        self.published("1.0.0", type_="2")

    def test_bad_input_changes_nothing(self):
        self.published("2.0.0")
        other = os.path.join(self.work, "other")
        subprocess.run(["minisign", "-G", "-W", "-p", other + ".pub", "-s", other + ".key"], check=True,
                       capture_output=True)
        cases = [
            ({"installer": os.path.join(self.work, "missing.exe")}, "3.0.0", "no installer file"),
            ({"installer": self.make_installer(".hidden", 10)}, "3.0.0", "installer name"),
            ({}, "3.0.0-rc1", "version '3.0.0-rc1'"),
            ({}, "../3", "version '../3'"),
            ({}, "", "version ''"),
            ({"channel": "../answers"}, "3.0.0", "channel"),
            ({"channel": "a/b"}, "3.0.0", "channel"),
            ({"channel": ".hidden"}, "3.0.0", "channel"),
            ({"product": 'Say "hi"'}, "3.0.0", "product"),
            ({"product": "line\nbreak"}, "3.0.0", "product"),
            ({"product": "x" * 201}, "3.0.0", "product"),
            ({"type_": "1/../2"}, "3.0.0", "type"),
            ({"type_": "99999999999"}, "3.0.0", "type"),
            ({"type_": "01"}, "3.0.0", "type"),
            ({"secret": other + ".key"}, "3.0.0", "unknown-key"),
            ({"secret": os.path.join(self.work, "none.key")}, "3.0.0", "no key file"),
            ({"secret": PUBLIC}, "3.0.0", "minisign could not sign"),
        ]
        for kwargs, version, message in cases:
            with self.subTest(kwargs=kwargs, version=version):
                before = tree_state(self.root)
                self.assert_refused(self.publish(version, **kwargs), message, before)
        before = tree_state(self.root)
        self.assert_refused(self.publish("3.0.0", "--base-url", "ftp://x"), "base-url", before)
        self.assert_refused(self.publish("3.0.0", "--rollout-days", "0"), "rollout-days", before)
        self.assert_refused(self.publish("3.0.0", "--rollout-days", "2", "--rollout-start", "2026-02-30T00:00:00Z"),
                            "rollout-start", before)
        self.assert_refused(self.publish("3.0.0", "--keep", "1.0.0"), "no entry whose ver_range begins", before)

    def test_kept_entry_must_verify_for_the_new_version(self):
        # An entry signed for 2.0.0 offered under 3.0.0 would be refused by
        # the keyed updater (wrong-version): publish refuses to keep it.
        self.published("2.0.0", "--ver-range", "1.0.0-2.0.0")
        before = tree_state(self.root)
        done = self.publish("3.0.0", "--keep", "1.0.0", installer=self.make_installer("setup-3.0.0.exe", 1000))
        self.assert_refused(done, "wrong-version", before)

    def test_a_damaged_published_answer_is_left_alone(self):
        self.published("2.0.0")
        path = os.path.join(self.root, "answers", "sample", "Sample%20Product", "1.json")
        with open(path, "w") as f:
            f.write("{not json")
        before = tree_state(self.root)
        self.assert_refused(self.publish("3.0.0"), "cannot be read", before)


class ServiceTest(PublishCase):
    def setUp(self):
        super().setUp()
        self.published("2.0.0")
        self.published("1.0.0", product="工具", installer=self.make_installer("tool-1.0.0.exe", 5000))
        # What a path outside the answers would reach: never to be served.
        os.makedirs(os.path.join(self.root, "planted"))
        for path in ("secret.json", "tree/secret.json", "tree/planted/1.json"):
            with open(os.path.join(self.work, path), "w") as f:
                f.write('{"secret": true}')
        self.nginx = start_update_nginx(self.root, os.path.join(self.work, "nginx"), self.port)

    def tearDown(self):
        stop_process(self.nginx)
        super().tearDown()

    def search(self, channel="sample", product="Sample%20Product", type_="1", ver="1.0.0"):
        return get(f"{self.base}/soft/update/search?channel={channel}&product={product}&ver={ver}&type={type_}")

    def test_answers_the_query_from_the_tree(self):
        status, headers, body = self.search()
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), self.answer())
        self.assertEqual(headers["Cache-Control"], "public, max-age=60")
        self.assertTrue(headers["Content-Type"].startswith("application/json"), headers["Content-Type"])
        status, _, body = self.search(product="%E5%B7%A5%E5%85%B7")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["data"]["version"], "1.0.0")
        self.assertEqual(self.search(channel="beta")[0], 404)
        self.assertEqual(self.search(type_="2")[0], 404)

    def test_packages_with_ranges_validators_and_cache(self):
        url = self.answer()["data"]["blockurl"][0]["url"]
        status, headers, body = get(url, {"Range": "bytes=10-19"})
        self.assertEqual(status, 206)
        with open(self.installer, "rb") as f:
            self.assertEqual(body, f.read()[10:20])
        etag = headers["ETag"]
        self.assertTrue(etag.startswith('"'), f"not a strong validator: {etag}")
        self.assertEqual(headers["Cache-Control"], "public, max-age=31536000, immutable")
        status, headers, _ = get(url, method="HEAD")
        self.assertEqual((status, headers["Accept-Ranges"], headers["ETag"]), (200, "bytes", etag))
        self.assertEqual(get(url, {"If-None-Match": etag})[0], 304)
        self.assertEqual(get(url, method="POST")[0], 403)

    def test_unsafe_query_values_get_404(self):
        # Whole queries that would reach the planted files if the values
        # became a path unchecked: inside the tree and beside it.
        attacks = [
            ("sample", "Sample%20Product", "../../../secret"),
            ("..", "planted", "1"),
            ("..", "..", "secret"),
            ("sample", "..", "../../secret"),
            ("sample/..", "planted", "1"),
            ("%2e%2e", "planted", "1"),
            ("sample", "%2e%2e", "..%2F..%2F..%2Fsecret"),
            ("sample", "..%2F..%2Fplanted", "1"),
            ("sample", "Sample%20Product", "1.json%00"),
        ]
        for channel, product, type_ in attacks:
            with self.subTest(channel=channel, product=product, type=type_):
                status, _, body = self.search(channel, product, type_)
                self.assertEqual(status, 404, body[:200])
                self.assertNotIn(b"secret", body)
        # Each value alone outside its set, the others sound.
        unsafe = ["..", ".", "%2e%2e", "../answers", "a/b", "a%2Fb", "a%2fb", "%00", "a%00b", "a%5Cb", "a\\b", "",
                  "%", "%zz", ".hidden", "x" * 201, "1" * 11, "01", "-0"]
        for key in ("channel", "product", "type_"):
            for value in unsafe:
                with self.subTest(key=key, value=value[:12]):
                    values = {"channel": "sample", "product": "Sample%20Product", "type_": "1", key: value}
                    self.assertEqual(self.search(**values)[0], 404)
        for path in ("/secret.json", "/answers/sample/Sample%20Product/1.json", "/.publish.lock", "/planted/1.json",
                     "/packages/../secret.json", "/packages/%2e%2e/secret.json", "/soft/update/../../secret.json"):
            with self.subTest(path=path):
                status, _, body = get(self.base + path)
                self.assertIn(status, (400, 404), path)
                self.assertNotIn(b"secret", body)

    def test_keyed_package_fetch_takes_what_is_served(self):
        status, _, body = self.search()
        entry = json.loads(body)["data"]["blockurl"][0]
        signature = os.path.join(self.work, "served.minisig")
        with open(signature, "w") as f:
            f.write(entry["signature"])
        target = os.path.join(self.work, "fetched", "setup-2.0.0.exe")
        os.makedirs(os.path.dirname(target))
        done = subprocess.run([os.path.join(BUILD_DIR, "package_fetch"), "--pubkey", PUBLIC, "--signature", signature,
                               "--version", "2.0.0", "--product", "Sample Product", "--running-version", "1.0.0",
                               entry["url"], target, entry["md5"]], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"(?m)^signature=verified key=")


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
