"""What packagers get from the tree: a build without tests that needs nothing
but the Debian package's Build-Depends, the property lists and entitlements
that vantro-capture and vantro-calendar carry on macOS, and the Flatpak
manifest of the helpers, all written from the host's bundle identifier.

Each test configures a scratch build of the source tree in a temporary
folder, with another bundle identifier than the default, so that nothing is
read from a build that happened to be lying around."""
import json
import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
BUNDLE_ID = "org.example.notes"

CAPTURE_PLIST = {
    "CFBundleIdentifier": BUNDLE_ID + ".capture",
    "CFBundleName": "vantro-capture",
    "NSMicrophoneUsageDescription":
        "Vantro records your side of the meeting. Audio is transcribed on this Mac and never uploaded.",
    "NSAudioCaptureUsageDescription":
        "Vantro records what the other people in your meeting say. Audio is transcribed on this Mac and never uploaded.",
}
CALENDAR_TEXT = ("Vantro names a meeting after the calendar event it was recorded during. It reads only the names "
                 "and times of events around then, on this Mac, and never changes your calendar.")
CALENDAR_PLIST = {
    "CFBundleIdentifier": BUNDLE_ID + ".calendar",
    "CFBundleName": "vantro-calendar",
    "NSCalendarsFullAccessUsageDescription": CALENDAR_TEXT,
    "NSCalendarsUsageDescription": CALENDAR_TEXT,
}
ENTITLEMENTS = {
    "vantro-capture": {"com.apple.security.device.audio-input": True},
    "vantro-calendar": {"com.apple.security.personal-information.calendars": True},
}

# What each program needs from a Flatpak sandbox.
FINISH_ARGS = [
    "--socket=pulseaudio",                                              # vantro-capture, vantro-calls
    "--talk-name=org.gnome.evolution.dataserver.Sources5",              # vantro-calendar
    "--talk-name=org.gnome.evolution.dataserver.Calendar8",
    "--talk-name=org.gnome.evolution.dataserver.Subprocess.Backend.*",
    "--socket=x11",                                                     # vantro-pdf
]

# Only tests and benchmarks look for these.
TEST_ONLY_MODULES = {"gtest", "gtest_main", "gmock", "gmock_main", "benchmark"}


def configure(build, *options):
    return subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", *options],
                          capture_output=True, text=True, timeout=300)


def build_depends():
    """The package names of debian/control's Build-Depends, alternatives
    included, without versions."""
    with open(os.path.join(SOURCE, "debian", "control")) as f:
        source_paragraph = f.read().split("\n\n")[0]
    field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", source_paragraph, re.M).group(1)
    names = set()
    for alternatives in field.split(","):
        for item in alternatives.split("|"):
            if item.strip():
                names.add(re.split(r"[\s(\[<]", item.strip())[0])
    return names


def owning_package(path):
    out = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True, check=True).stdout
    return out.split(":")[0]


class PackagerBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vantro-packaging-")
        cls.build = os.path.join(cls.folder, "build")
        done = configure(cls.build, "-DBUILD_TESTING=OFF", f"-DVANTRO_HOST_BUNDLE_ID={BUNDLE_ID}")
        if done.returncode != 0:
            raise AssertionError("configure without tests failed:\n" + done.stdout + done.stderr)
        with open(os.path.join(cls.build, "CMakeCache.txt")) as f:
            cls.cache = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def pkg_config_modules(self):
        modules = set()
        for arguments in re.findall(r"^__pkg_config_arguments_\w+:INTERNAL=(.*)$", self.cache, re.M):
            for word in arguments.split(";"):
                if word not in ("REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL", "NO_CMAKE_PATH",
                                "NO_CMAKE_ENVIRONMENT_PATH"):
                    modules.add(re.split(r"[<>=]", word)[0])
        return modules

    def test_without_tests_nothing_test_only_is_looked_for_or_built(self):
        modules = self.pkg_config_modules()
        self.assertIn("libpulse", modules)  # the cache is read right
        self.assertEqual(modules & TEST_ONLY_MODULES, set())
        targets = subprocess.run(["cmake", "--build", self.build, "--target", "help"], capture_output=True,
                                 text=True, check=True).stdout
        for program in ("vantro-capture", "vantro-calls", "vantro-calendar", "vantro-pdf"):
            self.assertIn(program + ":", targets)
        for test_program in ("common_tests", "capture_tests", "test_recorder", "pipeline_bench"):
            self.assertNotIn(test_program + ":", targets)
        self.assertFalse(os.path.exists(os.path.join(self.build, "CTestTestfile.cmake")))

    def test_every_library_the_build_looks_for_is_a_build_dependency(self):
        declared = build_depends()
        for module in sorted(self.pkg_config_modules()):
            with self.subTest(module=module):
                folder = subprocess.run(["pkg-config", "--variable=pcfiledir", module], capture_output=True,
                                        text=True, check=True).stdout.strip()
                self.assertIn(owning_package(os.path.join(folder, module + ".pc")), declared)

    def test_property_lists_and_entitlements_hold_exactly_the_keys_and_texts(self):
        macos = os.path.join(self.build, "packaging", "macos")
        for program, expected in (("vantro-capture", CAPTURE_PLIST), ("vantro-calendar", CALENDAR_PLIST)):
            with self.subTest(program=program):
                with open(os.path.join(macos, program + ".Info.plist"), "rb") as f:
                    self.assertEqual(plistlib.load(f), expected)
                with open(os.path.join(macos, program + ".entitlements"), "rb") as f:
                    self.assertEqual(plistlib.load(f), ENTITLEMENTS[program])

    def test_flatpak_manifest_is_valid_and_grants_what_each_program_needs(self):
        manifest_path = os.path.join(self.build, "packaging", "flatpak", "vantro-helpers.yml")
        # flatpak-builder keeps its state in the current folder.
        shown = subprocess.run(["flatpak-builder", "--show-manifest", manifest_path], capture_output=True,
                               text=True, timeout=60, cwd=self.folder)
        # flatpak-builder only warns about keys it does not know.
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        manifest = json.loads(shown.stdout)
        self.assertEqual(manifest["id"], BUNDLE_ID)
        for argument in FINISH_ARGS:
            self.assertIn(argument, manifest["finish-args"])
        [module] = manifest["modules"]
        self.assertEqual(module["name"], "vantro-helpers")
        self.assertIn("-DBUILD_TESTING=OFF", module["config-opts"])
        self.assertIn(f"-DVANTRO_HOST_BUNDLE_ID={BUNDLE_ID}", module["config-opts"])
        self.assertEqual(module["sources"], [{"type": "dir", "path": SOURCE}])

        # flatpak's own parser checks every finish-arg when it finishes a
        # build folder; a skeleton one is enough.
        folder = os.path.join(self.folder, "flatpak")
        os.makedirs(os.path.join(folder, "files", "bin"))
        with open(os.path.join(folder, "metadata"), "w") as f:
            f.write(f"[Application]\nname={BUNDLE_ID}\nruntime=org.gnome.Platform/x86_64/47\n"
                    "sdk=org.gnome.Sdk/x86_64/47\n")
        finished = subprocess.run(["flatpak", "build-finish", folder, "--command=true", *manifest["finish-args"]],
                                  env=dict(os.environ, HOME=self.folder), capture_output=True, text=True, timeout=60)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        with open(os.path.join(folder, "metadata")) as f:
            metadata = f.read()
        self.assertIn("sockets=x11;pulseaudio;", metadata)
        self.assertIn("org.gnome.evolution.dataserver.Subprocess.Backend.*=talk", metadata)


class BundleIdentifier(unittest.TestCase):
    def test_a_bundle_identifier_that_is_not_reverse_dns_is_refused(self):
        for bad in ("vantro", "app.vantro desktop", 'app."vantro"', "app.vantro.", "app..vantro", "app/vantro.x"):
            with self.subTest(bundle_id=bad), tempfile.TemporaryDirectory() as folder:
                done = configure(os.path.join(folder, "build"), "-DBUILD_TESTING=OFF",
                                 f"-DVANTRO_HOST_BUNDLE_ID={bad}")
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("VANTRO_HOST_BUNDLE_ID must be a reverse-DNS name", done.stderr)


if __name__ == "__main__":
    SOURCE = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
