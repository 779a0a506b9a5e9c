#!/usr/bin/python3
"""HTTP server of the simulated LAN: serves the files of ROOT read-only.

usage: httpd.py ROOT STATE [PORT]

Started by setup.sh (--http-server ROOT) inside the LAN namespace, on every
LAN address, port 80. GET and HEAD of a regular file below ROOT; anything
else is 404 (a missing file, a directory, a path leaving ROOT) or 501 (other
methods). Each request appends one line to STATE/log:

    http: GET /v2.cpio 200 len=1048576
    http: GET /v2.cpio 200 len=1048576 cut after 524288 bytes
    http: GET /v2.cpio 503
    http: GET /nothing 404

Requests are counted by the server, 1-based, in the order they arrive.
STATE/faults is read again for every request:

    fail http N          the Nth request gets 503 Service Unavailable
    cut http N [BYTES]   the Nth request gets its headers with the whole
                         Content-Length, then BYTES of the body (default: half
                         the file, rounded down) and the connection is closed

python3 stdlib only; run with -B so that no bytecode lands in the checkout.
"""
import http.server
import os
import sys
import threading
import urllib.parse


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, root, state):
        self.root = os.path.realpath(root)
        self.state = state
        self.count = 0
        self.lock = threading.Lock()
        super().__init__(("", port), Handler)

    def next_request(self):
        with self.lock:
            self.count += 1
            return self.count

    def fault(self, n):
        """('fail', None), ('cut', BYTES or None) or None for request n."""
        found = None
        try:
            with open(os.path.join(self.state, "faults")) as f:
                lines = f.read().splitlines()
        except OSError:
            return None
        for line in lines:
            words = line.split("#", 1)[0].split()
            if len(words) < 3 or words[1] != "http" or words[0] not in ("fail", "cut"):
                continue
            try:
                if int(words[2], 0) != n:
                    continue
                size = int(words[3], 0) if words[0] == "cut" and len(words) > 3 else None
            except ValueError:
                continue
            if words[0] == "fail":
                return ("fail", None)
            found = found or ("cut", size)
        return found

    def log(self, text):
        fd = os.open(os.path.join(self.state, "log"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, ("http: %s\n" % text).encode("utf-8", "replace"))
        finally:
            os.close(fd)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "panelsim-httpd"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass  # one line per request goes to STATE/log instead

    def file_of(self):
        """The regular file the request names, or None."""
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        full = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        # "file/" names a directory that is not there, as on any server
        if path.endswith("/") or not full.startswith(self.server.root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def answer(self, send_body):
        n = self.server.next_request()
        what = "%s %s" % (self.command, self.path)
        fault = self.server.fault(n)
        if fault and fault[0] == "fail":
            self.server.log("%s 503" % what)
            self.send_error(503)
            return
        path = self.file_of()
        try:
            f = open(path, "rb") if path else None
        except OSError:
            f = None
        if f is None:
            self.server.log("%s 404" % what)
            self.send_error(404)
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            send = size
            if fault and send_body:
                send = min(size, fault[1] if fault[1] is not None else size // 2)
            self.server.log("%s 200 len=%d%s" % (what, size, " cut after %d bytes" % send if send < size else ""))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if not send_body:
                return
            left = send
            while left > 0:
                chunk = f.read(min(left, 65536))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)
            if send < size:
                self.wfile.flush()
                self.close_connection = True

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: httpd.py ROOT STATE [PORT]\n")
        return 2
    port = int(argv[3]) if len(argv) == 4 else 80
    Server(port, argv[1], argv[2]).serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
