#!/usr/bin/env python3
# Tests of publishing: tools/publish writes a signed release into a static
# tree and refuses bad input and releases that are not newer, leaving the
# tree as it was; nginx with the service's configuration answers the
# update query from that tree, serves packages with ranges, strong
# validators and cache headers, and answers 404 to any channel, product or
# type that could name a path outside it. The keyed package_fetch takes
# what it serves. publish checks what the service will serve through
# --base-url and refuses every value the service would not answer: the same
# table of values goes to publish's rule and to the real nginx.
#   publish_service_test.py BUILD_DIR
import importlib.machinery
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import threading
import urllib.error
import urllib.parse
import urllib.request
import http.server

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


def publish_module():
    """tools/publish/publish as a module, for its rule on served values."""
    loader = importlib.machinery.SourceFileLoader("publish_tool", PUBLISH)
    spec = importlib.util.spec_from_loader("publish_tool", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class PublishCase(unittest.TestCase):
    """A tree served by nginx with the shipped configuration at self.base, as
    publish expects it: it checks the copy served there."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tamsa-publish-")
        self.root = os.path.join(self.work, "tree")
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.installer = self.make_installer("setup-2.0.0.exe", 300 * 1024)
        self.nginx = start_update_nginx(self.root, os.path.join(self.work, "nginx"), self.port)

    def tearDown(self):
        stop_process(self.nginx)
        shutil.rmtree(self.work, ignore_errors=True)

    def make_installer(self, name, size):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def publish(self, version, *extra, product="Sample Product", channel="sample", type_="1", installer=None,
                secret=SECRET, public=PUBLIC, base=None, stdin=None, env=None, preexec_fn=None):
        args = [PUBLISH, "--root", self.root, "--installer", installer or self.installer, "--version", version,
                "--product", product, "--channel", channel, "--type", type_, "--base-url", base or self.base,
                "--secret-key", secret, "--public-key", public,
                "--package-fetch", os.path.join(BUILD_DIR, "package_fetch"), *extra]
        if preexec_fn is not None:  # the child arranges its own standard input
            where = {}
        else:
            where = {"input": stdin} if stdin is not None else {"stdin": subprocess.DEVNULL}
        return subprocess.run(args, capture_output=True, text=True, timeout=120, env=env, preexec_fn=preexec_fn,
                              **where)

    def verify(self, *extra, base=None, product="Sample Product", channel="sample", type_="1"):
        args = [PUBLISH, "--verify", "--root", self.root, "--product", product, "--channel", channel, "--type",
                type_, "--base-url", base or self.base, "--public-key", PUBLIC,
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
        # One line says why.
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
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
        self.assertIn("trusted comment: version=2.0.0 product=Sample%20Product channel=sample\n", entry["signature"])
        self.assertIn(f"checked       as served at {self.base} (byte ranges answered)", done.stdout)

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
            ({"installer": self.make_installer(".hidden", 10)}, "3.0.0", "installer name '.hidden'"),
            ({}, "3.0.0-rc1", "version '3.0.0-rc1'"),
            ({}, "3.0.0rc1", "--allow-text-version"),
            ({}, "3.0.0\n", "version '3.0.0\\n'"),
            ({}, "3..0", "version '3..0'"),
            ({"channel": "sample\n"}, "3.0.0", "channel 'sample\\n'"),
            ({"type_": "1\n"}, "3.0.0", "type '1\\n'"),
            ({"installer": self.make_installer("setup.exe\n", 10)}, "3.0.0", "installer name 'setup.exe\\n'"),
            ({"product": ".NET Tool"}, "3.0.0", "product '.NET Tool'"),
            ({"product": ".."}, "3.0.0", "product '..'"),
            ({"product": "."}, "3.0.0", "product '.'"),
            ({}, "../3", "version '../3'"),
            ({}, "", "version ''"),
            ({"channel": "../answers"}, "3.0.0", "channel"),
            ({"channel": "a/b"}, "3.0.0", "channel"),
            ({"channel": ".hidden"}, "3.0.0", "channel"),
            ({"product": 'Say "hi"'}, "3.0.0", "product"),
            ({"product": "line\nbreak"}, "3.0.0", "product"),
            ({"product": "x" * 201}, "3.0.0", "product"),
            ({"product": "\u00e9" * 34}, "3.0.0", "product"),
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
            for name in (path, path + ".minisig"):
                with open(os.path.join(self.work, name), "w") as f:
                    f.write('{"secret": true}')

    def search(self, channel="sample", product="Sample%20Product", type_="1", ver="1.0.0", endpoint="search"):
        return get(f"{self.base}/soft/update/{endpoint}?channel={channel}&product={product}&ver={ver}&type={type_}")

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
        # The answer's signature is looked up from the same values: the same attacks.
        endpoints = ("search", "search.sig")
        for (channel, product, type_), endpoint in [(a, e) for a in attacks for e in endpoints]:
            with self.subTest(channel=channel, product=product, type=type_, endpoint=endpoint):
                status, _, body = self.search(channel, product, type_, endpoint=endpoint)
                self.assertEqual(status, 404, body[:200])
                self.assertNotIn(b"secret", body)
        # Each value alone outside its set, the others sound.
        unsafe = ["..", ".", "%2e%2e", "../answers", "a/b", "a%2Fb", "a%2fb", "%00", "a%00b", "a%5Cb", "a\\b", "",
                  "%", "%zz", ".hidden", "x" * 201, "1" * 11, "01", "-0"]
        for key, endpoint in [(k, e) for k in ("channel", "product", "type_") for e in endpoints]:
            for value in unsafe:
                with self.subTest(key=key, value=value[:12], endpoint=endpoint):
                    values = {"channel": "sample", "product": "Sample%20Product", "type_": "1", key: value}
                    self.assertEqual(self.search(**values, endpoint=endpoint)[0], 404)
        for path in ("/secret.json", "/answers/sample/Sample%20Product/1.json", "/.publish.lock", "/planted/1.json",
                     "/answers/sample/Sample%20Product/1.json.minisig", "/history/sample/Sample%20Product/1.serial",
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
                               "--channel", "sample", entry["url"], target, entry["md5"]], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"(?m)^signature=verified key=")

def signed_comment(signature_text):
    """The trusted comment of a .minisig text as a dict (its first word as "kind")."""
    line = [line for line in signature_text.splitlines() if line.startswith("trusted comment: ")][0]
    words = line[len("trusted comment: "):].split()
    values = dict(word.split("=", 1) for word in words[1:])
    values["kind"] = words[0]
    return values


def utc(text):
    import datetime
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")


class SignedAnswerTest(PublishCase):
    """The answer's signature: written by publish and --refresh, served by nginx
    beside the search, verifying for the exact bytes the search serves."""

    def signature(self, channel="sample", product="Sample%20Product", type_="1"):
        with open(os.path.join(self.root, "answers", channel, product, type_ + ".json.minisig")) as f:
            return f.read()

    def served_pair(self, channel="sample", product="Sample%20Product", type_="1"):
        query = f"channel={channel}&product={product}&ver=1.0.0&type={type_}"
        answer = get(f"{self.base}/soft/update/search?{query}")
        signature = get(f"{self.base}/soft/update/search.sig?{query}")
        self.assertEqual((answer[0], signature[0]), (200, 200))
        return answer[2], signature

    def assert_verifies(self, answer_bytes, signature_bytes):
        answer_path = os.path.join(self.work, "served.json")
        with open(answer_path, "wb") as f:
            f.write(answer_bytes)
        with open(answer_path + ".minisig", "wb") as f:
            f.write(signature_bytes)
        done = subprocess.run(["minisign", "-V", "-p", PUBLIC, "-m", answer_path], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def refresh(self, *extra, secret=SECRET):
        return subprocess.run([PUBLISH, "--refresh", "--root", self.root, "--secret-key", secret, "--public-key",
                               PUBLIC, *extra], capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def test_publish_signs_and_nginx_serves_the_answer_signature(self):
        self.published("2.0.0")
        answer, (_, headers, signature) = self.served_pair()
        self.assertEqual(signature.decode(), self.signature())
        self.assertEqual(headers["Cache-Control"], "public, max-age=60")
        self.assertLess(len(signature), 1024)
        self.assert_verifies(answer, signature)
        first = signed_comment(self.signature())
        self.assertEqual((first["kind"], first["channel"], first["product"], first["type"], first["serial"]),
                         ("answer", "sample", "Sample%20Product", "1", "1"))
        self.assertEqual((utc(first["expires"]) - utc(first["signed"])).days, 7)
        # Every write of the answer takes the next serial.
        self.published("2.1.0", "--expires-days", "2")
        second = signed_comment(self.signature())
        self.assertEqual(second["serial"], "2")
        self.assertEqual((utc(second["expires"]) - utc(second["signed"])).days, 2)
        self.assert_verifies(*[part if i == 0 else part[2] for i, part in enumerate(self.served_pair())])
        # Another type of the same product has its own answer and serial.
        self.published("2.1.0", type_="2")
        self.assertEqual(signed_comment(self.signature(type_="2"))["serial"], "1")

    def test_refresh_signs_again_without_a_new_release(self):
        self.published("2.0.0", "--expires-days", "1")
        self.published("1.0.0", product="工具", installer=self.make_installer("tool-1.0.0.exe", 5000))
        before = tree_state(self.root)
        done = self.refresh("--expires-days", "30")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        after = tree_state(self.root)
        changed = sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))
        # Only the signatures and the serials: the answers, releases and packages as they were.
        self.assertEqual(changed, sorted([
            "answers/sample/Sample%20Product/1.json.minisig", "answers/sample/%E5%B7%A5%E5%85%B7/1.json.minisig",
            "history/sample/Sample%20Product/1.serial", "history/sample/%E5%B7%A5%E5%85%B7/1.serial"]))
        old = signed_comment(before["answers/sample/Sample%20Product/1.json.minisig"].decode())
        new = signed_comment(self.signature())
        self.assertEqual((old["serial"], new["serial"]), ("1", "2"))
        self.assertGreater(utc(new["expires"]), utc(old["expires"]))
        self.assertEqual((utc(new["expires"]) - utc(new["signed"])).days, 30)
        answer, (_, _, signature) = self.served_pair()
        self.assert_verifies(answer, signature)
        self.assertEqual(signed_comment(self.signature(product="%E5%B7%A5%E5%85%B7"))["serial"], "2")
        done = self.verify()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("serial=2", done.stdout)
        # A copy of the tree whose signature is not the one served is told apart.
        copy = os.path.join(self.work, "copy")
        shutil.copytree(self.root, copy)
        self.assertEqual(self.refresh().returncode, 0)
        done = subprocess.run([PUBLISH, "--verify", "--root", copy, "--product", "Sample Product", "--channel",
                               "sample", "--type", "1", "--base-url", self.base, "--public-key", PUBLIC,
                               "--package-fetch", os.path.join(BUILD_DIR, "package_fetch")],
                              capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("serves another signature", done.stderr)
        # A publish after the refreshes goes on from the last serial.
        self.published("2.1.0")
        self.assertEqual(signed_comment(self.signature())["serial"], "4")

    def test_refresh_refused_changes_nothing(self):
        self.published("2.0.0")
        before = tree_state(self.root)
        other = os.path.join(self.work, "other")
        subprocess.run(["minisign", "-G", "-W", "-p", other + ".pub", "-s", other + ".key"], check=True,
                       capture_output=True)
        cases = [
            (["--expires-days", "0"], SECRET, "expires-days"),
            ([], os.path.join(self.work, "missing.key"), "no key file"),
            ([], other + ".key", "does not verify"),
        ]
        for extra, secret, message in cases:
            with self.subTest(message=message):
                done = self.refresh(*extra, secret=secret)
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn(message, done.stderr)
                self.assertEqual(tree_state(self.root), before)


class ChannelAndVersionTest(PublishCase):
    def fetch(self, entry, channel):
        """package_fetch of the served package for a query of channel, as the keyed updater."""
        signature = os.path.join(self.work, "entry.minisig")
        with open(signature, "w") as f:
            f.write(entry["signature"])
        target = os.path.join(self.work, "fetched-" + channel, "package")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        return subprocess.run([os.path.join(BUILD_DIR, "package_fetch"), "--pubkey", PUBLIC, "--signature", signature,
                               "--version", "2.0.0", "--product", "Sample Product", "--running-version", "1.0.0",
                               "--channel", channel, entry["url"], target, entry["md5"]],
                              capture_output=True, text=True, timeout=60)

    def test_a_signed_beta_is_for_beta_queries_only(self):
        # The same product and version published on beta: its answer replayed
        # to a stable query must not install.
        self.published("2.0.0", channel="beta")
        [entry] = self.answer(channel="beta")["data"]["blockurl"]
        self.assertIn("trusted comment: version=2.0.0 product=Sample%20Product channel=beta\n", entry["signature"])
        for channel, expected in (("beta", "signature=verified key="), ("stable", "signature=refused "
                                                                         "reason=wrong-channel")):
            with self.subTest(channel=channel):
                done = self.fetch(entry, channel)
                self.assertIn(expected, done.stdout, done.stdout + done.stderr)
                self.assertEqual(done.returncode == 0, channel == "beta")

    def test_versions_of_digits_only_unless_told(self):
        # 2.0.0rc1 would sort above 2.0.5 and every later 2.0.x for the keyed updater.
        before = tree_state(self.root)
        self.assert_refused(self.publish("2.0.0rc1"), "sorts above every later", before)
        done = self.published("2.0.0rc1", "--allow-text-version")
        self.assertIn("published Sample Product 2.0.0rc1", done.stdout)
        before = tree_state(self.root)
        self.assert_refused(self.publish("2.0.5"), "not newer than 2.0.0rc1", before)


class ServedValuesTest(PublishCase):
    """publish's rule on channel, product and type against the real nginx with
    the shipped configuration: a value publish takes must be one the service
    answers, and the other way round."""

    # field, value (the product as -prod names it), publish takes it, nginx answers it.
    TABLE = [
        ("channel", "stable", True, True),
        ("channel", "beta-2_x.y", True, True),
        ("channel", "_x", True, True),
        ("channel", "x" * 64, True, True),
        ("channel", "x" * 65, False, False),
        ("channel", ".hidden", False, False),
        ("channel", ".", False, False),
        ("channel", "..", False, False),
        ("channel", "a/b", False, False),
        ("channel", "stable\n", False, False),
        ("channel", "a b", False, False),
        ("channel", "a%2Fb", False, False),
        ("channel", "\u00fcber", False, False),
        ("channel", "", False, False),
        ("product", "Sample Product", True, True),
        ("product", "\u5de5\u5177", True, True),
        ("product", "-x", True, True),
        ("product", "~x*", True, True),
        ("product", "v1.0", True, True),
        ("product", "x" * 200, True, True),
        ("product", "x" * 201, False, False),
        ("product", "\u00e9" * 33, True, True),   # 198 characters as sent
        ("product", "\u00e9" * 34, False, False),  # 204: %XX counts three
        ("product", ".NET Tool", False, False),
        ("product", "..", False, False),
        ("product", ".", False, False),
        ("product", "a/b", True, True),            # sent as a%2Fb: one folder name, no path
        ("product", "", False, False),
        # The product's command line cannot carry these, so publish refuses
        # them although their encoded form would be served.
        ("product", "name\n", False, True),
        ("product", 'say "hi"', False, True),
        ("type", "1", True, True),
        ("type", "0", True, True),
        ("type", "-1", True, True),
        ("type", "2147483647", True, True),
        ("type", "01", False, False),
        ("type", "-0", False, False),
        ("type", "1\n", False, False),
        ("type", "1.5", False, False),
        ("type", "99999999999", False, False),
        ("type", "", False, False),
        # The updater's is_test is a 32-bit number: it never sends this one.
        ("type", "2147483648", False, True),
    ]

    def answer_file(self, values, number):
        """Plants an answer where nginx would look for these values, if it let them through."""
        encoded = publish_module().encode_product(values["product"])
        path = os.path.normpath(os.path.join(self.root, "answers", values["channel"], encoded,
                                             values["type"] + ".json"))
        if "\0" in path or not path.startswith(self.work + os.sep) or path.endswith(os.sep + ".json"):
            return
        if os.path.basename(path) == ".json" or not os.path.basename(path).endswith(".json"):
            return
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"row": number}, f)

    def test_publish_takes_what_nginx_answers(self):
        tool = publish_module()
        rules = tool.nginx_rules()
        sound = {"channel": "sample", "product": "Sample Product", "type": "1"}
        for number, (field, value, taken, answered) in enumerate(self.TABLE):
            self.answer_file({**sound, field: value}, number)
        for number, (field, value, taken, answered) in enumerate(self.TABLE):
            with self.subTest(field=field, value=value[:20]):
                values = {**sound, field: value}
                refusal = tool.value_refusal(field, value, rules)
                self.assertEqual(refusal is None, taken, refusal)
                query = "&".join([
                    "channel=" + urllib.parse.quote(values["channel"], safe="%/."),
                    "product=" + tool.encode_product(values["product"]),
                    "ver=1.0.0",
                    "type=" + urllib.parse.quote(values["type"], safe="-."),
                ])
                status, _, body = get(f"{self.base}/soft/update/search?{query}")
                # Every path the values could name holds an answer: any 200 is one served.
                self.assertEqual(status == 200, answered, (status, body[:100]))

    def test_the_installer_name_is_one_nginx_serves(self):
        tool = publish_module()
        rules = tool.nginx_rules()
        digest = "0" * 64
        for name, served in (("setup-2.0.0.exe", True), (".hidden", False), ("a b.exe", False),
                             ("setup.exe\n", False), ("x" * 128, True), ("x" * 129, False)):
            with self.subTest(name=name):
                self.assertEqual(tool.value_refusal("package", name, rules) is None, served)
                if "\n" in name:
                    continue
                path = os.path.join(self.root, "packages", digest, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write("package")
                status, _, _ = get(f"{self.base}/packages/{digest}/{urllib.parse.quote(name)}")
                self.assertEqual(status == 200, served, status)


class RangeBlindHandler(http.server.SimpleHTTPRequestHandler):
    """A file server that answers every request whole, ranges or not."""

    def log_message(self, *args):
        pass


class ServedCopyTest(PublishCase):
    def test_a_base_url_that_serves_nothing_is_not_called_checked(self):
        before = tree_state(self.root)
        done = self.publish("2.0.0", base="http://127.0.0.1:1")
        self.assert_refused(done, "the copy served at http://127.0.0.1:1 could not be checked", before)
        self.assertNotIn("checked", done.stdout)
        self.assertNotIn("verified", done.stdout)
        # Told that the tree is served elsewhere later: it says plainly what it checked.
        done = self.published("2.0.0", "--staged-only", base="http://127.0.0.1:1")
        self.assertIn("checked       the staged copy only", done.stdout)
        self.assertIn("not checked   what http://127.0.0.1:1 serves", done.stdout)
        self.assertNotIn("as served", done.stdout)
        self.assertIn("--verify", done.stdout)
        refused = self.verify(base="http://127.0.0.1:1")
        self.assertEqual(refused.returncode, 1, refused.stdout)
        self.assertIn("publish: not verified:", refused.stderr)
        self.assertEqual(len(refused.stderr.strip().splitlines()), 1, refused.stderr)

    def test_verify_checks_what_is_served(self):
        self.published("2.0.0")
        done = self.verify()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(f"verified Sample Product 2.0.0 (channel sample, type 1) as served at {self.base}", done.stdout)
        # The tree changed behind the service's back (another tree, a stale cache).
        path = os.path.join(self.root, "answers", "sample", "Sample%20Product", "1.json")
        answer = self.answer()
        answer["data"]["min_ver"] = "1.0.0"
        with open(path + ".new", "w") as f:
            json.dump(answer, f)
        served = os.path.join(self.work, "served-tree")
        shutil.copytree(self.root, served)
        os.replace(path + ".new", path)
        other_port = free_port()
        other = start_update_nginx(served, os.path.join(self.work, "nginx-other"), other_port)
        try:
            done = self.verify(base=f"http://127.0.0.1:{other_port}")
        finally:
            stop_process(other)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("answers something else than", done.stderr)

    def test_a_host_that_ignores_ranges_is_refused(self):
        # The tree served by a host that sends every package whole.
        os.makedirs(self.root, exist_ok=True)
        handler = lambda *a, **k: RangeBlindHandler(*a, directory=self.root, **k)  # noqa: E731
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            before = tree_state(self.root)
            done = self.publish("2.0.0", base=f"http://127.0.0.1:{server.server_address[1]}")
        finally:
            server.shutdown()
            server.server_close()
        self.assert_refused(done, "not 206", before)


class PasswordTest(PublishCase):
    """A key made as `minisign -G` makes it, with a password."""

    PASSWORD = "correct horse"

    def setUp(self):
        super().setUp()
        self.key = os.path.join(self.work, "release")
        subprocess.run(["minisign", "-G", "-p", self.key + ".pub", "-s", self.key + ".key"], check=True,
                       input=f"{self.PASSWORD}\n{self.PASSWORD}\n", capture_output=True, text=True, timeout=60)
        self.password_file = os.path.join(self.work, "password")
        with open(self.password_file, "w") as f:
            f.write(self.PASSWORD + "\n")

    def keyed(self, version, *extra, **kwargs):
        return self.publish(version, *extra, secret=self.key + ".key", public=self.key + ".pub", **kwargs)

    def test_each_way_of_giving_the_password(self):
        env = dict(os.environ, RELEASE_KEY_PASSWORD=self.PASSWORD)
        ways = [
            ("standard input", "1.0.1", ["--password-stdin"], {"stdin": self.PASSWORD + "\n"}),
            ("environment", "1.0.2", ["--password-env", "RELEASE_KEY_PASSWORD"], {"env": env}),
            ("file", "1.0.3", ["--password-file", self.password_file], {}),
        ]
        for way, version, extra, kwargs in ways:
            with self.subTest(way=way):
                done = self.keyed(version, *extra, **kwargs)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(self.answer()["data"]["version"], version)

    def test_no_or_a_wrong_password_changes_nothing(self):
        before = tree_state(self.root)
        self.assert_refused(self.keyed("1.0.0"), "has a password and none was given", before)
        closed = self.keyed("1.0.0", preexec_fn=lambda: os.close(0))
        self.assert_refused(closed, "has a password and none was given", before)
        closed = self.keyed("1.0.0", "--password-stdin", preexec_fn=lambda: os.close(0))
        self.assert_refused(closed, "standard input is empty", before)
        self.assert_refused(self.keyed("1.0.0", "--password-stdin", stdin="wrong\n"), "wrong password", before)
        self.assert_refused(self.keyed("1.0.0", "--password-stdin", stdin=""), "standard input is empty", before)
        self.assert_refused(self.keyed("1.0.0", "--password-env", "NO_SUCH_VARIABLE_HERE"),
                            "the environment has no NO_SUCH_VARIABLE_HERE", before)
        self.assert_refused(self.keyed("1.0.0", "--password-file", self.password_file, "--password-stdin",
                                       stdin="x\n"), "one of --password-stdin", before)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
