"""The release, made by scripts/release.sh as whoever makes a release would make it, from this
tree taken as one commit: a throwaway clone whose HEAD holds exactly this tree's files, its
uncommitted changes (a developer's, mid-change) committed there, and tagged with this version,
which makes it the version's release commit. Two clones of that one commit, in different
folders, with other file times, umask and time zone, and one run after the other, must give the
same bytes; the exe inside must be the release build's, and on a host whose compilers are the
release toolchain's, the exe under test itself, stripped, with a debug link that matches the
debug file beside it; the README's check must pass right after download and after unpacking,
and fail on a flipped bit; and the exe unpacked into a new folder must draw the cube and end with
0 on Esc. A later commit, or uncommitted changes, must give a pre-release under a name of its
own, never the release's; the names themselves are scripts/lib/release_version.py's, tried here on
a table of histories.

The first clone then makes a signed release, with keys made here and thrown away: a certificate
authority with a code-signing certificate, a time-stamping service of its own on 127.0.0.1, and
an OpenPGP key in a private GNUPGHOME of its own, at a path short enough for its agent's sockets
wherever the clone is. The Authenticode signature must verify against that authority and fail on
a flipped byte, its removal must give back the unsigned exe byte for byte, the OpenPGP signature
must verify SHA256SUMS and fail on a changed copy, and the password must never show. A key half
given must stop the script. Nothing is written into this tree but the root of the release's
toolchain in build/toolchain, which the clones share, and nothing touches the caller's keyring:
the other tests are using this tree's build/ and dist/.

    release_archive.py SOURCE_DIR VITREON_EXE VERSION
"""

import http.server
import os
import re
import secrets
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "lib"))
from desktop import Desktop, assert_cube_over_desktop, fps_of, wait_exit  # noqa: E402
from release_line import README_LINE, readme_line  # noqa: E402
from release_version import history_fault, next_patch  # noqa: E402
from release_figures import SKIPPED, skip_without_toolchain  # noqa: E402
from scratch import ScratchCase, copy_tree, main  # noqa: E402

SOURCE, EXE, VERSION = sys.argv[1:4]
del sys.argv[1:4]
DEBUG_FILE = os.path.join(os.path.dirname(EXE), "vitreon.debug")

ARCHIVE = f"vitreon-{VERSION}-windows-x64.zip"
DEBUG_ARCHIVE = f"vitreon-{VERSION}-windows-x64-debug.zip"
BUILDINFO = f"vitreon-{VERSION}-windows-x64.buildinfo"
RELEASED = sorted(["SHA256SUMS", ARCHIVE, DEBUG_ARCHIVE, BUILDINFO])
ENTRIES = ["vitreon.exe", "README.txt", "LICENSE"]
LISTED = [ARCHIVE, DEBUG_ARCHIVE, BUILDINFO, "vitreon.exe", "vitreon.debug"]
# Semantic Versioning's own expression for a version.
SEMVER_PART = r"(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)"
SEMVER = (r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
          rf"(?:-({SEMVER_PART}(?:\.{SEMVER_PART})*))?"
          r"(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$")
