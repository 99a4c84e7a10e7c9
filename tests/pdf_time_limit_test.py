"""The time limit, once for real: a page whose load never finishes (a script
that never returns) ends after 60 seconds with status 5, leaving no PDF and
no process behind."""
import os

import pdf_support
from pdf_support import PdfTestCase


class TimeLimit(PdfTestCase):
    def test_page_that_never_finishes_loading(self):
        page = self.write("page.html", "<p>never done</p><script>for (;;) {}</script>")
        self.write("out.pdf", "old")
        result = self.run_pdf(page, "out.pdf", timeout=180)
        self.assertEqual((result.returncode, result.stderr), (5, b"vantro-pdf: timed out\n"))
        with open(self.path("out.pdf")) as kept:
            self.assertEqual(kept.read(), "old")
        self.assertEqual(sorted(os.listdir(self.work)), ["home", "out.pdf", "page.html", "runtime", "tmp"])


if __name__ == "__main__":
    pdf_support.main()
