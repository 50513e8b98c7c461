#!/usr/bin/env python3
"""Runs the vexlor tool and the example programs on the virtual camera.

usage: tool_test.py [unittest arguments, e.g. ValuesTest]

Environment: VEXLOR_TOOL (the tool), VEXLOR_EXAMPLES (their directory; empty
when they are not built), VEXLOR_RUNNER (a launcher such as
scripts/wine-run.sh for Windows programs; empty natively).
"""
import json
import os
import pathlib
import random
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ["VEXLOR_TOOL"]
EXAMPLES = os.environ.get("VEXLOR_EXAMPLES", "")
RUNNER = [r for r in [os.environ.get("VEXLOR_RUNNER", "")] if r]
WINDOWS = TOOL.endswith(".exe")

try:
    from PIL import Image
except ImportError:  # Debian's python3-pil lives with /usr/bin/python3
    Image = None


class Isolated(unittest.TestCase):
    """Each test gets a directory, a device table and a settings store of its
    own (on Windows the registry of the build's Wine prefix: values are
    chosen per run, so earlier runs do not matter)."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="vexlor-tool-test-")
        self.dir = pathlib.Path(self._dir.name)
        self.env = dict(os.environ)
        self.env.pop("VEXLOR_SIM", None)
        self.env["VEXLOR_SIM_PACING"] = "0"
        self.env["VEXLOR_SHM_NAME"] = "VexlorToolTest-%d-%d" % (os.getpid(), random.randrange(1 << 30))
        self.env["XDG_CONFIG_HOME"] = str(self.dir / "config")
        # No preview window on the shared test display: the screenshot tests
        # of the preview window must see only their own windows. (Wine keeps
        # its display: its registry, which holds the settings, needs it.)
        if not RUNNER:
            self.env.pop("DISPLAY", None)

    def tearDown(self):
        self._dir.cleanup()

    def run_program(self, program, *args, timeout=120):
        result = subprocess.run(RUNNER + [program, *args], env=self.env, cwd=self.dir,
                                capture_output=True, text=True, timeout=timeout)
        return result.returncode, result.stdout, result.stderr

    def vexlor(self, *args, **kw):
        return self.run_program(TOOL, *args, **kw)

    def ok(self, *args, **kw):
        code, out, err = self.vexlor(*args, **kw)
        self.assertEqual(code, 0, "vexlor %s\n%s%s" % (" ".join(args), out, err))
        return out

    def commands(self):
        out = self.ok("--help")
        return re.findall(r"^  (\w+)\s{2,}", out.split("commands:")[1], re.M)

    def neutral_adjustments(self):
        """Stored image adjustments back to neutral, for tests that judge
        pixel values: under Wine the stored settings are those that earlier
        tests left (a brightness of -255 makes every frame black)."""
        self.ok("--sim", "3150", "set", "brightness", "0", "contrast", "0", "gamma", "100")

    def expect_refused(self, command, cases):
        """cases: (arguments, exit status, text on standard error)."""
        for args, status, message in cases:
            with self.subTest(args=args):
                code, out, err = self.vexlor("--sim", "3150", command, *args)
                self.assertEqual(code, status, out + err)
                self.assertIn(message, err)

    def path(self, name):
        """A file in the test directory as the program sees it."""
        p = self.dir / name
        return ("Z:" + str(p).replace("/", "\\")) if WINDOWS else str(p)


class ListTest(Isolated):
    def test_lists_the_virtual_cameras_in_text_and_json(self):
        out = self.ok("--sim", "3150", "list")
        self.assertIn("device 0  VexlorP3150-USB3-R7_01", out)
        listing = json.loads(self.ok("--sim", "3150,0x3150", "list", "--json"))
        self.assertEqual(listing, {"count": 2, "devices": [
            {"device": 0, "name": "VexlorP3150-USB3-R7_01"},
            {"device": 1, "name": "VexlorP3150-USB3-R7_02"}]})
        # Other models are not this library's cameras.
        self.assertEqual(json.loads(self.ok("--sim", "3170", "list", "--json"))["count"], 0)

    def test_every_command_has_help(self):
        commands = self.commands()
        for expected in ("list", "info", "get", "set", "reg", "fpga", "rom", "mask"):
            self.assertIn(expected, commands)
        for command in commands:
            out = self.ok(command, "--help")
            self.assertTrue(out.startswith("usage: vexlor"), out)


class InfoTest(Isolated):
    def test_reports_the_camera_and_the_library(self):
        info = json.loads(self.ok("--sim", "3150", "info", "--json"))
        self.assertEqual(info["version"], "2.4.5.32")
        self.assertEqual(info["name"], "VexlorP3150-USB3-R7_01")
        self.assertEqual((info["sensor_width"], info["sensor_height"]), (640, 512))
        self.assertLessEqual(info["exposure_min"], info["exposure"])
        self.assertLessEqual(info["exposure"], info["exposure_max"])
        self.assertEqual(info["window_width"], 640)
        text = self.ok("--sim", "3150", "info")
        self.assertIn("sensor_width         640", text)


class ValuesTest(Isolated):
    def test_set_values_are_read_back_by_the_next_run(self):
        brightness = random.randrange(-255, 256)
        exposure = random.randrange(10, 500)
        self.ok("--sim", "3150", "set", "brightness", str(brightness), "exposure", str(exposure),
                "mirror-h", "1", "GAMMA", "0x50")
        values = json.loads(self.ok("--sim", "3150", "get", "--json", "brightness", "18",
                                    "mirror_h", "gamma", "exposure-us"))
        self.assertEqual(values, {"brightness": brightness, "exposure": exposure, "mirror-h": 1,
                                  "gamma": 0x50, "exposure-us": exposure * 100})
        self.assertIn("brightness = %d\n" % brightness, self.ok("--sim", "3150", "get"))

    def test_refused_commands_name_the_error_and_keep_the_value(self):
        self.ok("--sim", "3150", "set", "contrast", "7")
        cases = [
            # (arguments, exit status, text on standard error)
            (["--device", "5", "info"], 1, "VEXLOR_ERR_NO_DEVICE"),
            (["set", "contrast", "128"], 1, "VEXLOR_ERR_PARAMETER"),
            (["set", "gray-gain-r", "-1"], 1, "VEXLOR_ERR_PARAMETER"),
            (["set", "color-mode", "24"], 1, "VEXLOR_ERR_PARAMETER"),
            (["set", "500", "1"], 1, "VEXLOR_ERR_PARAMETER"),
            (["get", "temperature"], 1, "VEXLOR_ERR_UNSUPPORTED"),
            (["set", "no-such-value", "1"], 2, "no property named no-such-value"),
            (["set", "contrast", "seven"], 2, "not a number"),
            (["frobnicate"], 2, "unknown command"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                code, out, err = self.vexlor("--sim", "3150", *args)
                self.assertEqual(code, status, out + err)
                self.assertIn(message, err)
        code, _, err = self.vexlor("--sim", "zz", "list")
        self.assertEqual(code, 2, err)
        self.assertEqual(self.ok("--sim", "3150", "get", "contrast"), "contrast = 7\n")


class RegisterTest(Isolated):
    def test_reads_and_writes_name_addresses_and_values(self):
        # Each run starts a virtual camera in its power-up state, so a write
        # is not seen by the next run; FPGA register 0x30 steers nothing.
        self.assertEqual(self.ok("--sim", "3150", "fpga", "write", "0x30", "0x1234"),
                         "0x0030 <- 0x1234\n")
        out = self.ok("--sim", "3150", "fpga", "read", "0", "2")
        self.assertRegex(out, r"^0x0000 = 0x[0-9a-f]{4} \(\d+\)\n0x0001 = 0x[0-9a-f]{4} ")
        self.assertRegex(self.ok("--sim", "3150", "rom", "read", "0x10"), r"^0x0010 = 0x[0-9a-f]{2} ")
        for args in (["fpga", "peek", "0"], ["reg", "read"], ["rom", "read", "0", "0"]):
            with self.subTest(args=args):
                code, _, err = self.vexlor("--sim", "3150", *args)
                self.assertEqual(code, 2, err)


class SnapTest(Isolated):
    def decoded(self, name):
        if Image is None:
            self.skipTest("no PIL: run with Debian's /usr/bin/python3")
        with Image.open(self.dir / name) as image:
            image.load()
            return image.size, image.mode

    def mean(self, out):
        return float(re.search(r"mean ([\d.]+) of", out).group(1))

    def test_png_and_tiff_decode_and_numbered_files(self):
        out = self.ok("--sim", "3150", "snap", "-o", self.path("one.png"), "--color-mode", "8")
        self.assertIn("one.png (png, 640 x 512, 8 bits", out)
        self.assertEqual(self.decoded("one.png"), ((640, 512), "L"))
        self.ok("--sim", "3150", "snap", "-o", self.path("many.tif"), "-n", "3", "-c", "16")
        for i in (1, 2, 3):
            size, mode = self.decoded("many-%d.tif" % i)
            self.assertEqual(size, (640, 512))
            self.assertTrue(mode.startswith("I;16"), mode)
        self.ok("--sim", "3150", "snap", "-o", self.path("shot.dat"), "--format", "bmp",
                "--window", "640x512+0+0", "-c", "8")
        self.assertEqual(self.decoded("shot.dat"), ((640, 512), "L"))

    def test_longer_exposure_is_brighter(self):
        self.neutral_adjustments()
        dark = self.mean(self.ok("--sim", "3150", "snap", "-o", self.path("a.png"), "-c", "8",
                                 "--exposure", "20"))
        bright = self.mean(self.ok("--sim", "3150", "snap", "-o", self.path("b.png"), "-c", "8",
                                   "--exposure", "60"))
        self.assertGreater(bright, dark * 1.5)

    def test_refused_snapshots(self):
        self.expect_refused("snap", [
            (["-o", self.path("x.gif")], 2, "cannot tell the format"),
            (["-o", self.path("x.png"), "--exposure", "0"], 1, "VEXLOR_ERR_PARAMETER"),
            # This camera's window is the whole sensor.
            (["-o", self.path("x.png"), "--window", "320x256"], 1, "VEXLOR_ERR_PARAMETER"),
            (["-o", self.path("missing-dir/x.png")], 1, "the file could not be written"),
        ])


class MaskTest(Isolated):
    BLOCKS = (("dark8", 0x50000), ("bright8", 0x50000), ("dark16", 0xA0000), ("bright16", 0xA0000))

    def blocks(self, name):
        data = (self.dir / name).read_bytes()
        self.assertEqual(len(data), 1966120)
        self.assertEqual(data[:16], b"KOLVEN MASK1000\0")
        blocks, at = {}, 40
        for block, size in self.BLOCKS:
            blocks[block] = data[at:at + size]
            at += size
        return blocks

    def test_dark_then_bright_reference_into_one_file(self):
        # A reference holds the processed frame.
        self.neutral_adjustments()
        out = self.ok("--sim", "3150", "mask", "capture", "dark", "-o", self.path("m.msk"),
                      "-c", "8", "--exposure", "20")
        self.assertIn("captured the dark reference (640 x 512, 8 bits)", out)
        first = self.blocks("m.msk")
        # The frame went into the 8-bit dark reference; the rest is as it starts.
        self.assertGreater(sum(first["dark8"]) / len(first["dark8"]), 10)
        self.assertEqual(first["bright8"], b"\xff" * 0x50000)
        self.assertEqual(first["dark16"], bytes(0xA0000))
        self.ok("--sim", "3150", "mask", "capture", "bright", "--from", self.path("m.msk"),
                "-o", self.path("m.msk"), "-c", "16", "--exposure", "60")
        second = self.blocks("m.msk")
        self.assertEqual(second["dark8"], first["dark8"])
        self.assertEqual(second["bright8"], first["bright8"])
        self.assertNotEqual(second["bright16"], b"\xff" * 0xA0000)
        # The file loads back.
        self.assertIn("loaded the mask from", self.ok("--sim", "3150", "mask", "load",
                                                      self.path("m.msk")))

    def test_refused_captures(self):
        (self.dir / "short.msk").write_bytes(b"KOLVEN MASK1000\0")
        for args, status, message in [
            (["capture", "grey", "-o", self.path("x.msk")], 2, "dark or bright"),
            (["capture", "dark"], 2, "-o FILE"),
            (["capture", "dark", "--from", self.path("short.msk"), "-o", self.path("x.msk")], 1,
             "VEXLOR_ERR_FILE_READ"),
            (["capture", "dark", "-o", self.path("x.msk"), "-c", "24"], 1, "VEXLOR_ERR_PARAMETER"),
            (["load", self.path("x.msk"), "-o", "y"], 2, "bad arguments"),
        ]:
            with self.subTest(args=args):
                code, out, err = self.vexlor("--sim", "3150", "mask", *args)
                self.assertEqual(code, status, out + err)
                self.assertIn(message, err)
        self.assertFalse((self.dir / "x.msk").exists())


class PreviewTest(Isolated):
    def summary(self, out, kind="preview"):
        m = re.search(r"^%s: (\d+) frames in ([\d.]+) s, ([\d.]+) fps .* (\d+) dropped, (\d+) failed"
                      % kind, out, re.M)
        self.assertIsNotNone(m, out)
        return int(m.group(1)), int(m.group(5))

    def test_one_second_preview_ends_with_a_summary(self):
        self.env["VEXLOR_SIM_PACING"] = "1"
        out = self.ok("--sim", "3150", "preview", "--seconds", "1", "--no-window")
        frames, failed = self.summary(out)
        self.assertGreater(frames, 0)
        self.assertEqual(failed, 0)
        self.assertRegex(out, r"frames \d+  [\d.]+ fps  dropped 0  failed 0")

    def test_frame_count_and_trigger_loop(self):
        out = self.ok("--sim", "3150", "preview", "--frames", "5", "--no-window")
        self.assertEqual(self.summary(out)[0], 5)
        # The first pulse comes after the loop has waited out the exposure and
        # armed the transfer (pulses before that are not taken); every pulse
        # after it is one frame, the later ones sent while the loop re-arms.
        out = self.ok("--sim", "3150", "preview", "--trigger", "--pulse-ms", "600", "--frames",
                      "3", "--seconds", "10", "--no-window")
        frames, failed = self.summary(out, "trigger")
        pulses = re.search(r"^trigger: .* (\d+) pulses", out, re.M)
        self.assertIsNotNone(pulses, out)
        self.assertEqual(frames, 3, out)
        self.assertEqual(int(pulses.group(1)), frames, out)
        self.assertEqual(failed, 0, out)


class RecordTest(Isolated):
    """Recordings of the live preview, read back by Debian's ffprobe and
    ffmpeg (natively, also for the files the Windows build writes)."""

    SIZE = 640 * 512

    def summary(self, out):
        m = re.search(r"^recorded .+: (\d+) frames of 640 x 512 \(from \d+ bits\), (\d+) skipped, "
                      r"([\d.]+) fps", out, re.M)
        self.assertIsNotNone(m, out)
        return int(m.group(1)), int(m.group(2)), float(m.group(3))

    def probe(self, name):
        out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=codec_name,pix_fmt,width,height,"
                              "nb_read_frames,time_base", "-of", "json", str(self.dir / name)],
                             capture_output=True, text=True, check=True).stdout
        return json.loads(out)["streams"][0]

    def decoded(self, name):
        # Every stored frame once: without passthrough ffmpeg drops or repeats
        # frames to fit the rate it guesses for the stream.
        return subprocess.run(["ffmpeg", "-v", "error", "-i", str(self.dir / name), "-fps_mode",
                               "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                              capture_output=True, check=True).stdout

    def still(self, name, *args):
        """The samples of a snapshot of the same (unchanging) scene."""
        if Image is None:
            self.skipTest("no PIL: run with Debian's /usr/bin/python3")
        self.ok("--sim", "3150", "snap", "-o", self.path(name), *args)
        with Image.open(self.dir / name) as image:
            return list(image.getdata())

    def test_recordings_play_with_the_scene_as_first_frame(self):
        # (colour mode, seconds, rule that turns a snapshot's sample into the frame's grey)
        cases = [("8", "0.5", "bmp", lambda v: v), ("16", "0", "tif", lambda v: (v >> 2) & 0xFF)]
        for bits, seconds, still, grey in cases:
            with self.subTest(bits=bits):
                name = "rec%s.avi" % bits
                frames, _, fps = self.summary(self.ok("--sim", "3150", "record", "-o",
                                                      self.path(name), "--seconds", seconds,
                                                      "-c", bits))
                if seconds == "0":
                    self.assertEqual(frames, 2)
                self.assertGreaterEqual(frames, 2)
                stream = self.probe(name)
                self.assertEqual((stream["codec_name"], stream["pix_fmt"], stream["width"],
                                  stream["height"]), ("rawvideo", "bgr24", 640, 512))
                self.assertEqual(int(stream["nb_read_frames"]), frames)
                # The stream's time base is the scale and rate of its header.
                num, den = map(int, stream["time_base"].split("/"))
                self.assertAlmostEqual(den / num, fps, delta=fps * 0.01)
                video = self.decoded(name)
                self.assertEqual(len(video), frames * 3 * self.SIZE)
                samples = self.still("still%s.%s" % (bits, still), "-c", bits)
                self.assertEqual(video[:3 * self.SIZE], bytes(grey(v) for v in samples for _ in "bgr"))

    def test_refused_recordings(self):
        self.expect_refused("record", [
            ([], 2, "say where to record"),
            (["-o", self.path("x.avi"), "--seconds", "-1"], 2, "--seconds takes"),
            (["-o", self.path("missing-dir/x.avi")], 1, "VEXLOR_ERR_FILE_WRITE"),
        ])
        self.assertFalse((self.dir / "x.avi").exists())


class ExamplesTest(Isolated):
    def example(self, name):
        self.assertTrue(EXAMPLES, "the examples are not built")
        program = pathlib.Path(EXAMPLES) / (name + (".exe" if WINDOWS else ""))
        if not program.exists():
            self.skipTest("%s is not built for this platform" % name)
        self.env["VEXLOR_SIM"] = "3150"
        return str(program)

    def test_snapshot_writes_a_png(self):
        code, out, err = self.run_program(self.example("snapshot"), self.path("example.png"))
        self.assertEqual(code, 0, out + err)
        if Image is not None:
            with Image.open(self.dir / "example.png") as image:
                self.assertEqual(image.size, (640, 512))

    def test_preview_with_a_port_receives_frames(self):
        code, out, err = self.run_program(self.example("preview_port"), "10")
        self.assertEqual(code, 0, out + err)
        self.assertIn("10 frames of 640 x 512 received", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
