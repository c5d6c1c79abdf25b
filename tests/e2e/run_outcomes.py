#!/usr/bin/env python3
# The whole run, end to end: the real updater started for the sample product
# against the local update service, on a private X display with a window
# manager, driven by a person's clicks and keys (xdotool). One case per way a
# run can end; each checks the product's fate, whether the installer ran, the
# exit code and the log.
#   run_outcomes.py BUILD_DIR CASE [--shots DIR] [--wine WINDOWS_BUILD_DIR] [--scale FACTOR]
#   run_outcomes.py --list [--wine]  the cases, one a line (--wine: those the Windows leg runs)
# With --wine the Windows program (TamsaUpdate.exe) and the Win32 sample
# product run under Wine in the prefix of $WINEPREFIX (the Windows leg's);
# the update service and the layout reader still come from BUILD_DIR.
# --scale runs the case at a display scale (1.5 is 150 %): Xft.dpi in the
# display's resources on X11, the user's LogPixels in the Wine prefix (taken
# out again after the case); the windows, clicks and sizes scale with it.
import argparse
import contextlib
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import time

from desktop import (PRODUCT, SOURCE_DIR as SOURCE_DIR_E2E, Desktop, PublishedService, TestFailure, Tinyproxy, UpdateService, centre, control_rects,
                     free_port, make_scratch, remove_scratch, stop_process, wait_until)

HINT = "CHintUpdateWnd"
PROGRESS = "CUpdateWnd"
BOX = "SkinMessageBox"
QUIT_ID = 49374
RUN_TIMEOUT = 60
# The windows' sizes (skin/*.xml): under Wine every window of the updater
# has the program's class, so the two skinned windows are told by their
# size, and the system's message box is the other one.
WINDOW_SIZES = {HINT: (412, 200), PROGRESS: (586, 280)}
# Bytes per second of each package response where a person must act while
# the download runs: a 4 MiB package's 1 MiB segments then take 4 s.
SLOW = 256 * 1024
DELTA_SLOW = 16 * 1024
# Where the close button must be clicked before the download ends, on a
# machine loaded by other legs too: 16 s for each 1 MiB segment.
STOP_SLOW = 64 * 1024
# The desktop's setting for the scale (LogPixels, 96 is 100 %).
DESKTOP_SETTINGS = r"HKEY_CURRENT_USER\Control Panel\Desktop"
# The Wine loader of the Windows leg (64-bit Wine's where 32-bit programs cannot run).
WINE = os.environ.get("TAMSA_WINE", "wine")
# Its server: TAMSA_WINESERVER where the server is not a program Wine itself
# could be pointed at (the emulated 32-bit Wine's), else Wine's own setting.
WINESERVER = os.environ.get("TAMSA_WINESERVER") or os.environ.get("WINESERVER", "wineserver")


# The current user's proxy settings as Windows keeps them: WinINet's values,
# and the binary record WinHTTP reads (WinHttpGetIEProxyConfigForCurrentUser).
INTERNET_SETTINGS = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


def connection_settings(proxy, bypass, script=""):
    """The DefaultConnectionSettings record: a fixed proxy and its bypass list,
    an automatic configuration script's address if given, no automatic
    detection."""
    def counted(text):
        data = text.encode("ascii")
        return len(data).to_bytes(4, "little") + data
    record = (0x46).to_bytes(4, "little") + (1).to_bytes(4, "little")
    # Direct, through the fixed proxy, by the script.
    record += (0x1 | 0x2 | (0x4 if script else 0)).to_bytes(4, "little")
    record += counted(proxy) + counted(bypass) + counted(script)
    return record + bytes(32)


class ScriptHost:
    """Serves an automatic proxy configuration script on 127.0.0.1 that
    sends every request to proxy ("host:port")."""

    def __init__(self, proxy):
        script = f'function FindProxyForURL(url, host) {{ return "PROXY {proxy}"; }}\n'.encode()
        self.fetched = 0
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                host.fetched += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(script)))
                self.end_headers()
                self.wfile.write(script)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/proxy.pac"


def windows_path(path):
    """A host path as a Windows program under Wine sees it (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


def debug_strings(text):
    """The debugger output lines in Wine's +debugstr trace, unescaped."""
    out = []
    for match in re.finditer(r'OutputDebugString[AW] "(.*)"\s*$', text, re.M):
        out.append(match.group(1).encode("latin-1", "backslashreplace").decode("unicode_escape", "replace"))
    return "".join(out)


