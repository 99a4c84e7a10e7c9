"""How a run of vantro-pdf ends when something else ends it: WebKit's web
process dying while the page loads or prints (killed, crashed, aborted), a
page that asks to be printed itself, SIGTERM, SIGINT and SIGHUP from the
host, and a desktop session bus. Each time the old out.pdf must survive,
nothing of the run may be left (files, sockets, processes), and the run must
end as soon as the cause is known, not at the time limit."""
import os
import signal

import pdf_support
from eds_session import Command, EdsSession
from pdf_support import PdfTestCase, pdf_info, pdf_text, spinning_web_process, wait_for, web_process

# Loads for ever: the page's script never returns.
NEVER_LOADS = "<p>never loaded</p><script>for (;;) {}</script>"
# Loads, then keeps the web process busy for ever, before anything is printed.
BUSY_AFTER_LOAD = ('<p>loaded</p><script>addEventListener("load", () => setTimeout(() => { for (;;) {} }, 0));'
                   "</script>")


class LifecycleTestCase(PdfTestCase):
    def setUp(self):
        super().setUp()
        self.out_dir = self.path("out")
        os.mkdir(self.out_dir)
        self.write("out/out.pdf", "old")

    def staging(self):
        """What this run has put beside out.pdf so far."""
        return [name for name in os.listdir(self.out_dir) if name != "out.pdf"]

    def assert_old_output_kept(self):
        self.assertEqual(os.listdir(self.out_dir), ["out.pdf"])
        with open(self.path("out", "out.pdf")) as kept:
            self.assertEqual(kept.read(), "old")


class WebProcessEnds(LifecycleTestCase):
    def test_while_loading_fails_at_once_with_status_2(self):
        page = self.write("site/page.html", NEVER_LOADS)
        # As the OOM killer, an abort in the web process, and anyone else end it.
        for how in (signal.SIGKILL, signal.SIGABRT, signal.SIGTERM):
            with self.subTest(signal=how.name), self.start_pdf(page, self.path("out", "out.pdf")) as run:
                os.kill(wait_for("the page's script", lambda: spinning_web_process(run.pid)), how)
                result = run.finish()
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, rb"^vantro-pdf: [^\n]*web process[^\n]*\n$")
                self.assert_old_output_kept()

    def test_while_printing_fails_at_once_with_status_3(self):
        page = self.write("site/page.html", BUSY_AFTER_LOAD)
        with self.start_pdf(page, self.path("out", "out.pdf")) as run:
            wait_for("the print to be staged", self.staging)
            os.kill(web_process(run.pid), signal.SIGKILL)
            result = run.finish()
        self.assertEqual((result.returncode, result.stderr), (3, b""))
        self.assert_old_output_kept()

    def test_a_page_that_prints_itself_prints_whole(self):
        # As mdBook's print pages do: window.print() a moment after the load,
        # while vantro-pdf's own print runs; and print() from the first script.
        paragraphs = "".join(f"<p>Paragraph {i} of a body that takes a moment to print.</p>" for i in range(600))
        for delay in (0, 20, 50, 100, 200):
            with self.subTest(delay=delay):
                page = self.write("site/page.html", f"""<script>print();</script><h1>Printed once</h1>
{paragraphs}<p>LAST-LINE</p>
<script>addEventListener("load", () => setTimeout(window.print, {delay}));
alert("x"); confirm("y"); prompt("z");</script>""")
                result = self.run_pdf(page, self.path("out", "out.pdf"))
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                text = pdf_text(self.path("out", "out.pdf"))
                self.assertIn("Printed once", text)
                self.assertIn("LAST-LINE", text)


class TerminationSignals(LifecycleTestCase):
    def test_signals_end_the_run_in_order_and_leave_nothing(self):
        """While loading and while printing: the staging files, WebKit's
        sandbox records and its helpers go, the old out.pdf stays, and the
        run ends by the signal it got."""
        phases = {"loading": (NEVER_LOADS, lambda run: spinning_web_process(run.pid)),
                  "printing": (BUSY_AFTER_LOAD, lambda run: self.staging())}
        for phase, (content, reached) in phases.items():
            page = self.write("site/page.html", content)
            for how in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(phase=phase, signal=how.name), \
                        self.start_pdf(page, self.path("out", "out.pdf")) as run:
                    wait_for(phase, lambda: reached(run))
                    os.kill(run.pid, how)
                    result = run.finish()
                    self.assertEqual((result.returncode, result.stderr), (-how, b""))
                    self.assert_old_output_kept()


class SessionBus(LifecycleTestCase):
    def test_a_session_bus_is_left_as_it_was(self):
        """With a desktop's session bus (here a private one that can start
        the accessibility bus), a run neither leaves sockets in the runtime
        folder nor starts the accessibility bus."""
        page = self.write("site/page.html", "<p>on a desktop</p>")
        with EdsSession() as session:
            runs = session.run([Command(["sh", "-c", 'ls -A "$XDG_RUNTIME_DIR"']),
                                Command([pdf_support.BINARY, page, self.path("out", "out.pdf")],
                                        env={"DISPLAY": self.display.name, "TMPDIR": self.path("tmp")}),
                                Command(["sh", "-c", 'ls -A "$XDG_RUNTIME_DIR"'])])
        before, printed, after = runs
        self.assertEqual((printed.status, printed.stderr), (0, b""))
        self.assertEqual(pdf_info(self.path("out", "out.pdf"))[0], 1)
        self.assertEqual(after.stdout, before.stdout)  # the bus socket alone
        self.assertEqual(os.listdir(self.path("tmp")), [])


if __name__ == "__main__":
    pdf_support.main()