# The packages that make the exe's bytes, whose versions the buildinfo must give.
TOOLCHAIN = ["g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix",
             "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "cmake", "python3"]
# The check that the README, docs/security.md and the archive's README.txt give.
CHECK = "sha256sum -c --ignore-missing SHA256SUMS"
# A commit needs an author; the clones are thrown away.
GIT_IDENTITY = ["-c", "user.name=Release test", "-c", "user.email=release-test@invalid"]
GPG_USER = "Vitreon release test <release-test@invalid>"
# The longest name of a socket that gpg's agent makes, and the most a socket's path may hold.
AGENT_SOCKET = "S.gpg-agent.browser"
SOCKET_PATH_MAX = 107
SIGNING = ["VITREON_SIGN_PKCS12", "VITREON_SIGN_PASSWORD_FILE", "VITREON_SIGN_TIMESTAMP_URL",
           "VITREON_GPG_KEY"]


def run(args, cwd=None, env=None, umask=None, timeout=60):
    """Runs a command and returns (exit code, what it printed on either stream)."""
    result = subprocess.run(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout,
                            preexec_fn=None if umask is None else lambda: os.umask(umask))
    return result.returncode, result.stdout


def checked(args, **kwargs):
    code, out = run(args, **kwargs)
    if code != 0:
        raise RuntimeError(f"{' '.join(args)} failed:\n{out}")
    return out


def git(folder, *args):
    return checked(["git", *GIT_IDENTITY, "-C", folder, *args]).strip()


def snapshot(source, folder):
    """A clone of source whose HEAD holds source's working tree as it is: source's own commit when
    nothing is changed, else one more commit on top of it with the changes."""
    checked(["git", "clone", "-q", "--no-checkout", "--shared", source, folder])
    git(folder, "reset", "-q", git(source, "rev-parse", "HEAD"))

    # The build outputs are not sources, and the other tests write into them meanwhile.
    def outputs(directory, names):
        top = {"build", "dist", ".git"} if os.path.samefile(directory, source) else set()
        return [name for name in names if name in top or name == "__pycache__"]

    shutil.copytree(source, folder, symlinks=True, ignore=outputs, dirs_exist_ok=True)
    git(folder, "add", "-A")
    if git(folder, "status", "--porcelain"):
        git(folder, "commit", "-q", "-m", "The tree under test, with its uncommitted changes")
    share_toolchain(folder)


def share_toolchain(folder):
    """The root of the release's toolchain, made once in this tree, for a clone too."""
    os.makedirs(os.path.join(folder, "build"), exist_ok=True)
    os.symlink(os.path.join(os.path.abspath(SOURCE), "build", "toolchain"),
               os.path.join(folder, "build", "toolchain"))


def clone(source, folder, umask=None):
    checked(["git", "clone", "-q", "--shared", source, folder], umask=umask)
    share_toolchain(folder)


def tag_release(folder):
    """Makes the clone's HEAD the release commit of VERSION, as a publisher's tag does."""
    git(folder, "tag", "-f", f"v{VERSION}", "HEAD")


def release_and_paste_the_line(folder):
    """release.sh's run as its maker does it: between releases the README gives the last
    release's exe, so the first run stops with this one's line, which goes in its place and is
    committed, and the release commit tagged again. Whether the README's own line is right is
    release.readme_figures's to say."""
    tag_release(folder)
    result = release(folder)
    printed = README_LINE.search(result[1]) if result[0] != 0 else None
    if printed and "README.md does not give this build's vitreon.exe" in result[1]:
        readme = os.path.join(folder, "README.md")
        write(readme, README_LINE.sub(printed.group(0), read(readme).decode()))
        git(folder, "commit", "-q", "-a", "-m", "Give the README this release's exe")
        tag_release(folder)
        result = release(folder)
    return result


def release_version(folder):
    """scripts/lib/release_version.py's exit code, kind and version for folder's tree; or its
    exit code, None and what it said, when it fails."""
    code, out = run(["/usr/bin/python3",
                     os.path.join(SOURCE, "scripts", "lib", "release_version.py"), folder])
    return (code, *out.splitlines()[:2]) if code == 0 else (code, None, out.strip())


def others_may_enter(folder):
    """Whether every folder from / down to this one lets others in (o+x)."""
    path = os.path.realpath(folder)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


def host_version(package):
    code, out = run(["dpkg-query", "-W", "-f=${Version}", package])
    return out if code == 0 else None


def buildinfo_versions(text):
    """Installed-Build-Depends of a buildinfo, by package."""
    return dict(re.findall(r"^ (\S+) \(= (\S+)\),?$", text, re.M))


def unsigned_env(**changes):
    """The caller's environment without any signing key of theirs, and with no proxy, so that
    the time-stamp request goes straight to 127.0.0.1."""
    env = {name: value for name, value in os.environ.items()
           if name not in SIGNING and not name.lower().endswith("_proxy")}
    env.update(changes)
    return env


def release(folder, env=None, **kwargs):
    return run([os.path.join(folder, "scripts", "release.sh")], cwd=folder, timeout=240,
               env=env or unsigned_env(), **kwargs)


def dist_files(folder):
    dist = os.path.join(folder, "dist")
    return sorted(os.listdir(dist)) if os.path.isdir(dist) else []


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def flip_bit(path, offset=None):
    data = bytearray(read(path))
    offset = len(data) // 2 if offset is None else offset
    data[offset] ^= 0x01
    write(path, bytes(data))


def crlf(path):
    return read(path).replace(b"\n", b"\r\n")


def pe_file(data):
    """A PE file's COFF symbol count and its sections' contents by full name: a name longer
    than 8 characters is kept in the string table that follows the symbols."""
    headers = struct.unpack_from("<I", data, 0x3C)[0]
    _, count, _, symbols_at, symbols, optional_size, _ = struct.unpack_from("<HHIIIHH", data,
                                                                            headers + 4)
    table = headers + 24 + optional_size
    strings = symbols_at + 18 * symbols
    sections = {}
    for i in range(count):
        raw_name, virtual_size, _, raw_size, raw_at = struct.unpack_from("<8sIIII", data,
                                                                         table + 40 * i)
        name = raw_name.rstrip(b"\0").decode()
        if name.startswith("/"):
            start = strings + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode()
        sections[name] = data[raw_at:raw_at + min(virtual_size, raw_size)]
    return symbols, sections


class TimeStamps:
    """An RFC 3161 time-stamping service on 127.0.0.1, answered by `openssl ts -reply` with the
    throwaway authority's time-stamping certificate; it counts the requests it answered."""

    def __init__(self, config):
        answered = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                with tempfile.TemporaryDirectory() as folder:
                    query = os.path.join(folder, "query.tsq")
                    reply = os.path.join(folder, "reply.tsr")
                    write(query, self.rfile.read(int(self.headers["Content-Length"])))
                    run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                         "-out", reply])
                    body = read(reply) if os.path.exists(reply) else b""
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                if body:
                    answered.append(self.headers.get("Content-Type"))

            def log_message(self, *args):
                pass

        self.answered = answered
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def gnupg_home():
    """A private folder (mkdtemp's mode 0700) for the throwaway keyring, at a path short enough
    for the sockets that gpg's agent makes there, where no /run/user/UID is: a Unix socket's path
    holds at most 107 bytes, which a clone at a long path passes. It is under the temporary folder
    when that is short enough, else under /tmp."""
    name = "vitreon-gnupg-" + "X" * 8
    for base in (tempfile.gettempdir(), "/tmp"):
        if len(os.path.join(base, name, AGENT_SOCKET).encode()) <= SOCKET_PATH_MAX:
            return tempfile.mkdtemp(prefix=name[:-8], dir=base)
    raise RuntimeError(f"no folder for a keyring whose agent's sockets fit in {SOCKET_PATH_MAX} "
                       "bytes")