class Run:
    """One updater run for one product, with everything it talks to."""

    def __init__(self, build_dir, work, desktop, product_version="1.0.0", release_version="2.0.0",
                 min_version=None, ignore_quit=False, size=4 * 1024 * 1024, rate=None, announced_md5=None,
                 hwnd=None, sign=None, wine=None, scale=1.0, delta=None, signed_answers=False):
        self.build_dir = build_dir
        self.scale = scale
        self.wine = wine  # the Windows build's folder, or None for the Linux program
        self.work = work
        self.desktop = desktop
        self.product_dir = os.path.join(work, "product")
        self.app_dir = os.path.join(work, "app")
        os.makedirs(self.product_dir)
        os.makedirs(self.app_dir)
        with open(os.path.join(self.product_dir, "version.txt"), "w") as f:
            f.write(product_version + "\n")
        self.product_version = product_version
        # "published": the release as tools/publish writes it, served by nginx.
        service = PublishedService if sign == "published" else UpdateService
        extra = {"delta": delta} if delta else {}
        self.service = service(build_dir, work, self.product_dir, release_version, product_version,
                                     min_version=min_version, size=size, rate=rate, announced_md5=announced_md5,
                                     sign=sign, windows_dir=windows_path(self.product_dir) if wine else None,
                                     **extra)
        # A signed release is offered to the updater built with its key.
        program = "TamsaUpdate.exe" if wine else "TamsaUpdate"
        # With signed answers: the same key, built to act on signed answers only.
        folder = "signed_answers" if signed_answers else "signed" if sign else ""
        self.updater_binary = os.path.join(wine or build_dir, folder, program)
        self.ignore_quit = ignore_quit
        self.hwnd = hwnd
        self.record_path = os.path.join(work, "product.record")
        self.log_path = os.path.join(work, "updater.log")
        self.product = None
        self.product_window = None  # the product's X window
        self.product_handle = None  # its window on the updater's command line (the HWND under Wine)
        self.updater = None
        self.product_end = None
        self.extra_env = {}

    def __enter__(self):
        self.set_display_scale()
        self.service.__enter__()
        shutil.copy2(self.updater_binary, self.app_dir)
        if getattr(self.service, "base_package", None):
            self.place_base(self.service.base_package)
        with open(os.path.join(self.app_dir, "update.ini"), "w") as f:
            f.write(f"[UPDATE]\nis_test=1\nhost=127.0.0.1:{self.service.port}\n")
        self.start_product()
        return self

    def place_base(self, package):
        """The package of the running version, as the updater placed it last
        time: beside it, its own, and last on its list with its SHA-256."""
        name = os.path.basename(package)
        shutil.copyfile(package, os.path.join(self.app_dir, name))
        os.chmod(os.path.join(self.app_dir, name), 0o600)
        with open(package, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        listed = os.path.join(self.app_dir, "TamsaUpdate.packages")
        with open(os.open(listed, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(f"{name}\t{digest}\n")

    def __exit__(self, *exc):
        stop_process(self.updater)
        stop_process(self.product)
        self.service.__exit__(*exc)
        if self.wine and self.scale != 1.0:
            self.import_registry(f'[{DESKTOP_SETTINGS}]\n"LogPixels"=-\n')

    def dpi(self):
        return round(96 * self.scale)

    def set_display_scale(self):
        """The scale as a desktop sets it: Xft.dpi in the root window's
        resources (what xrdb loads), or the user's LogPixels under Wine."""
        if self.scale == 1.0:
            return
        if self.wine:
            self.import_registry(f'[{DESKTOP_SETTINGS}]\n"LogPixels"=dword:{self.dpi():08x}\n')
        else:
            self.desktop.run(["xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                              f"Xft.dpi:\t{self.dpi()}\n"])

    def scaled(self, value):
        """A length of the layout in the windows' pixels, rounded as the toolkit rounds."""
        return (2 * value * self.dpi() + 96) // 192

    def wine_env(self, debug="-all"):
        """The environment of a Windows program: the leg's prefix and locale,
        this run's display."""
        env = dict(self.desktop.env, WINEDEBUG=debug)
        if os.environ.get("TAMSA_WINE_LOCALE"):
            env["LC_ALL"] = os.environ["TAMSA_WINE_LOCALE"]
        if os.environ.get("TAMSA_WINE_LOCPATH"):
            env["LOCPATH"] = os.environ["TAMSA_WINE_LOCPATH"]
        return env

    def set_user_proxy(self, proxy, bypass, script=""):
        """Writes the current user's proxy settings into the Wine prefix."""
        record = ",".join(f"{b:02x}" for b in connection_settings(proxy, bypass, script))
        self.import_registry(f"""[{INTERNET_SETTINGS}]
"ProxyEnable"=dword:00000001
"ProxyServer"="{proxy}"
"ProxyOverride"="{bypass}"

[{INTERNET_SETTINGS}\\Connections]
"DefaultConnectionSettings"=hex:{record}
""")

    def clear_user_proxy(self):
        """Takes the proxy settings out again: the prefix serves the other cases."""
        self.import_registry(f"""[{INTERNET_SETTINGS}]
"ProxyEnable"=dword:00000000
"ProxyServer"=-
"ProxyOverride"=-

[{INTERNET_SETTINGS}\\Connections]
"DefaultConnectionSettings"=-
""")

    def import_registry(self, text):
        path = os.path.join(self.work, "settings.reg")
        with open(path, "w") as f:
            f.write("REGEDIT4\n\n" + text)
        done = subprocess.run([WINE, "reg", "import", windows_path(path)], env=self.wine_env(),
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise TestFailure(f"reg import failed: {done.stdout}{done.stderr}")

    def start_product(self):
        # The updater finds the product's process by its file name, so each
        # run's product has a name of its own: parallel runs never meet.
        if self.wine:
            self.product_exe = os.path.join(self.product_dir, f"sample_product_{os.getpid()}.exe")
            shutil.copy2(os.path.join(self.wine, "sample_product.exe"), self.product_exe)
            args = [WINE, self.product_exe, "--no-updater", f"--version={self.product_version}",
                    f"--quit-id={QUIT_ID}", f"--record={windows_path(self.record_path)}"]
            env = self.wine_env()
        else:
            self.product_exe = os.path.join(self.product_dir, f"sample_product_{os.getpid()}")
            shutil.copy2(os.path.join(self.build_dir, "sample_product"), self.product_exe)
            args = [self.product_exe, "--no-updater", f"--version={self.product_version}",
                    f"--quit-id={QUIT_ID}", f"--record={self.record_path}"]
            env = self.desktop.env
        if self.ignore_quit:
            args.append("--ignore-quit")
        self.product = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, text=True, cwd=self.product_dir)
        line = self.product.stdout.readline()
        match = re.match(r"window (\d+)", line)
        if not match:
            raise TestFailure(f"sample product did not report its window: {line!r}")
        self.product_handle = int(match.group(1))
        if self.wine:
            # Wine names a program's X windows' class after its file.
            search = ["xdotool", "search", "--onlyvisible", "--classname", os.path.basename(self.product_exe).lower()]
        else:
            search = ["xdotool", "search", "--onlyvisible", "--name", "Sample product"]
        found = wait_until(lambda: self.desktop.run(search, check=False).split(), 20,
                           "the product's window to be mapped")
        self.product_window = int(found[0]) if self.wine else self.product_handle

    def updater_args(self):
        hwnd = self.hwnd if self.hwnd is not None else self.product_handle
        return ["-channel=sample", f"-prod={PRODUCT}", f"-exename={os.path.basename(self.product_exe)}",
                f"-ver={self.product_version}", f"-quitmsgid={QUIT_ID}", f"-hwnd={hwnd}",
                f"-url=http://127.0.0.1:{self.service.port}/downLoad.html"]

    def updater_env(self):
        # Each run has a single-instance marker of its own, so parallel runs never meet.
        base = self.wine_env("-all,+debugstr") if self.wine else self.desktop.env
        return dict(base, TAMSA_INSTANCE_SCOPE=f"e2e-{os.getpid()}", **self.extra_env)

    def updater_command(self):
        if self.wine:
            return [WINE, os.path.join(self.app_dir, "TamsaUpdate.exe")] + self.updater_args()
        return [os.path.join(self.app_dir, "TamsaUpdate")] + self.updater_args()

    def start_updater(self):
        env = self.updater_env()
        self.log = open(self.log_path, "w")
        self.updater = subprocess.Popen(self.updater_command(), cwd=self.app_dir, env=env, stdout=subprocess.DEVNULL,
                                        stderr=self.log)
        self.started = time.monotonic()
        return self.updater

    def finish(self, timeout=RUN_TIMEOUT):
        """Waits for the updater to end; its exit code."""
        try:
            code = self.updater.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"the updater still runs after {timeout} s; log:\n{self.log_text()}")
        self.log.close()
        return code

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            text = f.read()
        # The Windows program's lines are the debugger output in Wine's trace.
        return debug_strings(text) if self.wine else text

    def product_clock(self):
        """The clock of the product's stamps: CLOCK_MONOTONIC on Linux, Unix
        time in the Win32 product."""
        return time.time() if self.wine else time.monotonic()

    def record(self):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path) as f:
            return f.read().splitlines()

    def product_running(self):
        if self.product.poll() is None:
            return True
        if self.product_end is None:
            self.product_end = self.product_clock()
        return False

    def installed(self):
        path = os.path.join(self.product_dir, "install.log")
        return open(path).read() if os.path.exists(path) else ""

    def version_now(self):
        return open(os.path.join(self.product_dir, "version.txt")).read().strip()

    # The windows, as a person finds them.
    def find_windows(self, kind):
        if not self.wine:
            return self.desktop.find_windows(kind)
        out = self.desktop.run(["xdotool", "search", "--onlyvisible", "--classname", "tamsaupdate.exe"], check=False)
        found = []
        for window in (int(w) for w in out.split()):
            try:
                size = self.desktop.geometry(window)[2:]
            except TestFailure:
                continue  # gone meanwhile
            sizes = {name: tuple(self.scaled(v) for v in wanted) for name, wanted in WINDOW_SIZES.items()}
            if (kind in sizes and size == sizes[kind]) or (kind == BOX and size not in sizes.values()):
                found.append(window)
        return found

    def wait_window(self, kind, timeout=20):
        return wait_until(lambda: (self.find_windows(kind) or [None])[0], timeout, f"a visible {kind} window")

    def shot_name(self, name):
        scale = "" if self.scale == 1.0 else f"_{round(self.scale * 100)}"
        return f"{name}_{'wine' if self.wine else 'x11'}{scale}.png"

    def click_control(self, class_name, layout, name):
        window = self.wait_window(class_name)
        x, y = centre(control_rects(self.build_dir, layout)[name])
        self.desktop.click(window, self.scaled(x), self.scaled(y))

    def answer_box(self, key):
        """Answers the open message box with a key, as a person would; a key
        that reached another window (focus still moving) is typed again."""
        box = self.wait_window(BOX)
        for _ in range(3):
            self.desktop.key(box, key)
            try:
                wait_until(lambda: box not in self.find_windows(BOX), 5, "the message box to close")
                return
            except TestFailure:
                continue
        raise TestFailure(f"the message box did not take the key {key}")


# Expectations shared by the cases.
def expect(condition, message):
    if not condition:
        raise TestFailure(message)


def expect_log(run, *patterns):
    text = run.log_text()
    for pattern in patterns:
        expect(re.search(pattern, text), f"log has no line matching {pattern!r}; log:\n{text}")


def expect_no_log(run, *patterns):
    text = run.log_text()
    for pattern in patterns:
        expect(not re.search(pattern, text), f"log has an unexpected line matching {pattern!r}; log:\n{text}")


def expect_untouched(run):
    lines = run.record()
    expect(run.product_running(), "the product was closed")
    expect(not any(line.startswith("quit") for line in lines), f"the product got a quit message: {lines}")


def expect_raised(run):
    expect_untouched(run)
    if run.wine:
        # Under Wine the window manager's active window can trail the
        # system's activation; the product records the activation itself.
        def active():
            states = [line.split()[3] for line in run.record() if line.startswith("message WM_ACTIVATE ")]
            return states and states[-1] != "0"
        wait_until(active, 5, f"the product's window to be activated: {run.record()}")
        return
    wait_until(lambda: run.desktop.active_window() == run.product_window, 5, "the product's window to be active")


def expect_closed_by_message(run):
    wait_until(lambda: not run.product_running(), 10, "the product to exit")
    expect(run.product.returncode == 0, f"the product ended with {run.product.returncode}, not by its quit message")
    expect("quit" in run.record(), f"no quit message recorded: {run.record()}")


def expect_installed(run, version="2.0.0"):
    wait_until(run.installed, 10, "the installer to run")
    expect(run.version_now() == version, f"version after install is {run.version_now()}, expected {version}")


def expect_not_installed(run):
    expect(not run.installed(), f"the installer ran: {run.installed()}")
    expect(run.version_now() == run.product_version, "the product's version changed")


def expect_enabled_again(run):
    """The product was disabled while the windows ran and enabled after. The
    product records the message when it reads it, which may be after the
    updater has ended and the window manager has activated the product."""
    def enabled_after_disabled():
        lines = run.record()
        disable = [i for i, line in enumerate(lines) if re.match(r"message \S+ 10 0 0$", line)]
        enable = [i for i, line in enumerate(lines) if re.match(r"message \S+ 10 1 0$", line)]
        return disable and enable and disable[0] < enable[-1]
    wait_until(enabled_after_disabled, 5,
               lambda: f"the product to be disabled while the windows ran and enabled after: {run.record()}")


def expect_owned_and_centred(run, hint):
    """The hint window belongs to the product's window and sits over its middle."""
    owner = run.desktop.property(hint, "WM_TRANSIENT_FOR")
    expect(f"0x{run.product_window:x}" in owner, f"hint window's owner: {owner.strip()}")
    hx, hy, hw, hh = run.desktop.geometry(hint)
    px, py, pw, ph = run.desktop.geometry(run.product_window)
    # The product's rectangle includes the window manager's frame, so allow for it.
    dx = abs((hx + hw / 2) - (px + pw / 2))
    dy = abs((hy + hh / 2) - (py + ph / 2))
    expect(dx <= 40 and dy <= 40, f"hint window {hx},{hy} {hw}x{hh} is not centred over the product {px},{py} {pw}x{ph}")


def accept(run, shots=None):
    """Clicks OK in the hint window; the progress window that opens."""
    hint = run.wait_window(HINT)
    if shots:
        run.desktop.screenshot(hint, os.path.join(shots, run.shot_name("hint_window")))
    run.click_control(HINT, "HintUpdateWnd.xml", "okbtn")
    progress = run.wait_window(PROGRESS)
    expect(not run.find_windows(HINT), "the hint window stays visible beside the progress window")
    return progress


# The cases: what the person does, and what must follow.
def case_no_update(run, shots):
    # The service reads its answer at every request.
    with open(os.path.join(run.service.release_dir, "answer.json"), "w") as f:
        f.write('{"code": 0, "data": {"version": "1.0.0", "blockurl": []}}')
    run.start_updater()
    expect(run.finish(timeout=20) == 0, "exit code")
    expect(not run.find_windows(HINT), "a hint window was shown")
    expect_log(run, r"No need update")
    expect_untouched(run)
    expect_not_installed(run)


def decline_with(action):
    def case(run, shots):
        run.start_updater()
        hint = run.wait_window(HINT)
        expect_owned_and_centred(run, hint)
        if action == "Return":
            run.desktop.key(hint, "Return")
        else:
            run.click_control(HINT, "HintUpdateWnd.xml", action)
        expect(run.finish(timeout=20) == 0, "exit code")
        expect_raised(run)
        expect_not_installed(run)
        expect_enabled_again(run)
        expect_no_log(run, r"UpdateFileName")
    return case


def case_accept_install(run, shots):
    run.start_updater()
    progress = accept(run, shots)
    if shots:
        time.sleep(0.5)
        run.desktop.screenshot(progress, os.path.join(shots, run.shot_name("update_window")))
    expect(run.finish() == 0, "exit code")
    expect_closed_by_message(run)
    expect_installed(run)
    expect_log(run, r"UpdateFileName .*sample-setup-2\.0\.0\.(sh|bat)")
    # The digest line and the installer's failure line appear only on failure;
    # no request about the product's window fails as it quits.
    expect_no_log(run, r"Update File Md5", r"InstallUpdate =>", r"X error")


def case_kill_after_2s(run, shots):
    run.start_updater()
    accept(run)
    line = wait_until(lambda: next((l for l in run.record() if l.startswith("quit ignored at ")), None), RUN_TIMEOUT,
                      "the quit message to reach the product")
    asked = int(line.rsplit(" ", 1)[1]) / 1000.0  # in the product's clock (run.product_clock)
    wait_until(lambda: not run.product_running(), 10, "the product to be killed", interval=0.005)
    # The product stamps the message when it reads it (in whole ms), after the
    # updater posted it and began its wait, so the measure falls short of the
    # real wait by that delivery; a busy machine is allowed 50 ms of it, far
    # below any wait that is not the 2000 ms one.
    waited_ms = (run.product_end - asked) * 1000
    # Linux ends it with SIGKILL; Windows' TerminateProcess gives the exit code 0.
    killed = 0 if run.wine else -9
    expect(run.product.returncode == killed, f"the product ended with {run.product.returncode}, expected {killed}")
    expect(waited_ms >= 2000 - 50,
           f"the product was killed {waited_ms:.0f} ms after the quit message, expected 2000 ms")
    # Nor much later: the updater ends the product at its deadline, not when
    # it gets round to it.
    expect(waited_ms <= 5000,
           f"the product was killed {waited_ms:.0f} ms after the quit message, expected 2000 ms")
    print(f"the product was killed {waited_ms:.0f} ms after its quit message")
    expect(run.finish() == 0, "exit code")
    expect_installed(run)


def case_min_version_close(run, shots):
    run.start_updater()
    run.click_control(HINT, "HintUpdateWnd.xml", "cancelbtn")
    expect(run.finish(timeout=20) == 0, "exit code")
    expect_closed_by_message(run)
    expect_not_installed(run)
    # The product's window is gone when the hint window hands it back the
    # input; that is no fault and logs none.
    expect_no_log(run, r"X error")


def case_stop_confirmed(run, shots):
    run.start_updater()
    accept(run)
    run.click_control(PROGRESS, "UpdateWnd.xml", "closebtn")
    box = run.wait_window(BOX)
    if shots:
        run.desktop.screenshot(box, os.path.join(shots, run.shot_name("stop_box")))
    run.answer_box("Return")
    expect(run.finish() == 0, "exit code")
    expect_raised(run)
    expect_not_installed(run)


def case_stop_declined(run, shots):
    run.start_updater()
    accept(run)
    run.click_control(PROGRESS, "UpdateWnd.xml", "closebtn")
    run.answer_box("Escape")
    expect(run.finish() == 0, "exit code")
    expect_closed_by_message(run)
    expect_installed(run)


def retry_after(fault):
    def case(run, shots):
        good = run.service.package
        if fault == "404":
            run.service.hide_package()
        else:
            shutil.copy2(good, good + ".good")
            with open(good, "r+b") as f:
                f.seek(1000)
                f.write(b"corrupted")
        run.start_updater()
        accept(run)
        box = run.wait_window(BOX, timeout=RUN_TIMEOUT)
        if shots:
            run.desktop.screenshot(box, os.path.join(shots, run.shot_name("retry_box")))
        if fault == "404":
            run.service.restore_package()
            expect_log(run, r"segment|download of")
        else:
            os.replace(good + ".good", good)
            expect_log(run, r"Update File Md5: " + run.service.md5 + r"\s+Local File Md5: (?!" + run.service.md5 + ")")
        run.answer_box("Return")
        expect(run.finish() == 0, "exit code")
        expect_closed_by_message(run)
        expect_installed(run)
    return case


def case_signed_install(run, shots):
    run.start_updater()
    accept(run)
    expect(run.finish() == 0, "exit code")
    expect_installed(run)
    expect_log(run, r"package signature verified, key " + run.service.key_id)
    expect_no_log(run, r"signature refused")


def case_published_install(run, shots):
    run.start_updater()
    accept(run, shots)
    expect(run.finish() == 0, "exit code")
    expect_installed(run)
    expect_log(run, r"package signature verified, key " + run.service.key_id,
               r"search\?channel=sample&product=" + PRODUCT + r"&ver=1\.0\.0&type=1")
    expect_no_log(run, r"signature refused")


def case_signed_answer_install(run, shots):
    run.start_updater()
    accept(run, shots)
    expect(run.finish() == 0, "exit code")
    expect_installed(run)
    expect_log(run, r"search\.sig\?channel=sample&product=" + PRODUCT + r"&ver=1\.0\.0&type=1",
               r"answer signature verified, serial 1 ", r"package signature verified, key " + run.service.key_id)
    expect_no_log(run, r"answer not trusted")


def case_replayed_answer_not_offered(run, shots):
    # The updater has seen the answer's refreshed signature (serial 2); the
    # earlier one (serial 1), still genuine and unexpired, comes back.
    run.service.replay_after_refresh()
    seen = os.path.join(run.app_dir, "TamsaUpdate.answers")
    with open(os.open(seen, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(f"sample {PRODUCT} 1 2\n")
    run.start_updater()
    expect(run.finish(timeout=30) == 3, "exit code (the answer could not be trusted)")
    expect(not run.find_windows(HINT), "a hint window was shown")
    expect_log(run, r"warning: answer not trusted \(replayed\): answer serial 1 is older than serial 2")
    expect_no_log(run, r"answer signature verified")
    expect_untouched(run)
    expect_not_installed(run)


def case_delta_install(run, shots):
    run.start_updater()
    accept(run, shots)
    expect(run.finish() == 0, "exit code")
    expect_installed(run)
    expect_log(run, r"\]: delta from [0-9a-f]{12}: \d+ of \d+ bytes",
               r"package signature verified, key " + run.service.key_id)
    expect_no_log(run, r"delta not used", r"signature refused")


def case_delta_fails_full_installed(run, shots):
    run.start_updater()
    accept(run, shots)
    expect(run.finish() == 0, "exit code")
    expect_installed(run)
    expect_log(run, r"delta not used \(delta download [a-z ]+\); downloading the full package",
               r"package signature verified, key " + run.service.key_id)
    expect_no_log(run, r"\]: delta from ")


def case_tampered_package_refused(run, shots):
    run.start_updater()
    accept(run)
    run.wait_window(BOX, timeout=RUN_TIMEOUT)
    expect_log(run, r"package signature refused \(bad-signature\)")
    expect_no_log(run, r"Update File Md5")
    package = os.path.join(run.app_dir, os.path.basename(run.service.package))
    expect(not os.path.exists(package), "the refused package is still beside the updater")
    run.answer_box("Escape")
    expect(run.finish() == 0, "exit code")
    expect_untouched(run)
    expect_not_installed(run)


def case_signed_older_release_not_offered(run, shots):
    # A genuinely signed 1.9.0 replayed to a product at 1.10.0: older by
    # numbers, though the byte order calls it newer.
    run.start_updater()
    expect(run.finish(timeout=20) == 0, "exit code")
    expect(not run.find_windows(HINT), "a hint window was shown")
    expect_log(run, r"No need update: release 1\.9\.0 is not newer than 1\.10\.0")
    expect_untouched(run)
    expect_not_installed(run)


def case_retry_declined(run, shots):
    run.service.hide_package()
    run.start_updater()
    accept(run)
    run.answer_box("Escape")
    expect(run.finish() == 0, "exit code")
    expect_untouched(run)
    expect_not_installed(run)


def case_alt_f4_on_hint(run, shots):
    run.start_updater()
    hint = run.wait_window(HINT)
    run.desktop.key(hint, "alt+F4")
    expect(run.finish(timeout=20) == 0, "exit code")
    expect(not run.find_windows(BOX), "a confirmation was asked")
    # The system close command ends the loop without declining: the product
    # is neither raised nor closed, only enabled again.
    expect_untouched(run)
    expect_enabled_again(run)
    expect_not_installed(run)


def case_link_opens_page(run, shots):
    # A stand-in for xdg-open on PATH records the address it is given.
    bin_dir = os.path.join(run.work, "bin")
    os.makedirs(bin_dir)
    opened = os.path.join(run.work, "opened.txt")
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    run.extra_env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")}
    run.start_updater()
    accept(run)
    run.click_control(PROGRESS, "UpdateWnd.xml", "downloadbtn")
    wait_until(lambda: os.path.exists(opened), 10, "the download page to be opened")
    page = f"http://127.0.0.1:{run.service.port}/downLoad.html"
    expect(open(opened).read().split() == [page], f"opened {open(opened).read()!r}, expected {page}")
    expect(run.finish() == 0, "exit code")
    expect_installed(run)


def case_minimise_iconifies(run, shots):
    run.start_updater()
    progress = accept(run)
    run.click_control(PROGRESS, "UpdateWnd.xml", "minbtn")
    wait_until(lambda: "Iconic" in run.desktop.property(progress, "WM_STATE"), 10, "the progress window to be iconic")
    expect(run.finish() == 0, "exit code")
    expect_installed(run)


def case_caption_drag_and_maximise(run, shots):
    run.start_updater()
    hint = run.wait_window(HINT)

    def current():
        # Wine makes a new X window for the hint window when its state
        # changes, so it is looked up again each time (the only visible
        # window of the program here).
        if not run.wine:
            return hint
        out = run.desktop.run(["xdotool", "search", "--onlyvisible", "--classname", "tamsaupdate.exe"], check=False)
        return int(out.split()[0]) if out.split() else None

    def geometry():
        window = current()
        try:
            return run.desktop.geometry(window) if window else None
        except TestFailure:
            return None  # gone meanwhile

    x0, y0, width, height = run.desktop.geometry(hint)
    # The caption band is the layout's top 30 pixels; its label does not count as a button.
    grab_x, grab_y = run.scaled(150), run.scaled(8)
    run.desktop.run(["xdotool", "mousemove", "--window", str(hint), str(grab_x), str(grab_y), "mousedown", "1"])
    for step in range(1, 11):
        run.desktop.run(["xdotool", "mousemove", str(x0 + grab_x - 10 * step), str(y0 + grab_y + 8 * step)])
        time.sleep(0.03)
    run.desktop.run(["xdotool", "mouseup", "1"])
    moved = wait_until(lambda: (lambda g: g if g and (g[0], g[1]) != (x0, y0) else None)(geometry()), 10,
                       "the hint window to move")
    expect(abs(moved[0] - (x0 - 100)) <= 12 and abs(moved[1] - (y0 + 80)) <= 12,
           f"dragged from {x0},{y0} by -100,+80 but the window is at {moved[0]},{moved[1]}")
    run.desktop.double_click(current(), grab_x, grab_y)
    work = run.desktop.run(["xprop", "-root", "_NET_WORKAREA"]).split("=")[1].split(",")
    work_w, work_h = int(work[2]), int(work[3])
    wait_until(lambda: (geometry() or (0, 0, 0, 0))[2:] == (work_w, work_h), 10,
               f"the hint window to take the work area {work_w}x{work_h} (it is {geometry()})")
    if shots:
        run.desktop.screenshot(current(), os.path.join(shots, run.shot_name("hint_maximised")))
    # A second double-click restores the size, and the buttons are where the layout puts them.
    run.desktop.double_click(current(), grab_x, grab_y)
    wait_until(lambda: (geometry() or (0, 0, 0, 0))[2:] == (width, height), 10,
               lambda: f"the hint window to be restored to {width}x{height} (it is {geometry()})")
    run.click_control(HINT, "HintUpdateWnd.xml", "closebtn")
    expect(run.finish(timeout=20) == 0, "exit code")


def case_alt_f4_during_download(run, shots):
    run.start_updater()
    progress = accept(run)
    run.desktop.key(progress, "alt+F4")
    expect(run.finish() == 0, "exit code")
    expect(not run.find_windows(BOX), "a confirmation was asked")
    expect_untouched(run)
    expect_not_installed(run)


def case_second_updater(run, shots):
    run.start_updater()
    run.wait_window(HINT)
    first = run.updater
    first_log = run.log
    env = run.updater_env()
    started = time.monotonic()
    second = subprocess.run(run.updater_command(), cwd=run.app_dir, env=env, capture_output=True, text=True,
                            timeout=30)
    expect(second.returncode == 0, f"second updater exit code {second.returncode}")
    logged = debug_strings(second.stderr) if run.wine else second.stderr
    expect(logged.strip() == "[TamsaUpdate]: another updater is running; this one ends",
           f"the second updater logged: {logged}")
    expect(len(run.find_windows(HINT)) == 1, "a second hint window appeared")
    expect(first.poll() is None, "the first updater ended")
    run.updater, run.log = first, first_log
    run.click_control(HINT, "HintUpdateWnd.xml", "closebtn")
    expect(run.finish(timeout=20) == 0, "exit code")


def through_proxy(way):
    """The update check and the package through tinyproxy, as a person's
    machine is set up: on Windows the current user's proxy settings, on Linux
    http_proxy.
      "settings": the proxy is used for the service and every range;
      "bypassed": the service's host is on the bypass list (no_proxy): direct;
      "environment": (Windows) the settings name a proxy that is down, and
        http_proxy the working one: the environment wins;
      "script": (Windows) the settings name a proxy that is down and an
        automatic configuration script that names the working one: the
        script wins;
      "scheme": (Windows) https_proxy names a proxy that is down: the
        service and the package (http://) still take the settings' proxy.
    Windows sends loopback addresses direct whatever the settings say; the
    service is on 127.0.0.1, so the Windows settings say "<-loopback>"."""
    def case(run, shots):
        with Tinyproxy() as proxy, ScriptHost(f"127.0.0.1:{proxy.port}") as script:
            down = f"127.0.0.1:{free_port()}"
            here = f"127.0.0.1:{proxy.port}"
            if run.wine:
                settings = {"settings": (here, "<local>;*.example.invalid;<-loopback>"),
                            "bypassed": (here, f"*.example.invalid;<-loopback>;127.0.0.1:{run.service.port}"),
                            "environment": (down, "<local>;<-loopback>"),
                            "script": (down, "<local>;<-loopback>", script.url()),
                            "scheme": (here, "<local>;<-loopback>")}[way]
                run.set_user_proxy(*settings)
                if way == "environment":
                    run.extra_env["http_proxy"] = "http://" + here
                if way == "scheme":
                    run.extra_env["https_proxy"] = "http://" + down
            else:
                run.extra_env["http_proxy"] = "http://" + here
                if way == "bypassed":
                    run.extra_env["no_proxy"] = "127.0.0.1"
            try:
                run.start_updater()
                accept(run)
                expect(run.finish() == 0, "exit code")
            finally:
                if run.wine:
                    run.clear_user_proxy()
            expect_installed(run)
            service = f"http://127.0.0.1:{run.service.port}/"
            requests = [r for r in proxy.requests() if service in r]
            package = os.path.basename(run.service.package)
            checks = [r for r in requests if "/soft/update/search" in r]
            ranges = [r for r in requests if package in r]
            if way == "bypassed":
                expect(not requests, "requests for a host on the bypass list went through the proxy:\n" +
                       "\n".join(requests))
            else:
                expect(checks, f"the update check did not pass the proxy; it saw:\n" + "\n".join(requests))
                # The size probe and the four ranges.
                expect(len(ranges) >= 5, f"{len(ranges)} package requests passed the proxy, expected 5 or more:\n" +
                       "\n".join(requests))
            if way == "script":
                expect(script.fetched > 0, "the configuration script was never fetched")
            print(f"{way}: {len(checks)} update requests and {len(ranges)} package requests through the proxy")
    return case


def case_not_a_window(run, shots):
    run.hwnd = 12345
    run.start_updater()
    hint = run.wait_window(HINT)
    x, y, width, height = run.desktop.geometry(hint)
    expect("WM_TRANSIENT_FOR" not in run.desktop.property(hint, "WM_TRANSIENT_FOR") or
           "not found" in run.desktop.property(hint, "WM_TRANSIENT_FOR"), "the hint window has an owner")
    expect(abs((x + width // 2) - run.desktop.width // 2) <= 2, f"hint window not centred horizontally: x={x}")
    run.click_control(HINT, "HintUpdateWnd.xml", "closebtn")
    expect(run.finish(timeout=20) == 0, "exit code")
    expect_untouched(run)
    expect_not_installed(run)



# Text on a Windows without a Chinese font in its font folder: a prefix of
# its own, made from the run's prefix without its fonts, where the program
# finds its faces the way Windows programs do (under Wine, GDI's font mapper
# offers the host's fonts that Wine knows through fontconfig).
class PrefixWithoutFonts:
    """A copy of $WINEPREFIX whose Fonts folder is empty, with a wineserver of
    its own, exported as WINEPREFIX while it lives. The Windows DLLs (most of
    the prefix's size) are hard links, which Wine only reads; the registry
    and every other file are copies, so the run's prefix is never written.
    The copy is booted already: one Wine program (reg) resets the settings
    other cases change."""

    LINKED = (".dll", ".exe", ".sys", ".drv", ".ocx", ".cpl", ".acm", ".tlb", ".ax", ".ds", ".nls", ".mui")

    def __init__(self, work):
        self.source = os.environ.get("WINEPREFIX", "")
        self.path = os.path.join(work, "prefix")
        self.saved = None

    def __enter__(self):
        if not self.source or not os.path.isdir(os.path.join(self.source, "drive_c")):
            raise TestFailure("WINEPREFIX names no booted Wine prefix to copy")
        # The run's server writes its registry out within 30 s of a change.
        wait_until(lambda: os.path.exists(os.path.join(self.source, "system.reg")) and
                   os.path.exists(os.path.join(self.source, "user.reg")), 60, "the run's prefix to save its registry")
        started = time.monotonic()
        for folder, dirs, files in os.walk(self.source):
            relative = os.path.relpath(folder, self.source)
            target = os.path.join(self.path, relative)
            os.makedirs(target, exist_ok=True)
            for name in dirs:
                if os.path.islink(os.path.join(folder, name)):
                    os.symlink(os.readlink(os.path.join(folder, name)), os.path.join(target, name))
            dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(folder, d))]
            if relative.lower() == os.path.join("drive_c", "windows", "fonts"):
                continue  # no font at all in the folder
            for name in files:
                source, copy = os.path.join(folder, name), os.path.join(target, name)
                if os.path.islink(source):
                    os.symlink(os.readlink(source), copy)
                elif relative == "." and name == "wineserver":
                    continue  # the run's server's own
                elif name.lower().endswith(self.LINKED):
                    os.link(source, copy)
                else:
                    shutil.copy2(source, copy)
        self.saved = os.environ["WINEPREFIX"]
        os.environ["WINEPREFIX"] = self.path
        server = WINESERVER
        subprocess.run([server, "-p"], env=dict(os.environ, WINEDEBUG="-all"), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=30)
        print(f"a prefix without fonts made in {time.monotonic() - started:.1f} s")
        return self

    def reset_settings(self, env):
        """The run's server writes its registry out every 30 s, so the copy
        may hold a case's proxy settings or scale not yet taken out: both are
        taken out here. This first program of the copy also starts its
        background services and its desktop, on the case's display (env) and
        with none of a later caller's output pipes."""
        started = time.monotonic()
        path = os.path.join(os.path.dirname(self.path), "reset.reg")
        with open(path, "w") as f:
            f.write(f"""REGEDIT4

[{INTERNET_SETTINGS}]
"ProxyEnable"=dword:00000000
"ProxyServer"=-
"ProxyOverride"=-

[{INTERNET_SETTINGS}\\Connections]
"DefaultConnectionSettings"=-

[{DESKTOP_SETTINGS}]
"LogPixels"=-
""")
        done = subprocess.run([WINE, "reg", "import", windows_path(path)], env=dict(env, WINEDEBUG="-all"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=120)
        if done.returncode != 0:
            raise TestFailure(f"reg import in the prefix without fonts ended with {done.returncode}")
        print(f"its settings reset and its services started in {time.monotonic() - started:.1f} s")

    def __exit__(self, *exc):
        server = WINESERVER
        subprocess.run([server, "-k"], env=dict(os.environ, WINEDEBUG="-all"), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if self.saved is not None:
            os.environ["WINEPREFIX"] = self.saved
        shutil.rmtree(self.path, ignore_errors=True)


def pixels(path):
    """Width, height and the RGB bytes of a PNG (ImageMagick)."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True,
                          timeout=20).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                          timeout=20).stdout
    return int(size[0]), int(size[1]), data


def count_pixels(shot, area, wanted):
    """How many pixels of the area (left, top, right, bottom) pass wanted(r, g, b)."""
    width, height, data = shot
    left, top, right, bottom = area
    count = 0
    for y in range(max(0, top), min(height, bottom)):
        row = y * width * 3
        for x in range(max(0, left), min(width, right)):
            at = row + x * 3
            count += bool(wanted(data[at], data[at + 1], data[at + 2]))
    return count


def text_rects(build_dir, layout):
    """The rectangles of a layout's texts (labels and text controls), from the layout renderer."""
    out = subprocess.run([os.path.join(build_dir, "render_layout"), os.path.join(SOURCE_DIR_E2E, "skin", layout),
                          os.devnull, "--rects"], capture_output=True, text=True, check=True).stdout
    rects = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[1] in ("Label", "Text"):
            rects.append(tuple(int(v) for v in parts[3].split(",")))
    return rects


# A text pixel of the skinned windows: light text (#b3baca, the link's
# #14b9d6) on their dark background, whose channels stay below 70.
def skin_text_pixel(r, g, b):
    return max(r, g, b) >= 140


# A text pixel of the system's message box: dark text on its light face.
def box_text_pixel(r, g, b):
    return max(r, g, b) <= 90


def expect_texts_drawn(run, shot_path, layout):
    shot = pixels(shot_path)
    for rect in text_rects(run.build_dir, layout):
        area = tuple(run.scaled(v) for v in rect)
        found = count_pixels(shot, area, skin_text_pixel)
        # A dozen pixels of ink is the least a character leaves, at any scale.
        expect(found >= 12, f"{os.path.basename(shot_path)}: the text at {area} is blank ({found} text pixels)")


def expect_box_text_drawn(shot_path):
    shot = pixels(shot_path)
    width, height, _ = shot
    # The message fills the box's upper half; the buttons are below it.
    found = count_pixels(shot, (0, 0, width, height // 2), box_text_pixel)
    expect(found >= 40, f"{os.path.basename(shot_path)}: the message box's text is blank ({found} text pixels)")


def shoot_every_text(run, shots, boxes):
    """The hint window, the retry box after a failed download (with boxes),
    the progress window while it downloads and the stop box (with boxes):
    each shot, and each text in it has ink, of real glyphs (the log tells of
    no box drawn for want of a font). Without boxes the run is left to end
    with the case."""
    if boxes:
        run.service.hide_package()
    run.start_updater()
    hint = run.wait_window(HINT)
    time.sleep(0.5)
    shot = {"hint": run.desktop.screenshot(hint, os.path.join(shots, run.shot_name("no_cjk_hint_window")))}
    run.click_control(HINT, "HintUpdateWnd.xml", "okbtn")
    if boxes:
        box = run.wait_window(BOX, timeout=RUN_TIMEOUT)
        time.sleep(0.3)
        shot["retry"] = run.desktop.screenshot(box, os.path.join(shots, run.shot_name("no_cjk_retry_box")))
        run.service.restore_package()
        run.answer_box("Return")
    progress = run.wait_window(PROGRESS)
    time.sleep(0.5)
    shot["progress"] = run.desktop.screenshot(progress, os.path.join(shots, run.shot_name("no_cjk_update_window")))
    if boxes:
        run.click_control(PROGRESS, "UpdateWnd.xml", "closebtn")
        box = run.wait_window(BOX)
        time.sleep(0.3)
        shot["stop"] = run.desktop.screenshot(box, os.path.join(shots, run.shot_name("no_cjk_stop_box")))
        run.answer_box("Return")
        expect(run.finish() == 0, "exit code")
        expect_box_text_drawn(shot["retry"])
        expect_box_text_drawn(shot["stop"])
    expect_texts_drawn(run, shot["hint"], "HintUpdateWnd.xml")
    expect_texts_drawn(run, shot["progress"], "UpdateWnd.xml")
    expect_no_log(run, r"drawn as boxes", r"no font file for", r"could not open the font")


def case_text_without_cjk_fonts(run, shots):
    shots = shots or os.path.join(run.work, "shots")
    os.makedirs(shots, exist_ok=True)
    shoot_every_text(run, shots, boxes=True)
    # The windows again at 200 %, in the same prefix and on the same display
    # (the message boxes are the system's, drawn by it at any scale).
    with Run(run.build_dir, os.path.join(run.work, "at200"), run.desktop, rate=SLOW, wine=run.wine,
             scale=2.0) as scaled:
        shoot_every_text(scaled, shots, boxes=False)


CASES = {
    "no_update": (case_no_update, {}),
    "decline_close": (decline_with("closebtn"), {}),
    "decline_cancel": (decline_with("cancelbtn"), {}),
    "decline_return": (decline_with("Return"), {}),
    "accept_install": (case_accept_install, {"rate": SLOW}),
    "kill_after_2s": (case_kill_after_2s, {"ignore_quit": True}),
    "min_version_close": (case_min_version_close, {"product_version": "1.0.0", "min_version": "1.5.0"}),
    "stop_confirmed": (case_stop_confirmed, {"rate": STOP_SLOW}),
    "stop_declined": (case_stop_declined, {"rate": STOP_SLOW}),
    "retry_after_404": (retry_after("404"), {}),
    "retry_after_bad_digest": (retry_after("digest"), {}),
    "retry_declined": (case_retry_declined, {}),
    "signed_install": (case_signed_install, {"sign": "good", "rate": SLOW}),
    "published_install": (case_published_install, {"sign": "published", "rate": SLOW}),
    "signed_answer_install": (case_signed_answer_install, {"sign": "published", "signed_answers": True, "rate": SLOW}),
    "replayed_answer_not_offered": (case_replayed_answer_not_offered, {"sign": "published", "signed_answers": True}),
    # The delta is a few per cent of the package: slowed further, so that its
    # progress window stays up long enough to be seen.
    "delta_install": (case_delta_install, {"sign": "published", "delta": "good", "rate": DELTA_SLOW}),
    "delta_fails_full_installed": (case_delta_fails_full_installed,
                                   {"sign": "published", "delta": "missing", "rate": SLOW}),
    "tampered_package_refused": (case_tampered_package_refused, {"sign": "tampered"}),
    "signed_older_release_not_offered": (case_signed_older_release_not_offered,
                                         {"sign": "good", "product_version": "1.10.0", "release_version": "1.9.0"}),
    "alt_f4_during_download": (case_alt_f4_during_download, {"rate": SLOW}),
    "alt_f4_on_hint": (case_alt_f4_on_hint, {}),
    "link_opens_page": (case_link_opens_page, {"rate": SLOW}),
    "minimise_iconifies": (case_minimise_iconifies, {"rate": SLOW}),
    "caption_drag_and_maximise": (case_caption_drag_and_maximise, {}),
    "second_updater": (case_second_updater, {}),
    "not_a_window": (case_not_a_window, {}),
    "proxy_settings": (through_proxy("settings"), {"rate": SLOW}),
    "proxy_bypassed": (through_proxy("bypassed"), {"rate": SLOW}),
    "proxy_environment_wins": (through_proxy("environment"), {"rate": SLOW}),
    "proxy_script": (through_proxy("script"), {"rate": SLOW}),
    "proxy_scheme_by_scheme": (through_proxy("scheme"), {"rate": SLOW}),
    # A screen that holds the progress window whole at 200 % wherever the
    # product's window puts it.
    "text_without_cjk_fonts": (case_text_without_cjk_fonts,
                               {"rate": SLOW, "prefix": "without_fonts", "screen": (2560, 1600)}),
}

# Cases with a meaning on Windows only: Linux has no system proxy settings
# for the environment to win over, nor a Wine prefix without fonts (the
# toolkit's tests cover a system without fonts through fontconfig).
WINDOWS_ONLY = {"proxy_environment_wins", "proxy_script", "proxy_scheme_by_scheme", "text_without_cjk_fonts"}

# Cases the Windows leg does not run under Wine, each with the reason.
LEFT_OUT_UNDER_WINE = {
    "caption_drag_and_maximise": "with the skinned style (an overlapped window with a sizing frame) Wine hands the "
                                 "hint window to the X window manager; the drag and the maximise work, but after "
                                 "the restore Wine 8 may leave the window unmapped (seen in a loaded CI run after "
                                 "12 passing runs by hand), so the close button cannot be clicked; Windows has no "
                                 "window manager in between. "
                                 "By hand: run_outcomes.py BUILD_DIR caption_drag_and_maximise --wine DIR",
}


# The main ways that also run at 150 % (NAME:SCALE in the list under Wine;
# tests/e2e/CMakeLists.txt names the same on X11).
SCALED_CASES = ["accept_install", "decline_cancel", "stop_confirmed"]


def main():
    if sys.argv[1:] in (["--list"], ["--list", "--wine"]):
        wine = "--wine" in sys.argv
        for name in CASES:
            if wine and name in LEFT_OUT_UNDER_WINE:
                print(f"{name}: left out under Wine: {LEFT_OUT_UNDER_WINE[name]}", file=sys.stderr)
            elif not wine and name in WINDOWS_ONLY:
                continue
            else:
                print(name)
        if wine:
            for name in SCALED_CASES:
                print(f"{name}:1.5")
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--shots", help="folder for screenshots of the windows")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("--wine", metavar="WINDOWS_BUILD_DIR", help="run the Windows program under Wine")
    parser.add_argument("--scale", type=float, default=1.0, help="display scale, 1 is 100 %% (1.25, 1.5, 2 ...)")
    options = parser.parse_args()
    if not 0.5 <= options.scale <= 5:
        parser.error("--scale is a factor from 0.5 to 5")
    if options.case in WINDOWS_ONLY and not options.wine:
        parser.error(f"{options.case} runs with --wine only")
    build_dir = os.path.abspath(options.build_dir)
    if options.wine:
        settings_wine = {"wine": os.path.abspath(options.wine)}
    else:
        settings_wine = {}
    if options.shots:
        os.makedirs(options.shots, exist_ok=True)
    case, settings = CASES[options.case]
    settings = dict(settings)
    prefix = settings.pop("prefix", None)
    screen = settings.pop("screen", (1280, 800))
    work = make_scratch(f"tamsa-e2e-{options.case}-")
    try:
        with PrefixWithoutFonts(work) if prefix else contextlib.nullcontext() as own_prefix:
            with Desktop(work, *screen) as desktop:
                if own_prefix:
                    own_prefix.reset_settings(desktop.env)
                with Run(build_dir, work, desktop, **settings, **settings_wine, scale=options.scale) as run:
                    case(run, options.shots)
        print(f"{options.case}: passed")
        return 0
    except TestFailure as failure:
        print(f"{options.case}: FAILED: {failure}", file=sys.stderr)
        for name in ("updater.log", "product.record", "service.log"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                print(f"--- {name}", file=sys.stderr)
                print(open(path, errors="replace").read()[-4000:], file=sys.stderr)
        return 1
    finally:
        if not options.keep:
            remove_scratch(work)


if __name__ == "__main__":
    sys.exit(main())
