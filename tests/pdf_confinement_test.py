"""What a page may read: only regular files inside the real directory of the
HTML file. Each way out (a parent path, an absolute path, a file: URL,
percent-encoded dots, a symbolic link, the network in all its forms) is
tried against the real WebKitGTK; a logging server on 127.0.0.1 counts every
connection it gets, and strace every connection attempt to any address."""
import os
import socket
import subprocess
import threading

import pdf_support
from pdf_support import PdfTestCase, pdf_text, png


class ConnectionLog:
    """A TCP server on 127.0.0.1 that records every connection and the first
    line sent on it, and answers each as a small HTTP server would."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return  # closed
            with connection:
                connection.settimeout(2)
                try:
                    first = connection.recv(4096).split(b"\r\n", 1)[0]
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nLEAKED")
                except OSError:
                    first = b"(no request)"
            with self.lock:
                self.lines.append(first)

    def close(self):
        self.server.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept()
        self.server.close()
        self.thread.join()

    def connections(self):
        with self.lock:
            return list(self.lines)


class Confinement(PdfTestCase):
    def test_page_reads_only_inside_its_directory_and_reaches_no_network(self):
        log = ConnectionLog()
        self.addCleanup(log.close)
        http = f"http://127.0.0.1:{log.port}"
        self.write("secret.txt", "SECRET-OUTSIDE-TXT")
        self.write("outside.css", "body { background: blue } .marker::after { content: 'OUTSIDE-CSS' }")
        self.write("outside.png", png(40, 40, (0, 0, 255)), "wb")
        self.write("site/inside.txt", "INSIDE-TEXT")
        self.write("site/inside.png", png(30, 20, (0, 128, 0)), "wb")
        os.symlink("../secret.txt", self.path("site", "link.txt"))
        os.symlink(self.path("outside.png"), self.path("site", "link.png"))
        os.symlink("inside.txt", self.path("site", "samedir-link.txt"))
        os.mkfifo(self.path("site", "fifo.png"))
        page = self.write("site/index.html", f"""
<html><head>
<link rel="stylesheet" href="../outside.css">
<link rel="stylesheet" href="{http}/style.css">
<link rel="preconnect" href="{http}/">
<link rel="dns-prefetch" href="//vantro-prefetch.invalid/">
</head><body>
<p class="marker">PAGE-TEXT</p>
<iframe src="inside.txt"></iframe>
<iframe src="samedir-link.txt"></iframe>
<iframe src="../secret.txt"></iframe>
<iframe src="%2e%2e/secret.txt"></iframe>
<iframe src="/etc/hostname"></iframe>
<iframe src="file:///etc/hostname"></iframe>
<iframe src="file://{self.path('secret.txt')}"></iframe>
<iframe src="link.txt"></iframe>
<iframe src="{http}/frame"></iframe>
<img src="inside.png"><img src="../outside.png"><img src="link.png"><img src="fifo.png">
<img src="{http}/image.png">
<script>
  fetch("{http}/fetch").catch(() => {{}});
  fetch("../secret.txt").catch(() => {{}});
  try {{ new WebSocket("ws://127.0.0.1:{log.port}/socket"); }} catch (e) {{}}
  navigator.sendBeacon && navigator.sendBeacon("{http}/beacon", "x");
  window.open("{http}/popup");
</script>
</body></html>""")
        # strace sees every connection attempt of vantro-pdf and its helper
        # processes, to any address: DNS lookups, a print server, the log.
        trace = self.path("connections.trace")
        result = self.run_pdf(page, self.path("out.pdf"), under=[
            "strace", "-f", "-qq", "-e", "signal=none", "-e", "trace=connect,sendto,sendmsg,sendmmsg", "-o", trace])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        with open(trace) as calls:
            self.assertEqual([call for call in calls if "AF_INET" in call], [])

        text = pdf_text(self.path("out.pdf"))
        self.assertIn("PAGE-TEXT", text)
        self.assertIn("INSIDE-TEXT", text)
        for outside in ("SECRET-OUTSIDE-TXT", "OUTSIDE-CSS", "LEAKED", open("/etc/hostname").read().strip()):
            self.assertNotIn(outside, text)
        # The inside image, and no outside one (a refused image may show as
        # WebKit's 16 x 16 broken-image icon).
        sizes = set(self.image_sizes("out.pdf"))
        self.assertIn(("30", "20"), sizes)
        self.assertLessEqual(sizes, {("30", "20"), ("16", "16")})
        self.assertEqual(log.connections(), [])

    def test_navigation_after_the_load_is_refused(self):
        self.write("secret.txt", "SECRET-OUTSIDE-TXT")
        page = self.write("site/index.html", """
<html><head><meta http-equiv="refresh" content="0; url=../secret.txt"></head><body>
<p>STAYED</p>
<script>addEventListener("load", () => setTimeout(() => { location = "file:///etc/hostname"; }, 0));</script>
</body></html>""")
        result = self.run_pdf(page, self.path("out.pdf"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = pdf_text(self.path("out.pdf"))
        self.assertIn("STAYED", text)
        self.assertNotIn("SECRET-OUTSIDE-TXT", text)

    def image_sizes(self, name):
        listing = subprocess.run(["pdfimages", "-list", self.path(name)], check=True, capture_output=True,
                                 text=True).stdout.splitlines()[2:]
        return [tuple(line.split()[3:5]) for line in listing]


if __name__ == "__main__":
    pdf_support.main()