def make_keys(folder, gnupg):
    """A throwaway certificate authority in folder, with a code-signing certificate in a PKCS#12
    file under a random password, a time-stamping certificate and its openssl ts configuration,
    and an OpenPGP key in the GNUPGHOME gnupg. Returns the paths and the key's fingerprint."""
    def path(name):
        return os.path.join(folder, name)

    def issue(name, subject, usage):
        write(path(f"{name}.ext"), "basicConstraints=CA:FALSE\n"
                                   "keyUsage=critical,digitalSignature\n"
                                   f"extendedKeyUsage={usage}\n")
        checked(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(f"{name}.key"),
                 "-out", path(f"{name}.csr"), "-subj", subject])
        checked(["openssl", "x509", "-req", "-in", path(f"{name}.csr"), "-CA", path("ca.pem"),
                 "-CAkey", path("ca.key"), "-set_serial", str(secrets.randbits(63)),
                 "-days", "30", "-extfile", path(f"{name}.ext"), "-out", path(f"{name}.pem")])

    checked(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"),
             "-out", path("ca.pem"), "-days", "30", "-subj", "/CN=Vitreon release test CA"])
    issue("publisher", "/CN=Vitreon release test publisher", "codeSigning")
    issue("tsa", "/CN=Vitreon release test time stamps", "critical,timeStamping")
    password = "not on any command line " + secrets.token_hex(8)
    write(path("password"), password)
    checked(["openssl", "pkcs12", "-export", "-inkey", path("publisher.key"),
             "-in", path("publisher.pem"), "-certfile", path("ca.pem"),
             "-passout", f"file:{path('password')}", "-out", path("publisher.p12")])

    write(path("tsa-serial"), "01\n")
    write(path("ts.cnf"), "[ tsa ]\ndefault_tsa = test\n[ test ]\n"
                          f"serial = {path('tsa-serial')}\n"
                          f"signer_cert = {path('tsa.pem')}\n"
                          f"certs = {path('ca.pem')}\n"
                          f"signer_key = {path('tsa.key')}\n"
                          "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                          "digests = sha256, sha384, sha512\naccuracy = secs:1\n"
                          "ess_cert_id_alg = sha256\n")

    gpg_env = unsigned_env(GNUPGHOME=gnupg)
    checked(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", GPG_USER, "ed25519", "sign",
             "never"], env=gpg_env)
    listing = checked(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=gpg_env)
    fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listing, re.M).group(1)
    return {"ca": path("ca.pem"), "p12": path("publisher.p12"), "password": password,
            "password_file": path("password"), "ts_config": path("ts.cnf"),
            "gnupg": gnupg, "gpg_key": fingerprint}


