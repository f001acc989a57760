"""Atlases drawn by LÖVE 11 (Debian's love, under the test command's Xvfb)
against fontsheet-show's picture of the same lines with the same atlas: pixel
for pixel for --mono atlases, within 1 per channel for anti-aliased ones; and
LÖVE's getKerning for the pairs of the lines equal to the descriptor's."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import test_atlas  # noqa: E402

from PIL import Image, ImageChops  # noqa: E402

# Draws the lines of the text form's atlas into a canvas of W x H on black,
# one every LINE_HEIGHT from the top, writes it as a PNG and prints the
# kerning of the pairs asked for.
MAIN_LUA = r"""
function love.errorhandler(msg)
  print("ERROR " .. tostring(msg))
  os.exit(3)
end

function love.load(args)
  local fnt, out, w, h, lh, pairs = args[1], args[2], tonumber(args[3]), tonumber(args[4]), tonumber(args[5]), args[6]
  love.graphics.setDefaultFilter("nearest", "nearest")
  local font = love.graphics.newFont(fnt)
  local canvas = love.graphics.newCanvas(w, h)
  love.graphics.setCanvas(canvas)
  love.graphics.clear(0, 0, 0, 1)
  love.graphics.setFont(font)
  love.graphics.setColor(1, 1, 1, 1)
  for i = 7, #args do
    love.graphics.print(args[i], 0, (i - 7) * lh)
  end
  love.graphics.setCanvas()
  local data = canvas:newImageData():encode("png"):getString()
  local f = io.open(out, "wb")
  f:write(data)
  f:close()
  local k = {}
  for p in string.gmatch(pairs, "[^,]+") do
    local a, b = p:match("(%d+):(%d+)")
    k[#k + 1] = a .. ":" .. b .. ":" .. font:getKerning(tonumber(a), tonumber(b))
  end
  print("KERNING " .. table.concat(k, ","))
  love.event.quit(0)
end
"""

CONF_LUA = """
function love.conf(t)
  t.window.width = 64
  t.window.height = 64
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
end
"""

LINES = ["AVATAR To Wy", "Fähre: Ärger über Öl", "Łódź, ŒUVRE — «ça»", "P.J. Yves' \"Vf\""]
CHARS = "32-126,0xA0-0x17F,U+2014"


class Love(test_atlas.AtlasChecks, unittest.TestCase):
    def setUp(self):
        if not fs.have_display():
            self.skipTest("needs a display")
        if not shutil.which("love"):
            self.skipTest("LÖVE (love) is not installed")
        self.dir = fs.tempdir(self)
        self.game = os.path.join(self.dir, "game")
        os.mkdir(self.game)
        with open(os.path.join(self.game, "main.lua"), "w") as f:
            f.write(MAIN_LUA)
        with open(os.path.join(self.game, "conf.lua"), "w") as f:
            f.write(CONF_LUA)

    def compare(self, font_path, extra, tolerance):
        # The atlas inside the game folder: LÖVE reads files only from there.
        fnt = os.path.join(self.game, "a.fnt")
        r = self.atlas("--size", "28", "--chars", CHARS, *extra, font_path, fnt)
        self.assertEqual(r.returncode, 0, r.stderr)
        font, _ = self.load(fnt)
        kerning = {(k["first"], k["second"]): k["amount"] for k in font["kernings"]}
        pairs = sorted({(ord(a), ord(b)) for line in LINES for a, b in zip(line, line[1:])})
        self.assertTrue(any(p in kerning for p in pairs), "the lines have no kerned pair")

        ours = os.path.join(self.dir, "ours.png")
        r = fs.run("fontsheet-show", "--png", ours, fnt, *LINES, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with Image.open(ours) as img:
            mine = img.convert("RGB")
        lh = font["common"]["lineHeight"]
        self.assertEqual(mine.size[1], lh * len(LINES))

        theirs = os.path.join(self.dir, "love.png")
        r = subprocess.run(["love", self.game, "a.fnt", theirs, str(mine.size[0]), str(mine.size[1]), str(lh),
                            ",".join("%d:%d" % p for p in pairs)] + LINES,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, env=fs.env())
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 0, out + r.stderr.decode(errors="replace"))
        got = {}
        for item in out.split("KERNING ", 1)[1].split()[0].split(","):
            a, b, k = item.split(":")
            got[(int(a), int(b))] = int(float(k))
        self.assertEqual(got, {p: kerning.get(p, 0) for p in pairs})
        with Image.open(theirs) as img:
            love = img.convert("RGB")
        self.assertEqual(love.size, mine.size)
        worst = max(hi for lo, hi in ImageChops.difference(mine, love).getextrema())
        self.assertLessEqual(worst, tolerance, "LÖVE's picture differs by up to %d" % worst)
        self.assertGreater(len(set(mine.getdata())), 1, "nothing drawn")

    def test_mono_atlas_is_pixel_exact(self):
        for font_path in (test_atlas.DEJAVU, test_atlas.FONTS + "/truetype/liberation2/LiberationSerif-Regular.ttf"):
            with self.subTest(font=os.path.basename(font_path)):
                self.compare(font_path, ["--mono", "--padding", "1"], 0)

    def test_antialiased_atlas_within_one(self):
        for font_path in (test_atlas.DEJAVU, test_atlas.FONTS + "/truetype/noto/NotoSans-Regular.ttf"):
            with self.subTest(font=os.path.basename(font_path)):
                self.compare(font_path, ["--spacing", "2"], 1)


if __name__ == "__main__":
    fs.main()
