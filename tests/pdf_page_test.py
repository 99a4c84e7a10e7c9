"""How the page runs and prints in vantro-pdf (the real WebKitGTK on a
private Xvfb): the view its scripts see, lazy content, content that WebKit
skips while off screen, and text too wide for the page."""
import subprocess

import pdf_support
from pdf_support import PdfTestCase, blank_pages, pdf_text, pdf_words, png


class PageBehaviour(PdfTestCase):
    def test_wide_text_is_fitted_in_spite_of_the_minimum_font_size(self):
        """Text the engine will not shrink below its minimum size (long
        preformatted lines, a table of 40 columns) loses nothing at the
        right: every character is printed inside the margins."""
        letters = "abcdefghij" * 80
        cases = {f"pre{width}": letters[:width // 8] + "PRE-END" for width in (1400, 2000, 3000, 5000)}
        cases["table"] = "".join(f"Column{c:02d} " for c in range(40)) + "TABLE-END"
        for name, text in cases.items():
            with self.subTest(case=name):
                if name == "table":
                    body = "<table><tr>" + "".join(f"<td>{word}</td>" for word in text.split()) + "</tr></table>"
                else:
                    body = f"<pre>{text}</pre>"
                page = self.write(f"{name}.html", f'<p>Intro</p><div style="font-size:13px">{body}</div>')
                result = self.run_pdf(page, self.path(f"{name}.pdf"))
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                words = pdf_words(self.path(f"{name}.pdf"))
                printed = sorted("".join(word for word, _ in words if word != "Intro"))
                self.assertEqual(printed, sorted(text.replace(" ", "")))
                self.assertLessEqual(max(box[2] for _, box in words), 595 - 36 + 1)

    def test_content_visibility_auto_prints(self):
        sections = "".join(f'<section style="content-visibility:auto;contain-intrinsic-size:auto 400px">'
                           f"<h2>Section {i}</h2><p>{'Words of section %d. ' % i * 60}</p>SECTION-END-{i}</section>"
                           for i in range(30))
        page = self.write("sections.html", f"<h1>Reference</h1>{sections}")
        result = self.run_pdf(page, self.path("sections.pdf"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = pdf_text(self.path("sections.pdf"))
        self.assertEqual([i for i in range(30) if f"SECTION-END-{i}" not in text], [])
        self.assertEqual(blank_pages(self.path("sections.pdf")), [])

    def test_the_page_runs_in_a_view_of_523_by_770(self):
        """Scripts see the view size; animation frames, lazy images and
        width media queries work as in a visible view; a chart drawn from
        the measured width shows."""
        self.write("far.png", png(60, 30, (0, 0, 255)), "wb")
        self.write("near.png", png(50, 30, (0, 128, 0)), "wb")
        page = self.write("view.html", """<body style="margin:0">
<p id="facts">facts:</p>
<div id="chart" style="width:100%;height:100px"></div>
<img loading="lazy" src="near.png">
<div style="height:4000px"></div>
<img loading="lazy" src="far.png">
<script>
const facts = document.getElementById("facts");
const say = (text) => { facts.textContent += " " + text; };
say(`VIEWPORT-${innerWidth}x${innerHeight}`);
say(matchMedia("(min-width: 500px)").matches ? "WIDTH-QUERY-TRUE" : "WIDTH-QUERY-FALSE");
requestAnimationFrame(() => requestAnimationFrame(() => say("FRAMES-FIRED")));
addEventListener("load", () => {
  const box = document.getElementById("chart");
  const canvas = document.createElement("canvas");
  canvas.width = box.clientWidth;
  canvas.height = 100;
  const context = canvas.getContext("2d");
  context.fillStyle = "rgb(200, 0, 0)";
  context.fillRect(0, 0, canvas.width, canvas.height);
  box.appendChild(canvas);
  say(`CHART-${canvas.width}`);
});
</script></body>""")
        result = self.run_pdf(page, self.path("view.pdf"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = pdf_text(self.path("view.pdf"))
        for fact in ("VIEWPORT-523x770", "WIDTH-QUERY-TRUE", "FRAMES-FIRED", "CHART-523"):
            self.assertIn(fact, text)
        images = subprocess.run(["pdfimages", "-list", self.path("view.pdf")], check=True, capture_output=True,
                                text=True).stdout.splitlines()[2:]
        self.assertIn(["523", "100"], [line.split()[3:5] for line in images])  # the chart
        self.assertIn(["50", "30"], [line.split()[3:5] for line in images])
        self.assertIn(["60", "30"], [line.split()[3:5] for line in images])


if __name__ == "__main__":
    pdf_support.main()
