"""vantro-pdf against the real WebKitGTK on a private Xvfb: page geometry,
page count, fitting wide content, local images, embedded fonts, paths, and
every exit status with its exact stderr."""
import glob
import json
import os
import stat
import subprocess

import pdf_support
from pdf_support import USAGE, PdfTestCase, pdf_info, pdf_text, pdf_words, png

PNG_RED_200x100 = png(200, 100, (255, 0, 0))


class Rendering(PdfTestCase):
    def test_short_page_with_an_image_beside_it(self):
        self.write("notes/red dot%.png", PNG_RED_200x100, "wb")
        page = self.write("notes/page.html", '<h1>Standup</h1><p>Short notes.</p><img src="red%20dot%25.png">')
        result = self.run_pdf(page, self.path("out.pdf"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        pages, box = pdf_info(self.path("out.pdf"))
        self.assertEqual((pages, box), (1, ["0.00", "0.00", "595.00", "842.00"]))
        self.assertIn("Short notes.", pdf_text(self.path("out.pdf")))
        images = subprocess.run(["pdfimages", "-list", self.path("out.pdf")], check=True, capture_output=True,
                                text=True).stdout.splitlines()[2:]
        self.assertEqual([line.split()[3:5] for line in images], [["200", "100"]])

    def test_long_page_continues_over_twelve_pages_inside_the_margins(self):
        paragraphs = "".join(f"<p>Paragraph {i} line one<br>line two</p>" for i in range(200))
        page = self.write("long.html", f"<body style='margin:0'>{paragraphs}</body>")
        result = self.run_pdf(page, self.path("long.pdf"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        pages, box = pdf_info(self.path("long.pdf"))
        self.assertEqual((pages, box), (12, ["0.00", "0.00", "595.00", "842.00"]))
        boxes = self.word_boxes("long.pdf")
        self.assertEqual(min(b[0] for b in boxes.values()), 36.0)
        self.assertTrue(all(36 <= y0 and y1 <= 842 - 36 for _, y0, _, y1 in boxes.values()))

    def test_page_wider_than_the_print_shrink_is_fitted_to_the_printable_width(self):
        markers = "".join(f'<span style="position:absolute;left:{x}px;top:0">X{x}</span>' for x in range(0, 1200, 100))
        page = self.write("wide.html", '<div style="position:relative;width:1200px;height:40px">'
                                       f'{markers}<span style="position:absolute;right:0;top:20px">RIGHTEDGE</span></div>')
        result = self.run_pdf(page, self.path("wide.pdf"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        boxes = self.word_boxes("wide.pdf")
        self.assertIn("RIGHTEDGE", boxes)
        self.assertIn("X1100", boxes)
        x0, _, x1, _ = boxes["RIGHTEDGE"]
        self.assertGreaterEqual(x0, 36)
        # Within the right margin, give or take the 0.28 pt that WebKit's
        # page box loses to rounding and the width of pdftotext's glyph boxes.
        self.assertLessEqual(x1, 595 - 36 + 1)

    def test_output_names_up_to_the_longest_a_file_system_takes(self):
        page = self.write("page.html", "<p>long name</p>")
        for length in (242, 250, 255):
            with self.subTest(length=length):
                name = "n" * (length - 4) + ".pdf"
                result = self.run_pdf(page, name)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(pdf_info(self.path(name))[0], 1)

    def test_an_unusable_temporary_directory_is_not_needed(self):
        page = self.write("page.html", "<p>no temp</p>")
        not_a_directory = self.write("file", "x")
        for tmpdir in (self.path("missing"), not_a_directory, "/proc"):
            with self.subTest(tmpdir=tmpdir):
                result = self.run_pdf(page, "out.pdf", env={"TMPDIR": tmpdir})
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertIn("no temp", pdf_text(self.path("out.pdf")))

    def test_relative_paths_with_dot_and_dot_dot(self):
        # No extension, spaces and parentheses in the name, UTF-8 text without a charset.
        self.write("a/b/Meeting notes (draft)", "<p>relative: Café – naïve</p>")
        os.makedirs(self.path("out"))
        result = self.run_pdf("./b/../b/./Meeting notes (draft)", "../out//x/../page.pdf", cwd=self.path("a"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn("relative: Café – naïve", pdf_text(self.path("out", "page.pdf")))

    def test_fonts_are_embedded_cut_down_and_render_as_the_whole_fonts_do(self):
        page = self.write("fonts.html", "<h1>Minutes</h1><p>Plain, <b>bold</b> and <i>italic</i> text: "
                                        "Ærø, naïve, 42 %, → done.</p><p>" + "Notes and follow-ups. " * 40 + "</p>")
        result = self.run_pdf(page, self.path("fonts.pdf"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn("Plain, bold and italic text: Ærø, naïve, 42 %, → done.", pdf_text(self.path("fonts.pdf")))
        fonts = subprocess.run(["pdffonts", self.path("fonts.pdf")], check=True, capture_output=True,
                               text=True).stdout.splitlines()[2:]
        self.assertEqual({line.split()[-5] for line in fonts}, {"yes"})  # every face embedded
        self.assertGreaterEqual(len(fonts), 3)
        # Whole, the three DejaVu faces take about a megabyte.
        self.assertLess(os.path.getsize(self.path("fonts.pdf")), 100_000)
        # Put the whole system fonts back in place of the subsets: the pages must look the same.
        self.embed_whole_fonts("fonts.pdf", "whole.pdf")
        self.assertGreater(os.path.getsize(self.path("whole.pdf")), 1_000_000)
        self.assertEqual(self.rendered("fonts.pdf"), self.rendered("whole.pdf"))

    def embed_whole_fonts(self, name, whole_name):
        """Writes a copy of the PDF whose font programs are the system's
        whole font files of the same names (glyph ids are kept by the
        subsetting, so a whole font is a drop-in replacement)."""
        dump = json.loads(subprocess.run(["qpdf", self.path(name), "--json-output=2", "--json-key=qpdf", "-"],
                                         check=True, capture_output=True, text=True).stdout)
        header, objects = dump["qpdf"]
        update = {}
        for entry in objects.values():
            value = entry.get("value")
            if isinstance(value, dict) and "/FontFile2" in value:
                face = value["/FontName"].split("+", 1)[1]
                path = glob.glob(f"/usr/share/fonts/**/{face}.ttf", recursive=True)[0]
                update["obj:" + value["/FontFile2"]] = {
                    "stream": {"dict": {"/Length1": os.path.getsize(path)}, "datafile": path}}
        self.assertTrue(update)
        with open(self.path("whole.json"), "w") as f:
            json.dump({"qpdf": [header, update]}, f)
        subprocess.run(["qpdf", self.path(name), "--update-from-json=" + self.path("whole.json"),
                        self.path(whole_name)], check=True)

    def rendered(self, name):
        """The PNG renderings of every page at 150 dpi."""
        prefix = self.path(name + "-page")
        subprocess.run(["pdftoppm", "-r", "150", "-png", self.path(name), prefix], check=True)
        pages = sorted(glob.glob(prefix + "-*.png"))
        self.assertTrue(pages)
        contents = []
        for path in pages:
            with open(path, "rb") as f:
                contents.append(f.read())
        return contents

    def word_boxes(self, name):
        """Each word of the PDF with its box (x0, y0, x1, y1) in points; the last one of each word wins."""
        return dict(pdf_words(self.path(name)))


class Statuses(PdfTestCase):
    def test_argument_count(self):
        for args in ([], ["a.html"], ["a.html", "b.pdf", "c"]):
            with self.subTest(args=args):
                result = self.run_pdf(*args, display=False)
                self.assertEqual((result.returncode, result.stderr), (4, USAGE))

    def test_input_that_cannot_be_loaded(self):
        os.mkdir(self.path("folder"))
        os.mkfifo(self.path("fifo.html"))
        cases = {"missing.html": "No such file or directory", "folder": "not a regular file",
                 "fifo.html": "not a regular file", "/dev/null": "not a regular file"}
        for name, reason in cases.items():
            with self.subTest(input=name):
                result = self.run_pdf(name, self.path("out.pdf"))
                shown = name if name.startswith("/") else self.path(name)
                self.assertEqual((result.returncode, result.stderr), (2, f"vantro-pdf: {shown}: {reason}\n".encode()))
                self.assertFalse(os.path.exists(self.path("out.pdf")))

    def test_output_that_cannot_be_written_leaves_no_file(self):
        page = self.write("page.html", "<p>x</p>")
        os.mkdir(self.path("readonly"), 0o555)
        read_only = ["readonly/out.pdf"] if os.geteuid() != 0 else []  # root writes anywhere
        for output in ["missing/out.pdf", "page.html/out.pdf", *read_only]:
            with self.subTest(output=output):
                result = self.run_pdf(page, output)
                self.assertEqual((result.returncode, result.stderr), (3, b""))
                self.assertEqual(os.listdir(self.path("readonly")), [])
        self.assertEqual(sorted(os.listdir(self.work)), ["home", "page.html", "readonly", "runtime", "tmp"])

    def test_existing_output_is_replaced_only_by_a_finished_print(self):
        page = self.write("page.html", "<p>new</p>")
        self.write("out.pdf", "old")
        os.mkdir(self.path("dir.pdf"))
        result = self.run_pdf("missing.html", "out.pdf")
        self.assertEqual(result.returncode, 2)
        with open(self.path("out.pdf")) as kept:
            self.assertEqual(kept.read(), "old")
        result = self.run_pdf(page, "dir.pdf")  # printed, but cannot take the place of a directory
        self.assertEqual((result.returncode, result.stderr), (3, b""))
        result = self.run_pdf(page, "out.pdf")
        self.assertEqual(result.returncode, 0)
        self.assertIn("new", pdf_text(self.path("out.pdf")))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out.pdf")).st_mode), 0o666 & ~self.umask())
        self.assertEqual(sorted(os.listdir(self.work)), ["dir.pdf", "home", "out.pdf", "page.html", "runtime", "tmp"])

    def test_no_display(self):
        page = self.write("page.html", "<p>x</p>")
        result = self.run_pdf(page, "out.pdf", display=False)
        self.assertEqual((result.returncode, result.stderr), (3, b"vantro-pdf: no display available\n"))
        # The input is checked first.
        result = self.run_pdf("missing.html", "out.pdf", display=False)
        self.assertEqual((result.returncode, result.stderr),
                         (2, f"vantro-pdf: {self.path('missing.html')}: No such file or directory\n".encode()))

    def test_output_that_names_the_input_is_refused(self):
        page = self.write("site/page.html", "<p>the notes</p>")
        os.symlink("site", self.path("link"))
        for output in ("site/page.html", "site/../site/./page.html", "link/page.html"):
            with self.subTest(output=output):
                result = self.run_pdf("site/page.html", output)
                self.assertEqual((result.returncode, result.stderr),
                                 (3, f"vantro-pdf: {self.path(output)}: is the input file\n".encode()
                                  if ".." not in output else
                                  f"vantro-pdf: {self.path('site/page.html')}: is the input file\n".encode()))
                with open(page) as kept:
                    self.assertEqual(kept.read(), "<p>the notes</p>")
        self.assertEqual(sorted(os.listdir(self.path("site"))), ["page.html"])

    @staticmethod
    def umask():
        current = os.umask(0)
        os.umask(current)
        return current


if __name__ == "__main__":
    pdf_support.main()
