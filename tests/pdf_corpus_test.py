"""vantro-pdf on real documentation pages that Debian ships (installed by
scripts/install-deps), printed where they lie: a Sphinx page (Jinja's
template guide), an mdBook print page (the Rust edition guide, which calls
window.print() itself a moment after its load) and a Node.js API reference
page (its sections are content-visibility: auto). Each must print every
word of its content, on no blank page, on about as many pages as chromium
prints it on (bench/pdf compares the two)."""
import collections
import html.parser
import re
import unicodedata

import pdf_support
from pdf_support import PdfTestCase, blank_pages, pdf_info, pdf_text

# Elements whose text is never printed: not shown at all, or hidden by the
# pages' own print style sheets (Node's API pages hide their metadata).
NEVER_PRINTED = {"script", "style", "noscript", "template"}


class ContentWords(html.parser.HTMLParser):
    """The words of a page's main content, as a browser prints it: without
    scripts, closed <details> (their <summary> excepted), and elements with
    any of the classes or ids in `hidden`."""
    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
            "track", "wbr"}
    # Elements that start a line of their own: the text around them does not run on.
    BLOCKS = {"address", "article", "aside", "blockquote", "br", "caption", "dd", "details", "div", "dl", "dt",
              "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main",
              "nav", "ol", "p", "pre", "section", "summary", "table", "td", "th", "tr", "ul"}

    def __init__(self, is_main, hidden):
        super().__init__(convert_charrefs=True)
        self.is_main, self.hidden = is_main, hidden
        self.open = []  # per open element: inside the main content, text hidden, descendants hidden, tag
        self.text = []

    def handle_starttag(self, tag, attributes):
        if tag in self.BLOCKS:
            self.text.append("\n")
        if tag in self.VOID:
            return
        attributes = dict(attributes)
        names = set((attributes.get("class") or "").split()) | {"#" + (attributes.get("id") or "")}
        inside, _, parent_hides, parent_tag = self.open[-1] if self.open else (False, False, False, None)
        inside = inside or self.is_main(tag, attributes)
        if parent_tag == "details-closed" and tag != "summary":
            parent_hides = True
        hides = parent_hides or tag in NEVER_PRINTED or bool(names & self.hidden)
        closed = tag == "details" and "open" not in attributes
        self.open.append((inside, hides or closed, hides, "details-closed" if closed else tag))

    def handle_endtag(self, tag):
        if tag in self.BLOCKS:
            self.text.append("\n")
        if tag in self.VOID:
            return
        while self.open:  # closes what the page left open too
            if self.open.pop()[3] in (tag, "details-closed" if tag == "details" else None):
                break

    def handle_data(self, data):
        if self.open and self.open[-1][0] and not self.open[-1][1]:
            self.text.append(data)


def words(text):
    """The words of `text`, ligatures taken apart."""
    return re.findall(r"\w+", unicodedata.normalize("NFKC", text))


def letters(text):
    """How often each letter and digit occurs in `text`. Compared this way,
    what pdftotext does to words (spaces around inline code, hyphenation
    joined or kept, words split at line ends) does not count, while every
    word left out does."""
    return collections.Counter("".join(words(text)))


PAGES = {
    "sphinx": ("/usr/share/doc/python-jinja2-doc/html/templates.html",
               lambda tag, a: a.get("role") == "main", set(), range(46, 60)),
    "mdbook": ("/usr/share/doc/rust-doc/html/edition-guide/print.html",
               lambda tag, a: tag == "main", set(), range(49, 64)),
    "node-api": ("/usr/share/doc/nodejs/api/buffer.html",
                 lambda tag, a: a.get("id") == "apicontent", {"api_metadata", "srclink", "mark", "#toc"},
                 range(68, 87)),
}


class DebianDocumentation(PdfTestCase):
    def test_pages_print_whole(self):
        for name, (page, is_main, hidden, pages) in PAGES.items():
            with self.subTest(page=name):
                output = self.path(name + ".pdf")
                result = self.run_pdf(page, output)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertIn(pdf_info(output)[0], pages)
                self.assertEqual(blank_pages(output), [])
                parser = ContentWords(is_main, hidden)
                with open(page, encoding="utf-8") as f:
                    parser.feed(f.read())
                content, printed = "".join(parser.text), pdf_text(output)
                self.assertGreater(len(words(content)), 5000)
                words_missing = collections.Counter(words(content)) - collections.Counter(words(printed))
                self.assertEqual(dict(letters(content) - letters(printed)), {},
                                 f"words not found as such: {list(words_missing.items())[:30]}")


if __name__ == "__main__":
    pdf_support.main()