class ReleaseArchive(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-release-")
        cls.first = os.path.join(cls.tmp, "first")
        cls.second = os.path.join(cls.tmp, "second")
        checked([os.path.join(SOURCE, "scripts", "toolchain-root.sh")], timeout=600)
        snapshot(SOURCE, cls.first)
        cls.first_run = release_and_paste_the_line(cls.first)
        cls.commit = git(cls.first, "rev-parse", "HEAD")
        cls.commit_time = int(git(cls.first, "log", "-1", "--format=%ct"))
        built = os.path.join(cls.first, "build", "release")
        cls.release_exe = read(os.path.join(built, "vitreon.exe"))
        cls.release_debug = read(os.path.join(built, "vitreon.debug"))
        cls.unsigned = os.path.join(cls.tmp, "unsigned")
        shutil.copytree(os.path.join(cls.first, "dist"), cls.unsigned)

        # The same commit elsewhere and later, its files of another age (2001) and mode (umask
        # 077), and the clock 14 hours ahead of UTC.
        clone(cls.first, cls.second, umask=0o077)
        for directory, folders, names in os.walk(cls.second):
            if ".git" in folders:
                folders.remove(".git")
            for name in names:
                os.utime(os.path.join(directory, name), (981173106, 981173106))
        cls.second_run = release(cls.second, umask=0o077, env=unsigned_env(TZ="XYZ-14"))

        # The signed release, from the first clone again. osslsigncode is reached through a
        # stand-in that writes down its arguments, to show what the script's command line holds.
        keys = os.path.join(cls.tmp, "keys")
        os.mkdir(keys, 0o700)
        cls.gnupg = gnupg_home()
        cls.keys = make_keys(keys, cls.gnupg)
        stand_in = os.path.join(cls.tmp, "bin")
        os.mkdir(stand_in)
        cls.osslsigncode_args = os.path.join(cls.tmp, "osslsigncode.args")
        # The osslsigncode that release.sh would find, whichever version that is.
        real = shutil.which("osslsigncode")
        write(os.path.join(stand_in, "osslsigncode"),
              f'#!/bin/sh\nprintf "%s\\n" "$*" >>{shlex.quote(cls.osslsigncode_args)}\n'
              f'exec {shlex.quote(real)} "$@"\n')
        os.chmod(os.path.join(stand_in, "osslsigncode"), 0o755)
        cls.time_stamps = TimeStamps(cls.keys["ts_config"])
        cls.signing_env = unsigned_env(
            VITREON_SIGN_PKCS12=cls.keys["p12"],
            VITREON_SIGN_PASSWORD_FILE=cls.keys["password_file"],
            VITREON_SIGN_TIMESTAMP_URL=cls.time_stamps.url,
            VITREON_GPG_KEY=cls.keys["gpg_key"], GNUPGHOME=cls.keys["gnupg"],
            PATH=stand_in + os.pathsep + os.environ["PATH"])
        try:
            cls.signed_run = release(cls.first, env=cls.signing_env)
        finally:
            cls.time_stamps.stop()
        cls.signed = os.path.join(cls.first, "dist")

    @classmethod
    def remove_scratch(cls):
        """Ends the key agent, then removes its keyring and the temporary folder, after the tests
        or however far the set-up came."""
        if hasattr(cls, "gnupg"):
            run(["gpgconf", "--kill", "gpg-agent"], env=unsigned_env(GNUPGHOME=cls.gnupg))
            shutil.rmtree(cls.gnupg, ignore_errors=True)
        super().remove_scratch()

    def assert_released(self, result, dist, signed=False):
        code, out = result
        self.assertEqual(code, 0, f"release.sh failed:\n{out}")
        self.assertEqual(sorted(os.listdir(dist)),
                         sorted(RELEASED + (["SHA256SUMS.asc"] if signed else [])), out)
        self.assertNotIn("uncommitted", out)

    def test_two_runs_from_one_commit_give_the_same_bytes(self):
        self.assert_released(self.first_run, self.unsigned)
        self.assert_released(self.second_run, os.path.join(self.second, "dist"))
        for name in RELEASED:
            self.assertEqual(read(os.path.join(self.unsigned, name)),
                             read(os.path.join(self.second, "dist", name)),
                             f"{name} differs between the two runs")

    def test_the_archives_hold_the_release_build_its_debug_file_the_license_and_a_readme(self):
        self.assert_released(self.first_run, self.unsigned)
        with zipfile.ZipFile(os.path.join(self.unsigned, ARCHIVE)) as archive:
            self.assertEqual(archive.namelist(), ENTRIES)
            self.assertEqual(archive.read("vitreon.exe"), self.release_exe,
                             "the archive's vitreon.exe is not the release build's")
            self.assertEqual(archive.read("LICENSE"), crlf(os.path.join(SOURCE, "LICENSE")))
            readme = archive.read("README.txt")
        with zipfile.ZipFile(os.path.join(self.unsigned, DEBUG_ARCHIVE)) as archive:
            self.assertEqual(archive.namelist(), ["vitreon.debug"])
            self.assertEqual(archive.read("vitreon.debug"), self.release_debug)
        self.assertNotIn(b"@", readme, "a placeholder of README.txt was left")
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""), "README.txt has a bare LF")
        for fact in (f"Vitreon {VERSION}", self.commit, ARCHIVE, DEBUG_ARCHIVE, BUILDINFO,
                     "WGL_ARB_pbuffer",
                     "WGL_ARB_pixel_format", "Esc", "SHA256SUMS", CHECK):
            self.assertIn(fact.encode(), readme)

    def test_the_buildinfo_names_the_root_and_each_of_its_packages(self):
        self.assert_released(self.first_run, self.unsigned)
        text = read(os.path.join(self.unsigned, BUILDINFO)).decode()
        self.assertIn(f"\nVersion: {VERSION}\n", text)
        self.assertIn(f"\nCommit: {self.commit}\n", text)
        self.assertRegex(text, r"(?m)^Build-Suite: bookworm \(Debian 12\.[0-9]+\)$")
        code, out = run([os.path.join(SOURCE, "scripts", "toolchain-root.sh"), "packages"])
        self.assertEqual(code, 0, out)
        self.assertEqual(buildinfo_versions(text),
                         dict(line.split(" ", 1) for line in out.splitlines()))
        for package in TOOLCHAIN:
            self.assertIn(package, buildinfo_versions(text))

    def test_on_a_host_with_the_release_toolchain_the_exe_under_test_is_the_release_build(self):
        """The root adds nothing of its own: with the same compilers, the host builds the same
        bytes. On another Debian release the host's compilers differ, and so does its exe."""
        self.assert_released(self.first_run, self.unsigned)
        versions = buildinfo_versions(read(os.path.join(self.unsigned, BUILDINFO)).decode())
        compilers = [package for package in TOOLCHAIN if "mingw" in package]
        host = {package: host_version(package) for package in compilers}
        if host != {package: versions[package] for package in compilers}:
            self.skipTest(f"the host's compilers are not the release's: {host}")
        self.assertEqual(read(EXE), self.release_exe)
        self.assertEqual(read(DEBUG_FILE), self.release_debug)

    def test_no_entry_carries_the_makers_time_owner_or_permissions(self):
        """What the two runs could share by chance, being on one machine: the same owner, umask
        or clock second."""
        self.assert_released(self.first_run, self.unsigned)
        commit_time = time.gmtime(self.commit_time)[:6]
        for name in (ARCHIVE, DEBUG_ARCHIVE):
            path = os.path.join(self.unsigned, name)
            with zipfile.ZipFile(path) as archive:
                self.assertEqual(archive.comment, b"")
                entries = archive.infolist()
            data = read(path)
            for entry in entries:
                with self.subTest(entry=entry.filename):
                    # The zip format keeps times to the even second.
                    self.assertEqual(entry.date_time,
                                     commit_time[:5] + (commit_time[5] // 2 * 2,))
                    self.assertEqual((entry.create_system, entry.external_attr), (0, 0x20))
                    self.assertEqual(entry.extra, b"", "the central directory has an extra field")
                    local_extra = struct.unpack_from("<H", data, entry.header_offset + 28)[0]
                    self.assertEqual(local_extra, 0, "the local header has an extra field")

    def test_the_exe_under_test_is_stripped_and_its_debug_link_finds_its_debug_file(self):
        """The exe that every end-to-end test runs, and where the host's compilers are the
        release's, the archive's too."""
        symbols, sections = pe_file(read(EXE))
        self.assertEqual(symbols, 0, "the exe has a symbol table")
        self.assertEqual([name for name in sections if name.startswith(".debug")], [])
        self.assertIn(".rsrc", sections)
        link = sections[".gnu_debuglink"]
        name = link[:link.index(b"\0")]
        self.assertEqual(name, b"vitreon.debug")
        crc_at = (len(name) + 4) // 4 * 4
        self.assertEqual(struct.unpack_from("<I", link, crc_at)[0], zlib.crc32(read(DEBUG_FILE)),
                         "the debug link's CRC-32 is not the debug file's")
        debug_symbols, debug_sections = pe_file(read(DEBUG_FILE))
        self.assertGreater(debug_symbols, 0)
        self.assertIn(".debug_info", debug_sections)

        # gdb follows the link to the file beside the exe, and finds nothing without it.
        for beside, found in ((True, True), (False, False)):
            with self.subTest(debug_file_beside=beside), \
                    tempfile.TemporaryDirectory(dir=self.tmp) as folder:
                shutil.copy(EXE, folder)
                if beside:
                    shutil.copy(DEBUG_FILE, folder)
                code, out = run(["gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off",
                                 "-ex", "info functions ^WinMain$", "vitreon.exe"], cwd=folder,
                                env=unsigned_env(DEBUGINFOD_URLS=""))
                self.assertEqual(code, 0, out)
                self.assertEqual(bool(re.search(r"^0x[0-9a-f]+\s+WinMain$", out, re.M)), found,
                                 out)

    def test_the_check_passes_after_download_and_after_unpacking_and_fails_on_a_flipped_bit(self):
        self.assert_released(self.first_run, self.unsigned)
        for document in ("README.md", "docs/security.md"):
            self.assertTrue(CHECK in read(os.path.join(SOURCE, document)).decode(),
                            f"{document} does not give the check")
        folder = os.path.join(self.tmp, "checked")

        def download(*names):
            shutil.rmtree(folder, ignore_errors=True)
            os.mkdir(folder)
            for name in ("SHA256SUMS", *names):
                shutil.copy(os.path.join(self.unsigned, name), folder)

        def unpack():
            for name in (ARCHIVE, DEBUG_ARCHIVE):
                with zipfile.ZipFile(os.path.join(folder, name)) as archive:
                    archive.extractall(folder)

        def check():
            return run(CHECK.split(), cwd=folder)

        cases = [("the zip alone", [ARCHIVE], False, [ARCHIVE]),
                 ("both zips", [ARCHIVE, DEBUG_ARCHIVE], False, [ARCHIVE, DEBUG_ARCHIVE]),
                 ("all, unpacked", [ARCHIVE, DEBUG_ARCHIVE, BUILDINFO], True, LISTED)]
        for what, names, unpacked, checked_names in cases:
            with self.subTest(what):
                download(*names)
                if unpacked:
                    unpack()
                code, out = check()
                self.assertEqual(code, 0, out)
                self.assertEqual(sorted(out.splitlines()),
                                 sorted(f"{name}: OK" for name in checked_names))
        for name in LISTED:
            with self.subTest(flipped=name):
                download(ARCHIVE, DEBUG_ARCHIVE, BUILDINFO)
                unpack()
                flip_bit(os.path.join(folder, name))
                code, out = check()
                self.assertNotEqual(code, 0, out)
                self.assertIn(f"{name}: FAILED\n", out)

    def test_the_unpacked_exe_draws_the_cube_and_closes_on_escape_signed_or_not(self):
        self.assert_released(self.first_run, self.unsigned)
        self.assert_released(self.signed_run, self.signed, signed=True)
        with Desktop() as desktop:
            for kind, dist in (("unsigned", self.unsigned), ("signed", self.signed)):
                with self.subTest(kind):
                    unpacked = os.path.join(desktop.tmp, f"Vitreon {kind}")
                    with zipfile.ZipFile(os.path.join(dist, ARCHIVE)) as archive:
                        archive.extractall(unpacked)
                    program = desktop.start_vitreon("vitreon.exe", cwd=unpacked)
                    window = desktop.wait_for_window(
                        lambda w: (fps_of(desktop.title(w)) or 0) > 0, timeout=15)
                    self.assertIsNotNone(window, f"the unpacked {kind} exe drew no frames")
                    _, rows = desktop.screenshot(0, 0, 256, 256, name=f"{kind}.png")
                    assert_cube_over_desktop(self, rows, 0, 0, f"run from the {kind} archive")
                    desktop.press_escape_on(128, 128)
                    self.assertEqual(wait_exit(program, 15), 0)

    def test_an_unsigned_release_says_so_in_one_line(self):
        code, out = self.first_run
        self.assertEqual(code, 0, out)
        self.assertNotIn("Signed vitreon.exe", out)
        lines = [line for line in out.splitlines() if line.startswith("Not signed:")]
        self.assertEqual(len(lines), 1, out)
        self.assertIn("vitreon.exe", lines[0])
        self.assertIn("SHA256SUMS", lines[0])

    def test_the_authenticode_signature_verifies_hides_no_byte_of_the_build_and_is_timestamped(
            self):
        self.assert_released(self.signed_run, self.signed, signed=True)
        code, out = self.signed_run
        self.assertNotIn("Not signed", out)
        self.assertNotIn(self.keys["password"], out)
        arguments = read(self.osslsigncode_args).decode()
        self.assertNotIn(self.keys["password"], arguments)
        self.assertIn(f"-readpass {self.keys['password_file']}", arguments)
        self.assertIn(f"-ts {self.time_stamps.url}", arguments)
        self.assertEqual(len(self.time_stamps.answered), 1, "no time stamp was asked for")

        folder = os.path.join(self.tmp, "authenticode")
        os.mkdir(folder)
        signed = os.path.join(folder, "signed.exe")
        with zipfile.ZipFile(os.path.join(self.signed, ARCHIVE)) as archive:
            write(signed, archive.read("vitreon.exe"))
        sums = read(os.path.join(self.signed, "SHA256SUMS")).decode()
        self.assertIn(checked(["sha256sum", signed]).split()[0] + "  vitreon.exe\n", sums)

        verify = ["osslsigncode", "verify", "-CAfile", self.keys["ca"],
                  "-TSA-CAfile", self.keys["ca"], "-in"]
        code, out = run([*verify, signed])
        self.assertEqual(code, 0, out)
        self.assertIn("Signature verification: ok", out)
        self.assertIn("Timestamp Server Signature verification: ok", out)

        removed = os.path.join(folder, "removed.exe")
        checked(["osslsigncode", "remove-signature", "-in", signed, "-out", removed])
        self.assertEqual(read(removed), self.release_exe,
                         "without its signature the exe is not the build's, byte for byte")

        # In the code, well inside the signed bytes.
        tampered = os.path.join(folder, "tampered.exe")
        shutil.copy(signed, tampered)
        flip_bit(tampered, 0x1000)
        code, out = run([*verify, tampered])
        self.assertNotEqual(code, 0, out)

    def test_the_openpgp_signature_verifies_sha256sums_and_fails_on_a_changed_copy(self):
        self.assert_released(self.signed_run, self.signed, signed=True)
        env = unsigned_env(GNUPGHOME=self.keys["gnupg"])
        sums = os.path.join(self.signed, "SHA256SUMS")
        signature = os.path.join(self.signed, "SHA256SUMS.asc")
        self.assertTrue(read(signature).startswith(b"-----BEGIN PGP SIGNATURE-----"))
        code, out = run(["gpg", "--batch", "--verify", signature, sums], env=env)
        self.assertEqual(code, 0, out)
        self.assertIn(f'Good signature from "{GPG_USER}"', out)

        changed = os.path.join(self.tmp, "SHA256SUMS.changed")
        text = read(sums).decode()
        write(changed, text.replace(text[0], "0" if text[0] != "0" else "1", 1))
        code, out = run(["gpg", "--batch", "--verify", signature, changed], env=env)
        self.assertNotEqual(code, 0, out)
        self.assertIn("BAD signature", out)

    def test_a_key_half_given_or_a_folder_it_cannot_use_stops_the_release(self):
        """Each must fail before anything is made, and say what is wrong."""
        self.assert_released(self.signed_run, self.signed, signed=True)
        before = {name: read(os.path.join(self.signed, name)) for name in os.listdir(self.signed)}
        missing = os.path.join(self.tmp, "no-such-file")
        p12, password = self.keys["p12"], self.keys["password_file"]
        # The same keyring, further down than a socket's path may reach.
        long_gnupg = os.path.join(self.tmp, "keyring-" + "k" * (SOCKET_PATH_MAX - 8))
        shutil.copytree(self.gnupg, long_gnupg, ignore=shutil.ignore_patterns("S.*"))
        socket = checked(["gpgconf", "--list-dirs", "agent-socket"],
                         env=unsigned_env(GNUPGHOME=long_gnupg)).strip()
        sockets_in_home = socket.startswith(long_gnupg)
        cases = [
            ("only the PKCS#12 file", {"VITREON_SIGN_PKCS12": p12}, "VITREON_SIGN_PASSWORD_FILE"),
            ("only the password file", {"VITREON_SIGN_PASSWORD_FILE": password},
             "VITREON_SIGN_PKCS12"),
            ("only a time-stamp URL", {"VITREON_SIGN_TIMESTAMP_URL": "http://127.0.0.1:9/"},
             "VITREON_SIGN_PKCS12"),
            ("no PKCS#12 file there",
             {"VITREON_SIGN_PKCS12": missing, "VITREON_SIGN_PASSWORD_FILE": password},
             f"VITREON_SIGN_PKCS12 names {missing}"),
            ("no password file there",
             {"VITREON_SIGN_PKCS12": p12, "VITREON_SIGN_PASSWORD_FILE": missing},
             f"VITREON_SIGN_PASSWORD_FILE names {missing}"),
            ("an OpenPGP key not in the keyring",
             {"VITREON_GPG_KEY": "nobody@invalid", "GNUPGHOME": self.keys["gnupg"]},
             "VITREON_GPG_KEY is nobody@invalid"),
            ("a keyring at a path too long for its agent's socket",
             {"VITREON_GPG_KEY": self.keys["gpg_key"], "GNUPGHOME": long_gnupg},
             "give the keyring a shorter GNUPGHOME"),
            # Refused with every command's own line, before release.sh's refusals.
            ("a temporary folder that is not there", {"TMPDIR": missing},
             f"TMPDIR names {missing}, which does not exist"),
        ]
        for what, given, message in cases:
            with self.subTest(what):
                if given.get("GNUPGHOME") == long_gnupg and not sockets_in_home:
                    self.skipTest("gpg's agent has its sockets in /run/user, not in GNUPGHOME")
                code, out = release(self.first, env=unsigned_env(**given))
                self.assertNotEqual(code, 0, out)
                self.assertIn(message, out)
                if "TMPDIR" not in given:
                    self.assertIn("No release was made", out)
                self.assertNotIn(self.keys["password"], out)
                self.assertEqual({name: read(os.path.join(self.signed, name))
                                  for name in os.listdir(self.signed)}, before,
                                 "dist/ was changed")

    def test_the_readme_names_the_files_of_a_release_and_what_each_holds(self):
        """Its list: each item's first code span names a file of the release, and the others what
        that file holds (a zip's entries, the names SHA256SUMS lists); the release's README.txt
        names the zip's entries and what SHA256SUMS lists."""
        self.assert_released(self.first_run, self.unsigned)
        self.assert_released(self.signed_run, self.signed, signed=True)
        section = read(os.path.join(SOURCE, "README.md")).decode().split("\n## ")
        section = next(part for part in section if part.startswith("Get it and check it"))
        told = {}
        for item in re.findall(r"^- (`.*?)(?=^- |^$)", section, re.M | re.S):
            names = [name.replace("<version>", VERSION) for name in re.findall(r"`([^`]+)`", item)]
            told[names[0]] = sorted(names[1:])
        self.assertEqual(sorted(told), sorted(os.listdir(self.signed)),
                         "the README's list is not the files of a signed release")
        with zipfile.ZipFile(os.path.join(self.unsigned, ARCHIVE)) as archive:
            entries = sorted(archive.namelist())
            readme = archive.read("README.txt").decode()
        with zipfile.ZipFile(os.path.join(self.unsigned, DEBUG_ARCHIVE)) as archive:
            self.assertEqual(told[DEBUG_ARCHIVE], sorted(archive.namelist()),
                             "the README's item for the debug zip is not what it holds")
        self.assertEqual(told[ARCHIVE], entries,
                         "the README's item for the zip is not what it holds")
        listed = sorted(line.split()[1] for line in
                        read(os.path.join(self.unsigned, "SHA256SUMS")).decode().splitlines())
        self.assertEqual(told["SHA256SUMS"], listed,
                         "the README's item for SHA256SUMS is not what SHA256SUMS lists")
        self.assertEqual(told["SHA256SUMS.asc"], ["SHA256SUMS"])

        def files_named(sentence_start):
            """The file names in README.txt's sentence that starts so, but for its subject."""
            start = readme.index(sentence_start) + len(sentence_start)
            sentence = re.split(r"\.\s", readme[start:], maxsplit=1)[0]
            return sorted(set(re.findall(r"[\w.-]+\.(?:zip|exe|debug|txt|buildinfo)\b|\bLICENSE\b",
                                         sentence)))
        self.assertEqual(files_named("Files:"), entries,
                         "README.txt's 'Files:' are not the zip's entries")
        self.assertEqual(files_named("SHA256SUMS, beside this archive, lists"), listed,
                         "README.txt does not say what SHA256SUMS lists")

    def test_a_readme_that_does_not_give_the_built_exe_stops_the_release_with_the_line(self):
        folder = os.path.join(self.tmp, "misquoted")
        clone(self.first, folder)
        readme = os.path.join(folder, "README.md")
        text = read(readme).decode()
        right = readme_line(VERSION, self.release_exe)
        self.assertEqual(re.sub(r"\s+", " ", README_LINE.search(text).group(0)),
                         re.sub(r"\s+", " ", right))
        digest = README_LINE.search(text).group(3)
        write(readme, text.replace(digest, digest[::-1]))
        git(folder, "commit", "-q", "-a", "-m", "A README that misquotes the exe")
        tag_release(folder)
        code, out = release(folder)
        self.assertNotEqual(code, 0, out)
        self.assertIn("README.md does not give this build's vitreon.exe", out)
        self.assertIn(right, out)
        self.assertIn("No release was made", out)
        self.assertEqual(dist_files(folder), [])

    def test_a_tree_with_uncommitted_changes_gives_a_pre_release_and_says_so(self):
        folder = os.path.join(self.tmp, "changed")
        clone(self.first, folder)
        with open(os.path.join(folder, "CHANGELOG.md"), "a") as changelog:
            changelog.write("\n- Something not yet committed.\n")
        code, kind, name = release_version(folder)
        self.assertEqual((code, kind), (0, "pre-release"), name)
        self.assertTrue(name.startswith(f"{next_patch(VERSION)}-dev.0+g{self.commit[:12]}.dirty."),
                        name)
        code, out = release(folder)
        self.assertEqual(code, 0, out)
        self.assertIn(f"This is no release of {VERSION}", out)
        self.assertIn(f"It is the pre-release {name}.", out)
        made = [f"vitreon-{name}-windows-x64.zip", f"vitreon-{name}-windows-x64-debug.zip",
                f"vitreon-{name}-windows-x64.buildinfo"]
        self.assertEqual(dist_files(folder), sorted(["SHA256SUMS", *made]))
        sums = read(os.path.join(folder, "dist", "SHA256SUMS")).decode()
        for archive in made:
            self.assertIn(f"  {archive}\n", sums)
        with zipfile.ZipFile(os.path.join(folder, "dist", made[0])) as archive:
            readme = archive.read("README.txt")
        self.assertIn(f"Vitreon {name} for".encode(), readme)
        self.assertIn(b"not committed", readme)

    def test_only_the_release_commit_gives_the_release_and_each_other_tree_a_name_of_its_own(
            self):
        """The names release_version.py gives along a history: a tag or the commit that set a
        version releases it, every later commit and every set of uncommitted changes gets a
        pre-release of its own by Semantic Versioning, and a shallow clone is refused."""
        folder = os.path.join(self.tmp, "names")
        clone(self.first, folder)
        cmake_lists = os.path.join(folder, "CMakeLists.txt")
        source_cmake_lists = read(cmake_lists).decode()

        def head():
            return git(folder, "rev-parse", "HEAD")[:12]

        def later(message):
            git(folder, "commit", "-q", "--allow-empty", "-m", message)

        def set_version(version):
            write(cmake_lists, source_cmake_lists.replace(f"project(Vitreon VERSION {VERSION} ",
                                                          f"project(Vitreon VERSION {version} "))

        patch = next_patch(VERSION)
        self.assertEqual(release_version(folder), (0, "release", VERSION), "the tagged commit")
        later("A later commit")
        self.assertEqual(release_version(folder), (0, "pre-release", f"{patch}-dev.1+g{head()}"))
        later("Another")
        self.assertEqual(release_version(folder), (0, "pre-release", f"{patch}-dev.2+g{head()}"))
        # Without a tag, the commit that set the version is its release commit.
        git(folder, "tag", "-d", f"v{VERSION}")
        set_version("9.8.7")
        git(folder, "commit", "-q", "-a", "-m", "Set 9.8.7")
        self.assertEqual(release_version(folder), (0, "release", "9.8.7"))
        set_release = head()
        later("After 9.8.7")
        self.assertEqual(release_version(folder), (0, "pre-release", f"9.8.8-dev.1+g{head()}"))

        names = []
        for what, change in [("an untracked file", "one"), ("another one", "two"),
                             ("the first again", "one")]:
            with self.subTest(what):
                write(os.path.join(folder, "NEW"), change)
                code, kind, name = release_version(folder)
                self.assertEqual((code, kind), (0, "pre-release"), name)
                self.assertRegex(name, rf"^9\.8\.8-dev\.1\+g{head()}\.dirty\.[0-9a-f]{{12}}$")
                names.append(name)
        self.assertEqual(len(set(names)), 2, names)
        self.assertEqual(names[0], names[2], "the same changes gave two names")
        os.remove(os.path.join(folder, "NEW"))
        readme = os.path.join(folder, "README.md")
        text = read(readme).decode()

        def changed_readme():
            write(readme, "changed")

        def configured_diffs():
            """The same change, under the user's own way of showing diffs."""
            changed_readme()
            for key, value in [("diff.noprefix", "true"), ("color.ui", "always"),
                               ("diff.external", "false"), ("diff.renames", "copies")]:
                git(folder, "config", key, value)

        def staged(change):
            """A staged change that the working tree takes back."""
            def make():
                write(readme, change)
                git(folder, "add", "README.md")
                write(readme, text)
            return make

        def linked(target):
            return lambda: os.symlink(target, os.path.join(folder, "NEW"))

        def undo():
            for section in ("diff", "color"):
                run(["git", "-C", folder, "config", "--remove-section", section])
            git(folder, "reset", "-q", "--hard")
            if os.path.lexists(os.path.join(folder, "NEW")):
                os.remove(os.path.join(folder, "NEW"))

        # Each change gets a name of its own, but for one that only git's settings show otherwise.
        changes = [("a changed file", changed_readme, None),
                   ("the same under other diff settings", configured_diffs, "a changed file"),
                   ("a staged change that the working tree takes back", staged("one"), None),
                   ("another one", staged("two"), None),
                   ("an untracked link to a folder", linked("scripts"), None),
                   ("one to another", linked("docs"), None)]
        named = {}
        for what, make, same_as in changes:
            with self.subTest(what):
                make()
                code, kind, name = release_version(folder)
                undo()
                self.assertRegex(name, rf"^9\.8\.8-dev\.1\+g{head()}\.dirty\.[0-9a-f]{{12}}$")
                if same_as:
                    self.assertEqual(name, named.get(same_as), "git's settings changed the name")
                else:
                    self.assertNotIn(name, names + list(named.values()))
                    named[what] = name
        names += named.values()
        with self.subTest("a version that no commit has set yet: the release being made"):
            set_version("9.9.0")
            code, kind, name = release_version(folder)
            self.assertEqual(kind, "next-release", name)
            self.assertRegex(name, rf"^9\.9\.0-dev\.1\+g{head()}\.dirty\.[0-9a-f]{{12}}$")
            set_version("9.8.7")
        with self.subTest("a tag on a later commit names the release commit"):
            git(folder, "tag", "v9.8.7", "HEAD")
            self.assertEqual(release_version(folder), (0, "release", "9.8.7"))
            git(folder, "tag", "-d", "v9.8.7")
            git(folder, "tag", "v9.8.7", set_release)
            self.assertEqual(release_version(folder)[1], "pre-release")
        with self.subTest("a project() with nothing after the version"):
            write(cmake_lists, re.sub(r"project\(Vitreon VERSION [0-9.]+ [^)]*\)",
                                      "project(Vitreon VERSION 9.9.1)", source_cmake_lists))
            git(folder, "commit", "-q", "-a", "-m", "Set 9.9.1")
            self.assertEqual(release_version(folder), (0, "release", "9.9.1"))
        for version in names + [f"{patch}-dev.2+g{head()}"]:
            self.assertRegex(version, SEMVER, "not a version by Semantic Versioning")

    def test_a_tree_without_its_history_is_refused_at_once_in_one_line(self):
        """Before anything is installed, built or written, each with what to do."""
        folder = os.path.join(self.tmp, "histories")
        os.mkdir(folder)
        shallow = os.path.join(folder, "shallow")
        checked(["git", "clone", "-q", "--depth", "1", f"file://{self.first}", shallow])
        exported = os.path.join(folder, "exported")
        copy_tree(self.first, exported)
        # Where the folder above holds a clone, git would take that clone's commits for its own.
        inside = os.path.join(folder, "clone")
        clone(self.first, inside)
        copy_tree(self.first, os.path.join(inside, "exported"))
        cases = [("a shallow clone", shallow, "git fetch --unshallow"),
                 ("a tree exported without .git", exported, "git clone"),
                 ("one exported into another clone", os.path.join(inside, "exported"),
                  "git clone")]
        for what, tree, told in cases:
            with self.subTest(what):
                code, _, out = release_version(tree)
                self.assertEqual(code, 1, out)
                self.assertIn(told, out)
                code, out = release(tree)
                self.assertEqual(code, 1, out)
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertIn(told, out)
                self.assertIn("No release was made", out)
                self.assertFalse(os.path.exists(os.path.join(tree, "build")), "something was built")
                self.assertEqual(dist_files(tree), [])

    def test_a_root_is_made_under_a_folder_its_subordinate_ids_can_enter(self):
        """mmdebstrap's working folder, as scripts/lib/debian-root.sh picks it: a TMPDIR that
        others may not enter, in a home of mode 0700 or made under umask 077, gives way to one
        that they may; one that they may enter is kept."""
        home = os.path.join(self.tmp, "home")
        os.mkdir(home, 0o700)
        private = os.path.join(home, "tmp")
        os.mkdir(private)
        pick = f'source "{SOURCE}/scripts/lib/debian-root.sh" && debian_root_reachable_tmp'
        for what, given in [("a TMPDIR in a home of mode 0700", private),
                            ("this run's temporary folder", tempfile.gettempdir()),
                            ("/tmp", "/tmp")]:
            with self.subTest(what):
                code, out = run(["bash", "-c", pick], env=dict(os.environ, TMPDIR=given))
                self.assertEqual(code, 0, out)
                picked = out.strip()
                self.assertTrue(others_may_enter(picked), f"others may not enter {picked}")
                self.assertTrue(os.access(picked, os.W_OK), picked)
                self.assertEqual(picked == os.path.realpath(given), others_may_enter(given),
                                 picked)

    def test_a_version_without_a_changelog_entry_is_refused(self):
        folder = os.path.join(self.tmp, "unlogged")
        clone(self.first, folder)
        cmake_lists = os.path.join(folder, "CMakeLists.txt")
        text = read(cmake_lists).decode()
        self.assertIn(f"project(Vitreon VERSION {VERSION} ", text)
        write(cmake_lists, text.replace(f"project(Vitreon VERSION {VERSION} ",
                                        "project(Vitreon VERSION 9.8.7 "))
        code, out = release(folder)
        self.assertNotEqual(code, 0, out)
        self.assertIn("CHANGELOG.md has no entry for 9.8.7", out)
        self.assertEqual(dist_files(folder), [])


if __name__ == "__main__":
    why = history_fault(SOURCE)
    if why:
        print(f"Skipped: a release is made of this tree's commit, and {why}")
        sys.exit(SKIPPED)
    skip_without_toolchain(SOURCE)
    main(ReleaseArchive)
